// Small shared operations on an instrument folder's sidecar files: finding a
// sample's entry and moving its frame positions by the MP3 decoder delay,
// reading an instrument.json's identity, rewriting one number of its
// `behavior` under the process-wide edit lock, and scanning a folder for
// dynamic-layer, release and muted-string samples.
//
// sidecar_edit_lock() is held around every read-modify-write of an
// instrument.json while the application runs (this file's set_behavior_number,
// the timbre store, the analysis workers, the reverb command); release it
// before taking the registry's write lock. Everything else here takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/sidecar_files.h"

namespace quiravo::json {
class Value;
}

namespace quiravo::catalogue {

std::mutex& sidecar_edit_lock();

// The entry whose key equals audio_file_stem(file_name), compared with case.
const SampleMeta* lookup_sample_meta(const SamplesSidecar& sidecar, std::string_view file_name);

// A copy of the entry with its six frame positions moved by the difference
// between the played file's decoder delay (1105 for ".mp3" in any ASCII case,
// else 0) and the delay the positions were measured with; none without an entry.
std::optional<SampleMeta> sample_meta_for_file(const SamplesSidecar& sidecar, std::string_view file_name,
                                               const std::filesystem::path& file_path);

struct SidecarIdentity {
  std::string id;
  std::uint64_t core_tone = 0;
  bool menu_hidden = false;
  friend bool operator==(const SidecarIdentity&, const SidecarIdentity&) = default;
};

// From the real file system (never a pack member); none when unreadable or
// without a string `id` and a non-negative integer `coreTone`.
std::optional<SidecarIdentity> read_sidecar_identity(const std::filesystem::path& instrument_json);

// The `behavior` object of a parsed instrument.json, created empty when absent;
// none when the document is not an object or `behavior` is not one.
json::Value* behavior_object_mut(json::Value& document);

// "write <path>: <error>".
std::string write_failed_message(const std::filesystem::path& path, Error error);

// Caller: any thread; takes sidecar_edit_lock(). Reads and parses the
// instrument.json at `path`, lets `change` edit the document and, when it
// answers that something changed, replaces the file whole (sorted keys,
// two-space indentation, one "\n"). The result tells whether the file was
// written. Errors: "read <path>: ...", "parse <path>: ...", "<path> is not a
// JSON object", "write <path>: ...", the error of `change`, or, for a file in
// the shipped library, shipped_library_change_error (nothing read or written).
// While another program holds the folder's lock it waits at most `lock_wait`
// and then answers that another program is changing the folder.
Result<bool> edit_instrument_json(const std::filesystem::path& path,
                                  const std::function<Result<bool>(json::Value&)>& change,
                                  std::chrono::milliseconds lock_wait = sidecar_files::kSaveLockWait);

// Caller: any thread; takes sidecar_edit_lock(). Sets `behavior.<key>` to the
// value rounded to one decimal, keeps every other key, and replaces the file
// whole (sorted keys, two-space indentation, one "\n"). A non-finite value is
// refused and the file left unchanged; so is a file in the shipped library.
// Waits for another program's lock as edit_instrument_json does.
Result<void> set_behavior_number(const std::filesystem::path& instrument_json, std::string_view key, float value,
                                 std::chrono::milliseconds lock_wait = sidecar_files::kSaveLockWait);

// The change set_behavior_number makes in a document read from `path` (named
// in its errors): behavior.<key> set to the value rounded to one decimal. The
// behavior object, for a caller that changes more of it in the same write.
Result<json::Value*> put_behavior_number(json::Value& document, const std::filesystem::path& path,
                                         std::string_view key, float value);

struct DynLayerFlags {
  bool dyn1 = false;
  bool dyn3 = false;
  bool dyn4 = false;
  bool release = false;
  bool mute = false;
  friend bool operator==(const DynLayerFlags&, const DynLayerFlags&) = default;
};

// Sets the flags of the sample kinds found in the folder (vfs); never clears one.
void scan_dyn_layers(const std::filesystem::path& folder, DynLayerFlags& flags);

}  // namespace quiravo::catalogue
