#include "library_content/quiravo_install.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <vector>

#include "catalogue/analysis_admission.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/library_pipeline.h"
#include "catalogue/tone_id.h"
#include "common/atomic_file.h"
#include "common/copy_new_file.h"
#include "common/file_sync.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/rename_no_replace.h"
#include "common/unicode.h"
#include "file_access/quiravo_pack.h"
#include "file_access/vfs.h"
#include "library_content/bundle_seed.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content::quiravo_install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQuiravoInstallTarget = "quiravo::quiravo_install";
constexpr std::string_view kAdoptTarget = "quiravo::sample_loader";
constexpr std::string_view kInstallPackExtension = "quiravo";
constexpr std::string_view kCreditFile = "_credit.txt";

// ---- Taking the path apart --------------------------------------------------------

std::string utf8_or_empty(const std::string& bytes) { return unicode::is_valid_utf8(bytes) ? bytes : std::string(); }

// The name before its last "."; a name whose only "." leads is its own stem; ".." has none.
std::string stem_of(const std::string& name) {
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

fs::path parent_or_dot(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::string pack_file_name(std::string_view stem_or_part) { return fmt::format("{}.{}", stem_or_part, kInstallPackExtension); }

const json::Value* find_key_path(const json::Value& document, std::initializer_list<std::string_view> keys) {
  const json::Value* value = &document;
  for (std::string_view key : keys) {
    if (!value->is_object()) return nullptr;
    value = value->find(key);
    if (value == nullptr) return nullptr;
  }
  return value;
}

bool holds_key_path(const json::Value& document, std::initializer_list<std::string_view> keys) {
  const json::Value* value = find_key_path(document, keys);
  return value != nullptr && !value->is_null();
}

const std::vector<std::string>& set_parts(SetKind kind) {
  static const std::vector<std::string> satb{"S", "A", "T", "B"};
  static const std::vector<std::string> pair{"hi", "lo"};
  return kind == SetKind::Satb ? satb : pair;
}

std::string primary_part(SetKind kind) { return kind == SetKind::Satb ? "S" : "hi"; }

bool is_part_folder_name(std::string_view name) {
  return name == "hi" || name == "lo" || name == "S" || name == "A" || name == "T" || name == "B";
}

std::optional<std::uint16_t> core_tone_of(const json::Value& instrument) {
  const json::Value* tone = instrument.is_object() ? instrument.find("coreTone") : nullptr;
  if (tone == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> value = tone->get_u64();
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value & 0xFFFFu);
}

std::string text_or(const json::Value& instrument, std::string_view key, const std::string& fallback) {
  const json::Value* value = instrument.is_object() ? instrument.find(key) : nullptr;
  if (value != nullptr && value->is_string() && !value->as_string().empty()) return value->as_string();
  return fallback;
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

std::string display(const fs::path& path) { return unicode::from_utf8_lossy(path.string()); }

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A pack reached through a symbolic link is the file the link leads to:
// moving the link would leave the library a link that dangles once the pack
// moves, and the pack itself where it was.
fs::path link_target(const fs::path& path) {
  if (!is_link(path)) return path;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

// The first folder of `relative` below `root` that is a symbolic link, if any.
std::optional<fs::path> linked_folder_below(const fs::path& root, const std::string& relative) {
  fs::path at = root;
  for (const fs::path& part : fs::path(relative)) {
    at /= part;
    if (is_link(at)) return at;
  }
  return std::nullopt;
}

// ---- Reading a pack ----------------------------------------------------------------

Result<json::Value> packed_instrument_json(const fs::path& path, const std::string& file_name) {
  auto pack = file_access::quiravo_pack::open_pack(path);
  if (!pack) return Error(fmt::format("{} could not be read as a QUIRAVO pack: {}", file_name, pack.error().message));
  if ((*pack)->find_member("instrument.json") == nullptr) {
    return Error(fmt::format("{} is not a QUIRAVO instrument pack (no instrument.json inside)", file_name));
  }
  auto bytes = file_access::quiravo_pack::read_pack_member(**pack, "instrument.json");
  auto document = bytes ? json::parse(*bytes) : Result<json::Value>(Error(""));
  if (!document) return Error(fmt::format("{} carries an instrument.json that is not readable JSON", file_name));
  return std::move(*document);
}

// ---- Planning ------------------------------------------------------------------------

struct PathParts {
  std::string file_name;    // empty when not UTF-8
  std::string stem;         // of the raw last component
  fs::path parent;          // "." when none
  std::string parent_name;  // empty when not UTF-8
};

PathParts take_apart(const fs::path& path) {
  PathParts parts;
  const std::string raw_name = path.filename().string();
  parts.file_name = utf8_or_empty(raw_name);
  parts.stem = stem_of(raw_name);
  parts.parent = parent_or_dot(path);
  parts.parent_name = utf8_or_empty(parts.parent.filename().string());
  return parts;
}

// Relative destination of the instrument (single pack) or of the set folder.
Result<std::string> relative_destination(const json::Value& instrument, const std::string& file_name, std::string_view name,
                                         bool set_folder) {
  std::string relative;
  if (const auto library_path = read_library_path(instrument)) {
    auto normalised = set_folder ? library_path_set_folder(*library_path, file_name)
                                 : normalise_library_path(*library_path, file_name);
    if (!normalised) return std::move(normalised).error();
    relative = std::move(*normalised);
  } else {
    relative = import_destination(instrument, name);
  }
  if (auto usable = check_install_destination(relative, file_name); !usable) return std::move(usable).error();
  return relative;
}

std::string incomplete_set_text(const std::string& file_name, const std::string& part, SetKind kind,
                                const std::vector<std::string>& missing, const fs::path& set_folder) {
  std::string joined;
  for (const std::string& m : missing) joined += (joined.empty() ? "" : ", ") + m;
  return fmt::format("{} is the {} {} of {}; {} {} not found in {}", file_name, part,
                     kind == SetKind::Satb ? "voice" : "half", kind == SetKind::Satb ? "an SATB set" : "a hi/lo pair",
                     joined, missing.size() == 1 ? "was" : "were", display(set_folder));
}

// A pack to install and the folder its instrument ends up in.
struct MemberPack {
  fs::path pack;
  fs::path instrument_folder;
};

struct PlannedInstall {
  InstallPlan plan;
  std::vector<MemberPack> members;
};

Result<PlannedInstall> plan_install(const fs::path& path, const PathParts& parts, const json::Value& instrument,
                                    const fs::path& root) {
  PlannedInstall planned;
  InstallPlan& plan = planned.plan;
  const PackRole role = decide_pack_role(parts.parent_name, parts.stem, instrument);
  std::string relative;
  std::vector<std::pair<fs::path, fs::path>> relative_files;  // source, destination relative to the root
  if (!role.kind) {
    auto destination = relative_destination(instrument, parts.file_name, parts.stem, false);
    if (!destination) return std::move(destination).error();
    relative = std::move(*destination);
    relative_files.emplace_back(path, fs::path(relative) / pack_file_name(parts.stem));
  } else {
    const SetKind kind = *role.kind;
    const fs::path set_folder = parts.parent_name == role.part ? parent_or_dot(parts.parent) : parts.parent;
    std::vector<std::pair<std::string, fs::path>> found;
    std::vector<std::string> missing;
    for (const std::string& part : set_parts(kind)) {
      const fs::path expected = set_folder / part / pack_file_name(part);
      std::error_code ec;
      if (fs::exists(expected, ec)) {
        found.emplace_back(part, link_target(expected));
      } else if (part == role.part) {
        found.emplace_back(part, path);
      } else {
        missing.push_back(part + "/" + pack_file_name(part));
      }
    }
    if (!missing.empty()) return Error(incomplete_set_text(parts.file_name, role.part, kind, missing, set_folder));
    const std::string set_name_raw = set_folder.filename().string();
    const std::string set_name = unicode::is_valid_utf8(set_name_raw) ? set_name_raw : parts.stem;
    auto destination = relative_destination(instrument, parts.file_name, set_name, true);
    if (!destination) return std::move(destination).error();
    relative = std::move(*destination);
    for (const auto& [part, source] : found) relative_files.emplace_back(source, fs::path(relative) / part / pack_file_name(part));
    std::error_code ec;
    if (fs::is_regular_file(set_folder / kCreditFile, ec)) {
      relative_files.emplace_back(set_folder / kCreditFile, fs::path(relative) / kCreditFile);
    }
    plan.member = primary_part(kind);
  }

  const fs::path canonical_parent = canonical_or_same(parts.parent);
  if (catalogue::path_relative_below(canonical_parent, canonical_or_same(root))) {
    plan.dest = canonical_parent;
    if (role.kind && is_part_folder_name(parts.parent_name)) plan.dest = parent_or_dot(canonical_parent);
    plan.already_installed = true;
    log::info(kQuiravoInstallTarget, "[install] {} already lives in the library at {}", parts.file_name, display(plan.dest));
    planned.members.push_back({path, canonical_parent});
    return planned;
  }
  plan.dest = root / relative;
  if (const auto linked = linked_folder_below(root, relative)) {
    // The library's walk never follows a folder link, so a pack placed
    // through one would never be found.
    return Error(fmt::format("{} would install to {}, which is not a usable library folder ({} is a link)",
                             parts.file_name, relative, display(*linked)));
  }
  const fs::path instrument_folder = plan.member ? plan.dest / *plan.member : plan.dest;
  if (holds_installed_instrument(instrument_folder)) {
    plan.already_installed = true;
    log::info(kQuiravoInstallTarget, "[install] {} is already installed at {}", parts.file_name, display(plan.dest));
    planned.members.push_back({path, role.kind ? plan.dest / role.part : plan.dest});
    return planned;
  }
  for (auto& [source, destination] : relative_files) {
    fs::path absolute = root / destination;
    if (file_access::vfs::has_pack_extension(absolute)) planned.members.push_back({source, absolute.parent_path()});
    plan.files.emplace_back(std::move(source), std::move(absolute));
  }
  return planned;
}

// The registry's folder for the tone as a full path.
std::optional<fs::path> registered_folder(std::uint16_t tone, const fs::path& root) {
  const auto record = catalogue::lookup_instrument_record(catalogue::tone_from_id(tone));
  if (!record) return std::nullopt;
  return record->folder.is_absolute() ? record->folder : root / record->folder;
}

// Another folder already has a tone one of the packs carries: installing would
// keep that folder's record, and the answer's tone would select the other
// instrument.
Result<void> refuse_held_tones(const std::vector<MemberPack>& members, const fs::path& path, const json::Value& instrument,
                               const fs::path& root) {
  for (const MemberPack& member : members) {
    std::optional<std::uint16_t> tone;
    if (member.pack == path) {
      tone = core_tone_of(instrument);
    } else if (auto other = packed_instrument_json(member.pack, member.pack.filename().string())) {
      tone = core_tone_of(*other);
    }
    if (!tone) continue;
    const std::optional<fs::path> holder = registered_folder(*tone, root);
    if (!holder || paths_log::app_paths::same_location(*holder, member.instrument_folder)) continue;
    return Error(fmt::format("{} has the tone {} of the instrument in {} \u2014 it cannot be installed beside it",
                             unicode::from_utf8_lossy(member.pack.filename().string()), *tone, display(*holder)));
  }
  return {};
}

// ---- Placing -----------------------------------------------------------------------------

// An install in progress leaves two hidden entries beside each destination: the
// file under its temporary name, and a note naming where it came from, written
// before the file is moved or copied. A process killed part-way leaves both;
// `clean_install_leftovers` uses the note to put a moved pack back or to drop
// a copy, once the process named in the temporary name is gone. The note's
// name is the temporary's with "-from" added.
constexpr std::string_view kTemporarySuffix = ".installing";
constexpr std::string_view kNoteSuffix = ".installing-from";

fs::path note_for(const fs::path& temporary) { return fs::path(temporary.native() + "-from"); }

enum class Staging { Renamed, Copied };

struct StagedFile {
  fs::path source;
  fs::path dest;
  fs::path temporary;
  Staging how = Staging::Renamed;
  bool placed = false;
};

// Beside the destination, hidden, and never ending in the pack extension, so
// no pack scan mounts a half-copied file. Only the start of the destination's
// name goes in: a pack may be named up to the file system's limit, and the
// name, the note's name and the note's own temporary must all still fit.
// Nothing reads the destination back from the name (a leftover goes back to
// the source its note names), so the start is enough to tell a user whose it is.
// A name whose file or note is taken belongs to a leftover of an earlier
// process with our id (or one in another id namespace): it is passed over.
fs::path temporary_name_for(const fs::path& dest) {
  static std::atomic<std::uint64_t> counter{0};
  for (;;) {
    fs::path temporary = dest.parent_path() / fmt::format(".{}.{}-{}{}", temporary_name_part(dest.filename().native()),
                                                          ::getpid(), counter.fetch_add(1), kTemporarySuffix);
    if (!path_taken(temporary) && !path_taken(note_for(temporary))) return temporary;
  }
}

void remove_note(const fs::path& temporary) {
  std::error_code ec;
  fs::remove(note_for(temporary), ec);
}

// The missing folders `create_directories(folder)` would make, deepest last.
std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !path_taken(at); at = at.parent_path()) {
    missing.insert(missing.begin(), at);
    if (at == at.root_path()) break;
  }
  return missing;
}

Error install_error(const fs::path& source, const fs::path& dest, int error_number) {
  return Error(fmt::format("could not install {} into {}: {}", display(source), display(dest), os_error_text(error_number)));
}

Result<void> copy_to_temporary(const fs::path& source, const fs::path& temporary, const fs::path& dest) {
  // The copy removes its own part-way file.
  if (const int err = copy_new_file(source, temporary); err != 0) return install_error(source, dest, err);
  return {};
}

void put_back(const StagedFile& file) {
  const fs::path& now = file.placed ? file.dest : file.temporary;
  if (file.how == Staging::Copied) {
    std::error_code ec;
    if (!fs::remove(now, ec) && ec) log::error(kQuiravoInstallTarget, "[install] could not remove {}: {}", display(now), ec.message());
    remove_note(file.temporary);
    return;
  }
  if (const int error = rename_no_replace(now, file.source); error != 0) {
    log::error(kQuiravoInstallTarget, "[install] could not put {} back to {}: {}", display(now), display(file.source),
               os_error_text(error));
    return;  // the note keeps telling where it belongs
  }
  remove_note(file.temporary);
}

void undo(const std::vector<StagedFile>& staged, const std::vector<fs::path>& created) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) put_back(*it);
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);  // only when empty: another writer's file keeps it
  }
}

bool destination_exists(const fs::path& dest) {
  std::error_code ec;
  const fs::file_status status = fs::status(dest, ec);
  return !ec && fs::exists(status);
}

}  // namespace

// ---- Public helpers --------------------------------------------------------------------

PackRole decide_pack_role(std::string_view parent_name, std::string_view stem, const json::Value& instrument) {
  const auto is_voice = [](std::string_view s) { return s == "S" || s == "A" || s == "T" || s == "B"; };
  const auto is_half = [](std::string_view s) { return s == "hi" || s == "lo"; };
  if (is_voice(parent_name)) return {SetKind::Satb, std::string(parent_name)};
  if (is_half(parent_name)) return {SetKind::Pair, std::string(parent_name)};
  if (is_half(stem)) return {SetKind::Pair, std::string(stem)};
  if (is_voice(stem)) return {SetKind::Satb, std::string(stem)};
  if (holds_key_path(instrument, {"voicing", "satb"})) return {SetKind::Satb, "S"};
  if (holds_key_path(instrument, {"voicing", "layerSplit"})) return {SetKind::Pair, "hi"};
  if (holds_key_path(instrument, {"behavior", "layerSplitPartner"})) return {SetKind::Pair, "lo"};
  return {};
}

std::string import_destination(const json::Value& instrument, std::string_view name) {
  const std::string category = text_or(instrument, "category", "");
  if (category == "bass") return fmt::format("bass/imported/{}", name);
  if (category == "melody") return fmt::format("melody/imported/{}", name);
  if (!category.empty()) return fmt::format("chords/{}/{}", category, name);
  return fmt::format("chords/imported/{}", name);
}

std::optional<std::string> read_library_path(const json::Value& instrument) {
  const json::Value* value = instrument.is_object() ? instrument.find("libraryPath") : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

Result<std::string> normalise_library_path(std::string_view library_path, std::string_view file_name) {
  std::string cleaned(library_path);
  for (char& c : cleaned) {
    if (c == '\\') c = '/';
  }
  bool outside = cleaned.starts_with('/') || (cleaned.size() > 1 && cleaned[1] == ':');
  for (std::size_t start = 0; !outside;) {
    const std::size_t end = std::min(cleaned.find('/', start), cleaned.size());
    const std::string_view part = std::string_view(cleaned).substr(start, end - start);
    outside = part.empty() || part == "." || part == "..";
    if (end == cleaned.size()) break;
    start = end + 1;
  }
  if (outside) {
    return Error(fmt::format("{} has a libraryPath that points outside the library ({}) \u2014 it cannot be installed",
                             file_name, library_path));
  }
  return cleaned;
}

Result<std::string> library_path_set_folder(std::string_view library_path, std::string_view file_name) {
  auto normalised = normalise_library_path(library_path, file_name);
  if (!normalised) return normalised;
  const std::size_t slash = normalised->rfind('/');
  if (slash == std::string::npos) return normalised;
  return normalised->substr(0, slash);
}

Result<void> check_install_destination(std::string_view relative, std::string_view file_name) {
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view part = relative.substr(start, end - start);
    if (part.starts_with('.') || part.starts_with('_')) {
      return Error(fmt::format("{} would install to {}, which is not a usable library folder", file_name, relative));
    }
    if (end == relative.size()) return {};
    start = end + 1;
  }
}

bool holds_installed_instrument(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  return file_access::vfs::pack_for_folder(folder).has_value() || catalogue::has_numbered_samples(folder);
}

std::vector<fs::path> installed_pack_folders(const InstallPlan& plan) {
  std::vector<fs::path> folders;
  for (const auto& [source, dest] : plan.files) {
    if (file_access::vfs::has_pack_extension(dest)) folders.push_back(dest.parent_path());
  }
  return folders;
}

Result<Placement> place_files(const std::vector<std::pair<fs::path, fs::path>>& files) {
  Placement placement;
  std::vector<StagedFile> staged;
  std::vector<fs::path> created;
  const auto fail = [&](Error error) -> Result<Placement> {
    undo(staged, created);
    return error;
  };

  for (const auto& [source, dest] : files) {
    if (destination_exists(dest)) {
      log::warn(kQuiravoInstallTarget, "[install] {} already exists \u2014 left alone", display(dest));
      ++placement.skipped;
      placement.moved = false;
      continue;
    }
    std::vector<fs::path> missing = missing_folders(dest.parent_path());
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    created.insert(created.end(), missing.begin(), missing.end());
    if (ec) return fail(Error(fmt::format("could not create {}: {}", display(dest.parent_path()), os_error_text(ec.value()))));

    StagedFile file{source, dest, temporary_name_for(dest)};
    std::error_code absolute_ec;
    const fs::path whole_source = fs::absolute(source, absolute_ec);
    auto noted = write_new_file_atomic(note_for(file.temporary), absolute_ec ? source.native() : whole_source.native());
    if (!noted) {
      return fail(Error(fmt::format("could not install {} into {}: {}", display(source), display(dest),
                                    noted.error().message)));
    }
    if (!*noted) return fail(install_error(source, dest, EEXIST));
    if (rename_no_replace(source, file.temporary) != 0) {
      // Another file system (or a rename refused for another reason): a copy,
      // whose source stays until every file is in place.
      if (auto copied = copy_to_temporary(source, file.temporary, dest); !copied) {
        remove_note(file.temporary);
        return fail(std::move(copied).error());
      }
      file.how = Staging::Copied;
    }
    staged.push_back(std::move(file));
  }

  for (auto it = staged.begin(); it != staged.end();) {
    const int error = rename_no_replace(it->temporary, it->dest);
    if (error == 0) {
      it->placed = true;
      ++it;
      continue;
    }
    if (error != EEXIST) {
      return fail(Error(fmt::format("could not install {} into {}: {}", display(it->source), display(it->dest),
                                    os_error_text(error))));
    }
    // Taken since the first look: left alone, as if it had been there then.
    log::warn(kQuiravoInstallTarget, "[install] {} already exists \u2014 left alone", display(it->dest));
    ++placement.skipped;
    placement.moved = false;
    put_back(*it);
    it = staged.erase(it);
  }

  // A copied file's source goes next: the copy's name (and any folder made for
  // it) must be on the disk first, or a power cut could leave neither.
  std::vector<fs::path> folders;
  for (const StagedFile& file : staged) {
    if (file.how == Staging::Copied) folders.push_back(file.dest.parent_path());
  }
  int flush_error = 0;
  if (!folders.empty()) {
    for (const fs::path& folder : created) folders.push_back(folder.parent_path());
    flush_error = sync_folders(folders);
  }
  for (const StagedFile& file : staged) {
    ++placement.installed;
    if (file.how != Staging::Copied) {
      remove_note(file.temporary);
      continue;
    }
    if (flush_error != 0) {
      log::warn(kQuiravoInstallTarget, "[install] copied {} but kept it: the copy could not be flushed: {}",
                display(file.source), os_error_text(flush_error));
      placement.moved = false;
      remove_note(file.temporary);
      continue;
    }
    std::error_code ec;
    if (!fs::remove(file.source, ec)) {
      log::warn(kQuiravoInstallTarget, "[install] copied {} but could not remove it: {}", display(file.source),
                ec ? ec.message() : std::string("already gone"));
      placement.moved = false;
    }
    remove_note(file.temporary);
  }
  return placement;
}

// ---- The install ---------------------------------------------------------------------------

namespace {

// `full_paths`: the running sample library resolves folders against another
// root (the shipped one it started on), so the new records name theirs whole.
std::size_t adopt(const fs::path& root, const std::vector<fs::path>& new_folders,
                  const std::optional<sample_store::LibraryState>& library, bool full_paths) {
  log::info(kAdoptTarget, "[install] adopting {} new folder(s) under {}", new_folders.size(), display(root));
  file_access::vfs::vfs_clear_mounts();
  catalogue::LibraryPipelineOptions options;
  options.full_paths = full_paths;
  const catalogue::LibraryPipelineResult built = catalogue::run_library_pipeline(root, options);
  const std::size_t added = catalogue::add_missing_records(built.records);
  if (library && library->analysis_queue) {
    for (const fs::path& folder : new_folders) catalogue::admit_instrument_folder(*library->analysis_queue, folder, false);
    catalogue::spawn_analysis_pool(library->analysis_queue);
  }
  log::info(kAdoptTarget, "[install] {} instrument(s) added to the live registry", added);
  return added;
}

// Where only the shipped library was found, the user has no library of their
// own yet: it is made now, with the shipped instruments seeded into it as
// start-up seeds them, and the pack goes there. The shipped folder is never
// written.
Result<fs::path> make_user_library(const fs::path& found) {
  const fs::path primary = paths_log::app_paths::primary_audio_dir();
  std::error_code ec;
  // Seeded from the folder itself, not from a link that is about to go.
  const fs::path shipped = fs::canonical(found, ec);
  if (ec) return Error(fmt::format("could not resolve {}: {}", display(found), os_error_text(ec.value())));
  if (paths_log::app_paths::lies_in_shipped_audio_dir(primary)) {
    // The user's library is a link into the shipped one: the link goes (what
    // it leads to stays as it ships) and a folder of the user's own takes its
    // place. Any other way of reaching the shipped folder is not ours to undo.
    if (!fs::is_symlink(fs::symlink_status(primary, ec)) || !fs::remove(primary, ec)) {
      return paths_log::app_paths::shipped_library_change_error(primary);
    }
    log::warn(kQuiravoInstallTarget, "[install] {} led to the shipped library: it is a folder of its own now",
              display(primary));
  }
  fs::create_directories(primary, ec);
  if (ec) return Error(fmt::format("could not create {}: {}", display(primary), os_error_text(ec.value())));
  log::info(kQuiravoInstallTarget, "[install] making the user library at {}", display(primary));
  (void)bundle_seed::seed_library(shipped, primary);
  return primary;
}

bool process_gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The process id in ".<name>.<pid>-<n>.installing"; none for any other name.
// <name> is the destination's whole name in leftovers of earlier versions and
// its start in newer ones; either may hold "." and "-", so the id is read from
// the end.
std::optional<pid_t> installing_pid(const std::string& name) {
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  const std::string_view stem = std::string_view(name).substr(0, name.size() - kTemporarySuffix.size());
  const std::size_t dash = stem.rfind('-');
  const std::size_t dot = dash == std::string_view::npos ? dash : stem.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  pid_t pid = 0;
  const std::string_view digits = stem.substr(dot + 1, dash - dot - 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// Whether the bytes of `part` are the first bytes of `whole`: a copy, cut
// short or not, of the file it was taken from.
bool holds_start_of(const fs::path& whole, const fs::path& part) {
  std::ifstream full(whole, std::ios::binary);
  std::ifstream start(part, std::ios::binary);
  if (!full || !start) return false;
  std::vector<char> a(64 * 1024);
  std::vector<char> b(a.size());
  for (;;) {
    start.read(a.data(), static_cast<std::streamsize>(a.size()));
    const std::streamsize got = start.gcount();
    if (got == 0) return start.eof();
    full.read(b.data(), got);
    if (full.gcount() != got || !std::equal(a.begin(), a.begin() + got, b.begin())) return false;
  }
}

// One leftover of a process that is gone: a pack it had moved goes back where
// it was; a copy (its source is still there) is dropped.
void clean_leftover(const fs::path& temporary) {
  const fs::path note = note_for(temporary);
  auto source_text = read_file(note);
  if (!source_text) {
    log::warn(kQuiravoInstallTarget, "[install] {} is left from an install that was cut short; it is kept", display(temporary));
    return;
  }
  const fs::path source(*source_text);
  std::error_code ec;
  if (path_taken(source)) {
    if (!holds_start_of(source, temporary)) {
      // Not a copy of what is there now: the user's pack had been moved in and
      // something else took its place since. Nothing is dropped.
      return log::warn(kQuiravoInstallTarget, "[install] {} is left from an install that was cut short and {} is taken; it is kept",
                       display(temporary), display(source));
    }
    fs::remove(temporary, ec);
    if (ec) return log::warn(kQuiravoInstallTarget, "[install] could not remove {}: {}", display(temporary), ec.message());
    log::info(kQuiravoInstallTarget, "[install] removed the unfinished copy {}", display(temporary));
  } else {
    fs::create_directories(source.parent_path(), ec);
    if (const int err = rename_no_replace(temporary, source); err != 0) {
      return log::warn(kQuiravoInstallTarget, "[install] could not put {} back to {}: {}", display(temporary), display(source),
                       os_error_text(err));
    }
    log::info(kQuiravoInstallTarget, "[install] put {} back to {}", display(temporary), display(source));
  }
  fs::remove(note, ec);
}

Result<PackInstallResult> describe_installed(const InstallPlan& plan, bool moved) {
  const fs::path folder = plan.member ? plan.dest / *plan.member : plan.dest;
  const fs::path file = folder / "instrument.json";
  auto text = read_file(file);
  if (!text) return Error(fmt::format("{} could not be read after installing: {}", display(file), text.error().message));
  auto document = json::parse(*text);
  if (!document) return Error(fmt::format("{} is not readable JSON: {}", display(file), document.error().message));
  const std::string folder_name = unicode::from_utf8_lossy(folder.filename().string());
  PackInstallResult result;
  result.id = text_or(*document, "id", folder_name);
  result.tone = core_tone_of(*document).value_or(0);
  result.category = text_or(*document, "category", "");
  result.name = text_or(*document, "name", folder_name);
  result.dest = display(plan.dest);
  result.moved = moved;
  result.already_installed = plan.already_installed;
  return result;
}

}  // namespace

void clean_install_leftovers(const fs::path& root) {
  std::vector<fs::path> temporaries;
  std::vector<fs::path> notes;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    if (const auto pid = installing_pid(name); pid && process_gone(*pid)) temporaries.push_back(it->path());
    if (name.starts_with('.') && name.ends_with(kNoteSuffix)) notes.push_back(it->path());
  }
  for (const fs::path& temporary : temporaries) clean_leftover(temporary);
  // A note whose file is gone: the install had finished, or the file went back.
  for (const fs::path& note : notes) {
    const std::string text = note.native();
    const fs::path temporary(text.substr(0, text.size() - (kNoteSuffix.size() - kTemporarySuffix.size())));
    const auto pid = installing_pid(temporary.filename().string());
    if (pid && process_gone(*pid) && !path_taken(temporary)) fs::remove(note, ec);
  }
}

Result<PackInstallResult> install_pack_file(const fs::path& opened, const std::optional<sample_store::LibraryState>& library) {
  auto found = paths_log::app_paths::find_audio_dir();
  if (!found) return Error(fmt::format("the audio library could not be found: {}", found.error().message));
  if (!library) return Error("audio library not ready");
  const auto mutating = catalogue::lock_library_mutation();
  const bool shipped = paths_log::app_paths::audio_root_kind() == paths_log::app_paths::AudioRootKind::Shipped ||
                       paths_log::app_paths::lies_in_shipped_audio_dir(*found);
  auto made = shipped ? make_user_library(*found) : Result<fs::path>(std::move(*found));
  if (!made) return std::move(made).error();
  const fs::path root = std::move(*made);
  clean_install_leftovers(root);

  const fs::path path = link_target(opened);
  const PathParts parts = take_apart(path);
  if (parts.stem == "solfege" || parts.parent_name == "solfege") {
    return Error("solf\u00e8ge is built in \u2014 there is nothing to install");
  }
  auto instrument = packed_instrument_json(path, parts.file_name);
  if (!instrument) return std::move(instrument).error();
  auto planned = plan_install(path, parts, *instrument, root);
  if (!planned) return std::move(planned).error();
  if (auto free = refuse_held_tones(planned->members, path, *instrument, root); !free) return std::move(free).error();
  const InstallPlan& plan = planned->plan;

  bool moved = false;
  std::vector<fs::path> new_folders;
  if (!plan.files.empty()) {
    auto placed = place_files(plan.files);
    if (!placed) return std::move(placed).error();
    moved = placed->moved;
    file_access::vfs::vfs_clear_mounts();
    log::info(kQuiravoInstallTarget, "[install] {} file(s) into {} ({}), {} skipped", placed->installed, display(plan.dest),
              moved ? "moved" : "copied", placed->skipped);
    new_folders = plan.member ? installed_pack_folders(plan) : std::vector<fs::path>{plan.dest};
  }
  adopt(root, new_folders, library, shipped);
  return describe_installed(plan, moved);
}

}  // namespace quiravo::library_content::quiravo_install
