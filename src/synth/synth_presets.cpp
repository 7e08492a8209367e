/*
 * Keeps synth patches as one JSON file each, in a folder per role under the synth preset root, and
 * works out and creates those folders again on every call instead of holding paths. Seeding writes
 * a role's missing factory presets under that role's mutex. Each such patch is parsed from the
 * factory table, sanitized and stamped with the current schema version before a new-file write.
 * Listing and loading both seed first. Loading cleans the typed name, tries for_app_presets for
 * chords, then searches the role folder and, for melody and bass, the chords folder, and finally
 * reads the file, checks it is UTF-8 and parses it.
 */
#include "synth/synth_presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <system_error>

#include "paths_log/app_paths.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/preset_order.h"
#include "synth/factory_synth_presets.h"
#include "synth/synth_params_json.h"
#include "synth/synth_preset_text.h"
#include "synth/synth_sanitize.h"

namespace quiravo::synth {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSynthPresetsTarget = "quiravo::synth_presets";
constexpr std::string_view kForAppPresets = "for_app_presets";
// A seed with no row in the factory table, or whose row fails to parse, is written as a default
// SynthParams.
constexpr std::array<std::string_view, 3> kChordsSeeds = {"pluck 1", "mellow 1", "pad 1"};

// The names of a folder's entries in byte order, so that "the first" of several
// case-insensitive matches is the same on every file system. None when the
// folder cannot be read; entries that cannot be read are skipped.
std::optional<std::vector<std::string>> entry_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An increment failure ends the walk, and the names gathered up to then are still sorted and
    // returned.
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // This is plain byte comparison, so upper-case ASCII sorts before lower-case: "PAD.json" comes
  // before "pad.json".
  std::sort(names.begin(), names.end());
  return names;
}

// create_directories reports no error for a folder that already exists, so the path comes back
// both when it is made and when it was already there.
Result<fs::path> create_folder(fs::path folder, std::string_view failure) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(fmt::format("{}: {}", failure, os_error_text(ec.value())));
  return folder;
}

// The stem of a "*.json" entry (any case), where it is a preset name.
std::optional<std::string> preset_stem(const std::string& file_name) {
  const fs::path path(file_name);
  // The extension test ignores ASCII case: "Pad.JSON" yields the stem "Pad", while "Pad.txt"
  // yields none.
  if (!unicode::equals_ignore_ascii_case(path.extension().string(), ".json")) return std::nullopt;
  std::string stem = path.stem().string();
  // Stems beginning with an underscore are left out, so such files never show as presets.
  if (!unicode::is_valid_utf8(stem) || stem.starts_with('_')) return std::nullopt;
  return stem;
}

Result<SynthParams> read_preset_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return Error(fmt::format("Failed to read preset: {}", text.error().message));
  // The bytes are checked before parsing, so a file in another encoding fails with this read error
  // rather than a parse error.
  if (!unicode::is_valid_utf8(*text)) return Error("Failed to read preset: stream did not contain valid UTF-8");
  return parse_synth_preset(*text);
}

// What a folder holds for the name: an entry named exactly "<given>.json", else
// exactly "<cleaned>.json", else the first whose lower-cased name equals the
// lower-cased "<cleaned>.json".
std::optional<fs::path> find_in_folder(const fs::path& folder, std::string_view given, const std::string& file_name) {
  // An unreadable folder counts as holding nothing, so the caller goes on to its next folder.
  const auto names = entry_names(folder);
  if (!names) return std::nullopt;
  // Built from the raw name, so a file named exactly as typed is found even when cleaning would
  // change the name.
  const std::string given_file = std::string(given) + ".json";
  const std::string lowered = unicode::to_lower(file_name);
  std::optional<std::string> exact;
  std::optional<std::string> candidate;
  for (const std::string& entry : *names) {
    if (!unicode::is_valid_utf8(entry)) continue;
    // A raw-name match returns at once, while the other two kinds are only recorded, so an exact
    // cleaned match later in the list still beats an earlier case-only match.
    if (entry == given_file) return folder / entry;
    // candidate is set only once, so of several case-insensitive matches the first in byte order
    // is kept: for "Pad 1", "PAD 1.json" wins over "pAd 1.json".
    if (entry == file_name) exact = entry;
    else if (!candidate && unicode::to_lower(entry) == lowered) candidate = entry;
  }
  if (exact) return folder / *exact;
  if (candidate) return folder / *candidate;
  return std::nullopt;
}

// For a chords load: the file in "for_app_presets", when that folder can be had
// and holds it.
std::optional<fs::path> find_for_app_preset(const std::string& file_name) {
  // Failing to get the root is not an error here; the caller then asks for the root again itself.
  auto root = synth_presets_root();
  if (!root) return std::nullopt;
  const fs::path folder = *root / kForAppPresets;
  std::error_code ec;
  // The folder is created as a side effect, and if that fails the lookup simply finds nothing.
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = folder / file_name;
  // The error_code form of exists returns false on failure, so an unreadable path also counts as
  // absent.
  if (!fs::exists(file, ec)) return std::nullopt;
  return file;
}

std::mutex& seeding_lock(SynthPresetRole role) {
  // There is one mutex per role, indexed by the enum value 0 to 2, and the function-local static
  // is initialised once, on first use.
  static std::array<std::mutex, 3> locks;
  return locks[static_cast<std::size_t>(role)];
}

}  // namespace

SynthPresetRole synth_preset_role(std::uint8_t number) {
  if (number == 0) return SynthPresetRole::Chords;
  if (number == 1) return SynthPresetRole::Melody;
  return SynthPresetRole::Bass;
}

std::string_view role_folder_name(SynthPresetRole role) {
  switch (role) {
    case SynthPresetRole::Chords: return "chords";
    case SynthPresetRole::Melody: return "melody";
    case SynthPresetRole::Bass: return "bass";
  }
  // This is reached only for a value outside the three enumerators, which then maps to bass just
  // as synth_preset_role does.
  return "bass";
}

Result<fs::path> synth_presets_root() {
  return create_folder(paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets),
                       "Failed to create synth presets directory");
}

Result<fs::path> synth_role_dir(const fs::path& root, SynthPresetRole role) {
  const std::string_view folder = role_folder_name(role);
  return create_folder(root / folder, fmt::format("Failed to create {} presets directory", folder));
}

std::vector<std::string> list_synth_preset_names(const fs::path& folder) {
  std::vector<std::string> names;
  // An unreadable folder gives an empty list, and the names keep the byte order of entry_names.
  for (const std::string& entry : entry_names(folder).value_or(std::vector<std::string>{}))
    if (auto stem = preset_stem(entry)) names.push_back(std::move(*stem));
  return names;
}

bool is_factory_synth_preset(std::string_view name, SynthPresetRole role) {
  if (role == SynthPresetRole::Chords) return find_factory_synth_preset(name) != nullptr;
  return name == kInitPresetName;
}

Result<std::vector<SynthPresetEntry>> list_synth_presets(SynthPresetRole role) {
  // Seeding first means a fresh folder already lists its factory presets.
  if (auto seeded = ensure_factory_synth_presets(role); !seeded) return std::move(seeded).error();
  auto root = synth_presets_root();
  if (!root) return std::move(root).error();
  auto folder = synth_role_dir(*root, role);
  if (!folder) return std::move(folder).error();
  const std::vector<std::string> names =
      catalogue::preset_order::sort_by_order_file(*folder, catalogue::preset_order::kOrderFileName, list_synth_preset_names(*folder));
  std::vector<SynthPresetEntry> entries;
  // The views point into names, which outlives the loop, and they let each name appear only once
  // even if the ordering repeats it.
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    if (!seen.insert(name).second) continue;
    entries.push_back({name, is_factory_synth_preset(name, role)});
  }
  return entries;
}

Result<void> ensure_factory_synth_presets(SynthPresetRole role) {
  // The lock is held across the existence check and the write, so two threads seeding the same
  // role cannot both find a name free, while other roles seed in parallel.
  std::lock_guard lock(seeding_lock(role));
  auto root = synth_presets_root();
  if (!root) return std::move(root).error();
  auto folder = synth_role_dir(*root, role);
  if (!folder) return std::move(folder).error();

  std::vector<std::string_view> rows;
  if (role == SynthPresetRole::Chords) rows.assign(kChordsSeeds.begin(), kChordsSeeds.end());
  else rows.push_back(kInitPresetName);

  for (std::string_view name : rows) {
    const fs::path target = *folder / (std::string(name) + ".json");
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also takes the name; when the
    // status cannot be read, the write is attempted.
    const fs::file_status existing = fs::symlink_status(target, ec);
    if (!ec && existing.type() != fs::file_type::not_found) continue;  // a user's file is never replaced

    const FactorySynthPreset* row = find_factory_synth_preset(name);
    auto parsed = row ? parse_synth_preset(row->text) : Result<SynthParams>(Error("no such row"));
    // Falls back to a default patch when the row is missing or does not parse.
    SynthParams params = parsed ? *parsed : SynthParams{};
    // Sanitizing comes before stamping the version, so the file holds a repaired patch in the
    // current format.
    sanitize_synth_params(params);
    params.schema_version = kSynthSchemaVersion;
    auto written = write_new_file_atomic(target, synth_params_to_pretty_json(params));
    if (!written) return Error(fmt::format("Failed to write preset: {}", written.error().message));
    // Logged only when the write's result is true.
    if (*written) log::info(kSynthPresetsTarget, "Created factory preset [{}]: {}", role_folder_name(role), name);
  }
  return {};
}

std::optional<std::string> clean_synth_preset_name(std::string_view name) {
  constexpr std::string_view kReplaced = "\"*/:<>?\\|";
  std::vector<unicode::Utf8Char> kept;
  for (std::size_t i = 0; i < name.size();) {
    unicode::Utf8Char c = unicode::next_char(name, i);
    // Drops C0 controls up to 0x1F, DEL and the C1 range 0x80 to 0x9F.
    if (c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) continue;
    if (c.code_point < 0x80 && kReplaced.find(static_cast<char>(c.code_point)) != std::string_view::npos)
      c = {U' ', " "};
    // Collapses runs of dots, so "a...b" becomes "a.b"; dots with a replaced character between
    // them are not collapsed, so "a.:.b" becomes "a. .b".
    if (c.code_point == U'.' && !kept.empty() && kept.back().code_point == U'.') continue;
    kept.push_back(c);
  }
  // Example: " ..My:Pad.. " leaves " .My Pad. " after the loop and trims to "My Pad".
  auto trimmed = [](const unicode::Utf8Char& c) { return c.code_point == U'.' || unicode::is_white_space(c.code_point); };
  auto first = std::find_if_not(kept.begin(), kept.end(), trimmed);
  // The reverse search stops at first, so when everything is trimmed last equals first.
  auto last = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(first), trimmed).base();
  // An empty name, or one of only dots and white space such as "..", gives none.
  if (first == last) return std::nullopt;
  std::string cleaned;
  for (auto it = first; it != last; ++it) cleaned += it->bytes;
  return cleaned;
}

Result<SynthParams> load_synth_preset_by_name(std::string_view name, SynthPresetRole role) {
  if (auto seeded = ensure_factory_synth_presets(role); !seeded) return std::move(seeded).error();
  const auto cleaned = clean_synth_preset_name(name);
  // The message quotes the name as typed.
  if (!cleaned) return Error(fmt::format("'{}' is not a usable preset name", name));
  const std::string file_name = *cleaned + ".json";

  if (role == SynthPresetRole::Chords) {
    // A file found here is returned even if reading or parsing it fails; the role folders are not
    // tried after it.
    if (auto file = find_for_app_preset(file_name)) return read_preset_file(*file);
  }

  auto root = synth_presets_root();
  if (!root) return std::move(root).error();
  std::vector<SynthPresetRole> search = {role};
  // Melody and bass fall back to the chords folder, while chords searches only its own.
  if (role != SynthPresetRole::Chords) search.push_back(SynthPresetRole::Chords);
  for (SynthPresetRole folder_role : search) {
    auto folder = synth_role_dir(*root, folder_role);
    // A folder that cannot be created ends the search with its error, even if a later folder could
    // hold the preset.
    if (!folder) return std::move(folder).error();
    if (auto file = find_in_folder(*folder, name, file_name)) return read_preset_file(*file);
  }
  // The message names only the role asked for, though the chords folder may also have been
  // searched.
  return Error(fmt::format("Preset '{}' not found in {}", name, role_folder_name(role)));
}

}  // namespace quiravo::synth
