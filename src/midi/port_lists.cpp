/*
 * Holds the installed MIDI layer in a mutex-guarded slot and builds every port listing from it,
 * using name tests on the lower-cased name. The *_now functions copy the shared pointer under the
 * lock and list outside it, so a layer replaced in the meantime stays alive for the listing in
 * progress. midi_port_lists_json serialises the two lists with their keys in insertion order.
 */
#include "midi/port_lists.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "midi/shared_ports.h"

namespace quiravo::midi {

namespace {

std::mutex platform_mutex;
std::shared_ptr<platform::MidiPlatform> platform_slot;

bool has_part(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <class Keep>
std::vector<std::string> names_of(Result<std::vector<platform::MidiEndpoint>> endpoints, Keep keep) {
  std::vector<std::string> out;
  if (!endpoints) return out;
  for (auto& endpoint : *endpoints) {
    if (keep(endpoint.name)) out.push_back(std::move(endpoint.name));
  }
  return out;
}

}  // namespace

void install_midi_platform(std::shared_ptr<platform::MidiPlatform> platform) {
  std::lock_guard lock(platform_mutex);
  platform_slot = std::move(platform);
}

std::shared_ptr<platform::MidiPlatform> installed_midi_platform() {
  std::lock_guard lock(platform_mutex);
  return platform_slot;
}

bool is_virtual_port_name(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  // Plain substring tests, so for example 'Omnibus Synth' counts as virtual because it contains
  // 'bus'.
  for (const std::string_view part : {"iac", "bus", "virtual", "loopmidi", "midi through", "internal"}) {
    if (has_part(lower, part)) return true;
  }
  return false;
}

bool is_launchpad_daw_port_name(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  return has_part(lower, "launchpad") && has_part(lower, "daw");
}

bool is_eligible_input(std::string_view name, const std::optional<std::string>& guard) {
  // A virtual port passes only when it equals the guard exactly; a Launchpad DAW port never
  // passes, even as the guard.
  return (!is_virtual_port_name(name) || (guard && *guard == name)) && !is_launchpad_daw_port_name(name);
}

bool is_virtual_input(std::string_view name) { return is_virtual_port_name(name) && !is_launchpad_daw_port_name(name); }

std::vector<std::string> list_eligible_inputs(platform::MidiPlatform& platform) {
  // The guard is read once per listing, not once per name.
  const std::optional<std::string> guard = midi_loop_guard_port().get();
  return names_of(platform.sources(), [&](const std::string& name) { return is_eligible_input(name, guard); });
}

std::vector<std::string> list_virtual_inputs(platform::MidiPlatform& platform) {
  return names_of(platform.sources(), [](const std::string& name) { return is_virtual_input(name); });
}

std::vector<std::string> list_output_names(platform::MidiPlatform& platform) {
  return names_of(platform.destinations(), [](const std::string&) { return true; });
}

std::vector<std::string> list_inputs_now() {
  const auto platform = installed_midi_platform();
  return platform ? list_eligible_inputs(*platform) : std::vector<std::string>{};
}

std::vector<std::string> list_virtual_inputs_now() {
  const auto platform = installed_midi_platform();
  return platform ? list_virtual_inputs(*platform) : std::vector<std::string>{};
}

std::vector<std::string> list_outputs_now() {
  const auto platform = installed_midi_platform();
  return platform ? list_output_names(*platform) : std::vector<std::string>{};
}

ipc::Json midi_port_lists_json(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  nlohmann::ordered_json lists;
  lists["inputs"] = inputs;
  lists["outputs"] = outputs;
  // With indent -1 the output is compact; invalid UTF-8 in a name is replaced instead of making
  // dump throw.
  return ipc::Json{lists.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace quiravo::midi
