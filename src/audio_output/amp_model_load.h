// Loading an amp model into the amp-model stage while audio plays: read the
// file, parse it (".namb" by its extension in any letter case, else ".nam"
// JSON), build the model, decide its loudness trim (the factory table of the
// shipped models, the process-wide cache, or a calibration with the test signal
// through the default cabinet), warm it up and install it under the effects
// host's lock. Everything but the install runs without that lock, so the old
// model keeps playing meanwhile; the models the install replaces are destroyed
// after the lock is released. Only a regular file no larger than the largest
// model that could build is read: a named pipe, a device or a huge file is
// refused at once, before anything is read.
//
// Threads: the command thread of the load (a main-thread handler, so loads never
// overlap). Takes the effects host's lock once, briefly.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio_output/fx_host.h"
#include "common/result.h"
#include "quiravo-fx/nam-inference/src/loader/calibration.h"

namespace quiravo::audio_output {

struct AmpLoadContext {
  // The cabinet the calibration runs through; none (or a file that does not
  // decode) calibrates without one.
  std::function<std::optional<std::filesystem::path>()> cabinet_file;
  fx::nam_inference::CalibrationCache* cache = nullptr;
};

// The application's context: "12inch.wav" in the resource folder "audio/IR/cab",
// and the process's cache.
AmpLoadContext default_amp_load_context();

// On success the text after the last slash or backslash of `path` (all of it
// without one); on failure the reader's, builder's or file system's text, and
// the stage is unchanged.
Result<std::string> load_amp_model(const FxShared& fx, std::string_view path, const AmpLoadContext& context);

// The last component of a path (slashes only, as the platform splits paths):
// the name the factory table and the drive rule look at.
std::string model_file_name(std::string_view path);

// True when the file name's extension is "namb" in any letter case.
bool is_namb_name(std::string_view file_name);

}  // namespace quiravo::audio_output
