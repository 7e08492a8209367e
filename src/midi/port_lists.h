// Port names and the listings built on them: which ports are virtual, which is
// a Launchpad's DAW (LED) port, which inputs the application listens to, and the
// input and output listings that the commands and the worker share. Name tests
// work on the fully lower-cased name by substring; comparisons with the
// loop-guard name are exact.
//
// The MIDI layer that every listing and connection goes through is installed
// once at start-up (tests install a fake); without one, listings are empty.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/arg_types.h"
#include "platform/midi_platform.h"

namespace quiravo::midi {

// Any thread.
void install_midi_platform(std::shared_ptr<platform::MidiPlatform> platform);
std::shared_ptr<platform::MidiPlatform> installed_midi_platform();

bool is_virtual_port_name(std::string_view name);
bool is_launchpad_daw_port_name(std::string_view name);
// Not virtual (unless it is the guarded port) and not a Launchpad DAW port.
bool is_eligible_input(std::string_view name, const std::optional<std::string>& guard);
bool is_virtual_input(std::string_view name);

// Listings through `platform`, in the layer's order; a layer that cannot list
// gives an empty list. Any thread.
std::vector<std::string> list_eligible_inputs(platform::MidiPlatform& platform);
std::vector<std::string> list_virtual_inputs(platform::MidiPlatform& platform);
std::vector<std::string> list_output_names(platform::MidiPlatform& platform);

// The same through the installed layer; empty without one.
std::vector<std::string> list_inputs_now();
std::vector<std::string> list_virtual_inputs_now();
std::vector<std::string> list_outputs_now();

// {"inputs": [...], "outputs": [...]}, in that order.
ipc::Json midi_port_lists_json(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace quiravo::midi
