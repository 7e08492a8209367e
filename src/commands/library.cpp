// Library folder commands: which audio library the core plays from, the
// first-run status, choosing a folder, and showing folders and files in the
// file manager. Paths from the page reach the file manager only as canonical
// absolute paths.
#include "command_table.h"

#include <sys/stat.h>

#include <exception>
#include <future>
#include <memory>

#include "paths_log/app_paths.h"
#include "commands/app_state.h"
#include "common/unicode.h"
#include "ipc/json_text.h"
#include "platform/file_manager.h"
#include "platform/folder_chooser.h"
#include "sample_store/second_location.h"

namespace quiravo::commands {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return unicode::from_utf8_lossy(path.native()); }

// The path with links and relative parts resolved, when something exists there.
// A text holding NUL names nothing: stat would see only the part before it.
std::optional<fs::path> existing_target(const std::string& path, bool& is_folder) {
  struct stat st {};
  if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  is_folder = S_ISDIR(st.st_mode);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) canonical = fs::absolute(path, ec).lexically_normal();
  return canonical;
}

// Hands the existing `path` to the file manager: a folder is opened, a file is
// opened or, with `reveal_files`, shown selected in its folder. The failure
// texts start with `not_found` or `failed`.
Result<void> show_in_file_manager(ipc::CommandContext& context, const std::string& path, bool reveal_files,
                                  std::string_view not_found, std::string_view failed) {
  bool is_folder = false;
  const auto target = existing_target(path, is_folder);
  if (!target) return Error(std::string(not_found) + path);
  auto* files = context.states.find<platform::FileManager>();
  if (files == nullptr) return Error(std::string(failed) + "no file manager in this process");
  auto shown = reveal_files && !is_folder ? files->reveal(*target) : files->open(*target);
  if (!shown) return Error(std::string(failed) + shown.error().message);
  return {};
}

}  // namespace

Result<void> handle_open_path_in_file_manager(ipc::CommandContext& context, std::string path) {
  return show_in_file_manager(context, path, false, "folder not found: ", "could not open folder: ");
}

Result<void> handle_reveal_in_file_manager(ipc::CommandContext& context, std::string path) {
  return show_in_file_manager(context, path, true, "not found: ", "could not open file manager: ");
}

Result<std::optional<std::string>> handle_get_default_audio_folder(ipc::CommandContext&) {
  auto found = paths_log::app_paths::find_audio_dir();
  if (!found) return std::optional<std::string>();
  std::error_code ec;
  fs::path folder = fs::canonical(*found, ec);
  if (ec) folder = *found;
  return std::optional<std::string>(path_text(paths_log::app_paths::strip_verbatim_prefix(folder)));
}

Result<ipc::Json> handle_get_audio_root_status(ipc::CommandContext&) {
  using paths_log::app_paths::AudioRootKind;
  AudioRootKind kind = paths_log::app_paths::audio_root_kind();
  if (kind == AudioRootKind::Undetermined) {
    (void)paths_log::app_paths::find_audio_dir();
    kind = paths_log::app_paths::audio_root_kind();
  }
  bool seen = false;
  if (const auto data = paths_log::app_paths::data_dir()) {
    std::error_code ec;
    seen = fs::exists(*data / "audio_library_seen", ec);
  }
  return ipc::JsonObject()
      .add("fallback", kind == AudioRootKind::Shipped)
      .add("seenUserLibraryBefore", seen)
      .add("path", path_text(paths_log::app_paths::primary_audio_dir()))
      .done();
}

// Task: the chooser runs on the main thread; this worker waits for its answer.
Result<std::optional<std::string>> handle_pick_audio_folder(ipc::CommandContext& context) {
  auto* chooser = context.states.find<platform::FolderChooser>();
  if (chooser == nullptr) return std::optional<std::string>();
  // Only the callback holds the promise: a chooser that drops it unanswered
  // breaks the promise instead of leaving this worker waiting for good.
  auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
  std::future<std::optional<fs::path>> chosen = answer->get_future();
  chooser->choose_folder("Select audio folder", [answer = std::move(answer)](std::optional<fs::path> folder) {
    answer->set_value(std::move(folder));
  });
  try {
    const std::optional<fs::path> folder = chosen.get();
    if (!folder) return std::optional<std::string>();
    return std::optional<std::string>(path_text(*folder));
  } catch (const std::exception&) {
    // The chooser went away without answering (the application is ending).
    return std::optional<std::string>();
  }
}

// Task: the scan of a new location runs here, to its end, before the answer.
Result<bool> handle_set_audio_second_location(ipc::CommandContext&, AppState& app, std::string path) {
  const auto library = app.sample_library();  // held for the whole scan
  return sample_store::set_audio_second_location(path, sample_store::library_state_of(library));
}

}  // namespace quiravo::commands
