// Library-content commands: files opened with the application (their bodies
// live with the shell's managed states), the pack installer, and the user's files: presets, fx and
// application presets, MIDI maps and settings files, whose bodies are in
// src/library_content/.
#include "command_table.h"

#include "commands/app_state.h"
#include "ipc/json_text.h"
#include "library_content/fx_presets.h"
#include "library_content/midi_maps.h"
#include "library_content/preset_folders.h"
#include "library_content/quiravo_install.h"
#include "sample_store/second_location.h"
#include "library_content/settings_files.h"
#include "library_content/user_presets.h"

namespace quiravo::commands {

Result<std::vector<std::string>> handle_take_pending_open_packs(ipc::CommandContext&, AppState& state) {
  return state.take_pending_open_packs();
}

// Returns an install failure as the command's error; a success becomes one JSON object built from
// the installed pack's fields.
Result<ipc::Json> handle_install_quiravo_pack(ipc::CommandContext&, AppState& state, std::string path) {
  const auto library = state.sample_library();  // held for the whole install
  // The library state is taken from the handle held above, so the installer works on the same
  // library for its whole run.
  auto installed = library_content::quiravo_install::install_pack_file(path, sample_store::library_state_of(library));
  if (!installed) return std::move(installed).error();
  // The keys mix spellings ("alreadyInstalled" beside "dest" and "moved"), and the page reads them
  // as written.
  return ipc::JsonObject()
      .add("id", installed->id)
      .add("tone", installed->tone)
      .add("category", installed->category)
      .add("name", installed->name)
      .add("dest", installed->dest)
      .add("moved", installed->moved)
      .add("alreadyInstalled", installed->already_installed)
      .done();
}

// Each entry becomes a {name, folder} object, in the order the library lists them.
Result<std::vector<ipc::Json>> handle_list_user_presets(ipc::CommandContext&) {
  std::vector<ipc::Json> entries;
  for (const library_content::UserPresetEntry& entry : library_content::list_user_presets())
    entries.push_back(ipc::JsonObject().add("name", entry.name).add("folder", entry.folder).done());
  return entries;
}

// The library's result is passed through unchanged, so its errors become this command's errors;
// the same holds for the load, delete and rename handlers below.
Result<std::string> handle_save_user_preset(ipc::CommandContext&, std::string filename, std::string content) {
  return library_content::save_user_preset(filename, content);
}

Result<std::string> handle_load_user_preset(ipc::CommandContext&, std::string filename) {
  return library_content::load_user_preset(filename);
}

Result<void> handle_delete_user_preset(ipc::CommandContext&, std::string filename) {
  return library_content::delete_user_preset(filename);
}

// An absent is_song is read as false.
Result<std::string> handle_rename_user_preset(ipc::CommandContext&, std::string from, std::string to,
                                              std::optional<bool> is_song) {
  return library_content::rename_user_preset(from, to, is_song.value_or(false));
}

Result<std::string> handle_get_next_preset_filename(ipc::CommandContext&) {
  return library_content::next_preset_filename();
}

// Each application preset is listed by its "rel" key, which is the argument load_factory_preset
// takes.
Result<std::vector<ipc::Json>> handle_list_app_presets(ipc::CommandContext&) {
  std::vector<ipc::Json> entries;
  for (const library_content::AppPresetEntry& entry : library_content::list_app_presets())
    entries.push_back(ipc::JsonObject().add("rel", entry.rel).add("name", entry.name).done());
  return entries;
}

Result<std::string> handle_load_factory_preset(ipc::CommandContext&, std::string rel) {
  return library_content::load_factory_preset(rel);
}

// The flag goes out as "is_factory", in snake case, unlike most keys here; the page passes it back
// to load_fx_preset as is.
Result<std::vector<ipc::Json>> handle_list_fx_presets(ipc::CommandContext&) {
  std::vector<ipc::Json> entries;
  for (const library_content::FxPresetEntry& entry : library_content::list_fx_presets())
    entries.push_back(ipc::JsonObject().add("name", entry.name).add("is_factory", entry.is_factory).done());
  return entries;
}

Result<std::string> handle_save_fx_preset(ipc::CommandContext&, std::string name, std::string content) {
  return library_content::save_fx_preset(name, content);
}

Result<std::string> handle_save_fx_app_preset(ipc::CommandContext&, std::string name, std::string content) {
  return library_content::save_fx_app_preset(name, content);
}

// Both flags are required here, unlike rename's optional is_song, so a call that leaves either out
// fails as an argument error.
Result<std::string> handle_load_fx_preset(ipc::CommandContext&, std::string name, bool is_factory,
                                          bool check_app_snapshot) {
  return library_content::load_fx_preset(name, is_factory, check_app_snapshot);
}

Result<std::string> handle_save_midi_map(ipc::CommandContext&, std::string filename, std::string content) {
  return library_content::save_midi_map(filename, content);
}

Result<std::string> handle_load_midi_map(ipc::CommandContext&, std::string filename) {
  return library_content::load_midi_map(filename);
}

// The three settings files share one save and one load call, told apart only by the SettingsFile
// value; the JSON text is stored as passed.
Result<void> handle_save_fx_session(ipc::CommandContext&, std::string json) {
  return library_content::save_settings_file(library_content::SettingsFile::FxSession, json);
}

// The optional lets the page tell a file with no stored settings from a failed read, which comes
// back as an error.
Result<std::optional<std::string>> handle_load_fx_session(ipc::CommandContext&) {
  return library_content::load_settings_file(library_content::SettingsFile::FxSession);
}

Result<void> handle_save_menu_settings(ipc::CommandContext&, std::string json) {
  return library_content::save_settings_file(library_content::SettingsFile::MenuSettings, json);
}

Result<std::optional<std::string>> handle_load_menu_settings(ipc::CommandContext&) {
  return library_content::load_settings_file(library_content::SettingsFile::MenuSettings);
}

Result<void> handle_save_midi_calibration(ipc::CommandContext&, std::string json) {
  return library_content::save_settings_file(library_content::SettingsFile::MidiCalibration, json);
}

Result<std::optional<std::string>> handle_load_midi_calibration(ipc::CommandContext&) {
  return library_content::load_settings_file(library_content::SettingsFile::MidiCalibration);
}

}  // namespace quiravo::commands
