/*
 * Rewrites the _order.txt menu files of a library root from its instrument folders.
 * group_instruments sorts each folder into chords categories or (bass|melody, category) pairs.
 * sync_chords and sync_bass_and_melody then call preset_order::sync_order_file once per category
 * and once per top folder. Chords categories whose names begin with "synth" are ordered by stored
 * timbre. Folders lacking a usable stored timbre are measured first by run_timbre_pass, whose
 * worker threads share one TimbreJobStack and are joined before ordering goes on.
 */
#include "catalogue/order_sync.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/json_read.h"
#include "common/log.h"
#include "common/named_thread.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/preset_order.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAnalysisTarget = "quiravo::sample_loader::analysis";

using NameSet = std::set<std::string>;  // byte order, each name once

// chords is keyed by category name; bass_melody is keyed by top folder and category, since bass
// and melody may use the same category names.
struct Grouping {
  std::map<std::string, NameSet> chords;                              // category -> instruments
  std::map<std::pair<std::string, std::string>, NameSet> bass_melody;  // (top, category) -> instruments
};

// The third component of each instrument folder's place names it in the
// order file of its category (a folder nested deeper is listed by that one).
Grouping group_instruments(const fs::path& root, const InstrumentFolders& folders) {
  // Example: chords/pianos/Grand/hi relative to the root files Grand under category pianos of
  // chords.
  Grouping grouping;
  for (const InstrumentFolder& entry : folders) {
    const std::optional<fs::path> relative = path_relative_below(entry.folder, root);
    if (!relative) continue;
    std::vector<std::string> parts;
    for (const fs::path& part : *relative) {
      if (unicode::is_valid_utf8(part.native())) parts.push_back(part.native());
    }
    // A path of fewer than three parts (a top folder or a category) is not an instrument of a
    // category. Top folders other than chords, bass and melody are ignored.
    if (parts.size() < 3) continue;
    if (parts[0] == "chords") {
      grouping.chords[parts[1]].insert(parts[2]);
    } else if (parts[0] == "bass" || parts[0] == "melody") {
      grouping.bass_melody[{parts[0], parts[1]}].insert(parts[2]);
    }
  }
  return grouping;
}

// Any value of the variable that is valid UTF-8 turns forcing on.
bool timbre_order_forced() {
  const char* value = std::getenv("QUIRAVO_TIMBRE_FORCE_ORDER");
  return value != nullptr && unicode::is_valid_utf8(value);
}

// The list keeps the set's byte order.
std::vector<std::string> to_list(const NameSet& names) { return {names.begin(), names.end()}; }

// Measures what is missing, then orders the measured instruments. A folder
// whose stored timbre is usable is read once; only the measured ones again.
preset_order::TimbreOrder timbre_order_of(const fs::path& category_folder, const NameSet& names) {
  std::map<std::string, timbre::TimbreInfo> infos;
  std::vector<std::string> measured;
  std::vector<fs::path> jobs;
  for (const std::string& name : names) {
    const fs::path folder = category_folder / name;
    // A folder with neither a usable stored timbre nor a need for measurement is left out of the
    // timbre order.
    if (auto info = read_timbre_info(folder)) {
      infos.emplace(name, *info);
    } else if (timbre::needs_timbre_measurement(folder)) {
      measured.push_back(name);
      jobs.push_back(folder);
    }
  }
  // This blocks until every queued folder has been measured.
  if (!jobs.empty()) run_timbre_pass(std::move(jobs));
  for (const std::string& name : measured) {
    // A folder whose measurement still left no usable timbre stays out of the order.
    if (auto info = read_timbre_info(category_folder / name)) infos.emplace(name, *info);
  }

  std::vector<std::string> order;
  for (const std::string& name : names) {
    if (infos.contains(name)) order.push_back(name);
  }
  // The sort is stable, so instruments the comparison holds equal keep their byte order from the
  // set.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return timbre::timbre_order_before(infos, a, b);
  });
  return preset_order::TimbreOrder{std::move(order), timbre_order_forced()};
}

void sync_chords(const fs::path& root, const Grouping& grouping) {
  const fs::path chords = root / "chords";
  // Without a chords folder, neither the category files nor the top file are written.
  if (!is_directory_followed(chords)) return;
  std::vector<std::string> categories;
  // Categories come only from the grouping, so a chords category with no instrument folder gets no
  // order file and is absent from the top list.
  for (const auto& [category, names] : grouping.chords) {
    categories.push_back(category);
    preset_order::SyncOrderOptions options;
    options.descriptions = true;
    if (category.size() >= 5 && category.starts_with("synth")) options.timbre = timbre_order_of(chords / category, names);
    preset_order::sync_order_file(chords / category, to_list(names), options);
  }
  preset_order::SyncOrderOptions top;
  // The top chords file always carries this fixed synth_custom row beside the listed categories.
  top.fixed_row = preset_order::FixedOrderRow{"synth_custom", "built in synth engine presets, not sample based"};
  preset_order::sync_order_file(chords, categories, top);
}

// The category folders of "bass" or "melody": every real sub-folder (links
// not followed) whose name is not reserved, empty or not.
std::vector<std::string> listed_categories(const fs::path& top) {
  std::vector<std::string> names;
  auto listing = file_access::vfs::DirListing::open(top);
  if (!listing) return names;
  while (auto entry = listing->next()) {
    if (entry->kind != file_access::vfs::DirListing::Kind::Dir) continue;
    if (!unicode::is_valid_utf8(entry->name) || is_reserved_folder_name(entry->name)) continue;
    names.push_back(entry->name);
  }
  // The top order file lists the categories case-insensitively sorted.
  preset_order::sort_case_insensitive(names);
  return names;
}

// Unlike chords, categories here come from the disk listing. A category with no instrument folders
// still gets its order file, synced with an empty name list.
void sync_bass_and_melody(const fs::path& root, const Grouping& grouping) {
  for (const char* top_name : {"bass", "melody"}) {
    const fs::path top = root / top_name;
    if (!is_directory_followed(top)) continue;
    const std::vector<std::string> categories = listed_categories(top);
    for (const std::string& category : categories) {
      const auto found = grouping.bass_melody.find({top_name, category});
      const std::vector<std::string> names = found == grouping.bass_melody.end() ? std::vector<std::string>{}
                                                                                 : to_list(found->second);
      preset_order::sync_order_file(top / category, names, preset_order::SyncOrderOptions{true, {}, {}});
    }
    preset_order::sync_order_file(top, categories, preset_order::SyncOrderOptions{});
  }
}

std::optional<long> online_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when the count is unknown; that case and zero both give none.
  if (count < 1) return std::nullopt;
  return count;
}

// Gives none for an absent member or one get_f64 does not read as a number; the double is narrowed
// to float.
std::optional<float> number_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = value->get_f64();
  if (!number) return std::nullopt;
  return static_cast<float>(*number);
}

}  // namespace

std::size_t timbre_worker_count(std::optional<long> online, std::size_t jobs) {
  // Example: 8 online processors and 3 jobs give min(6, 3) = 3 workers; 2 processors or an unknown
  // count give 1. Zero jobs give 0.
  const std::size_t workers = online && *online >= 4 ? static_cast<std::size_t>(*online - 2) : 1;
  return std::min(workers, jobs);
}

void run_timbre_pass(std::vector<fs::path> folders) {
  const std::size_t jobs = folders.size();
  const std::size_t workers = timbre_worker_count(online_processors(), jobs);
  log::info(kAnalysisTarget, "[timbre] measuring {} folder(s) across {} worker(s)", jobs, workers);

  // The stack is shared so each thread's copy of the pointer keeps it alive until that worker
  // returns.
  auto stack = std::make_shared<timbre::TimbreJobStack>();
  stack->folders = std::move(folders);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.push_back(spawn_named("timbre-pass", [stack] { timbre::timbre_pass_worker(stack); }));
    } catch (const std::system_error& e) {
      log::warn(kAnalysisTarget, "[timbre] could not start a timbre-pass worker: {}", e.what());
      // The first failed start stops further starts; workers already running still drain the whole
      // stack.
      break;
    }
  }
  // Without any worker the folders are measured here; with some, they drain the stack.
  if (threads.empty()) timbre::timbre_pass_worker(stack);
  for (std::thread& thread : threads) thread.join();
}

// Gives none when instrument.json is missing or does not parse, or when its "timbre" object is
// absent. It also gives none when that object's version is not an unsigned number equal to
// kTimbreVersion.
std::optional<timbre::TimbreInfo> read_timbre_info(const fs::path& folder) {
  auto text = read_file(folder / "instrument.json");
  if (!text) return std::nullopt;
  auto document = json::parse(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const json::Value* stored = document->find("timbre");
  if (stored == nullptr || !stored->is_object()) return std::nullopt;
  const json::Value* version = stored->find("version");
  if (version == nullptr || !version->is_unsigned() || version->as_unsigned() != timbre::kTimbreVersion) {
    return std::nullopt;
  }
  const std::optional<float> brightness = number_field(*stored, "brightness");
  const std::optional<float> pluckiness = number_field(*stored, "pluckiness");
  const json::Value* samples = stored->find("samples");
  if (!brightness || !pluckiness || samples == nullptr || !samples->is_unsigned()) return std::nullopt;
  const auto count = static_cast<std::uint32_t>(samples->as_unsigned());  // kept in 32 bits
  // A zero sample count marks the timbre as unusable.
  if (count == 0) return std::nullopt;

  timbre::TimbreInfo info;
  info.brightness = *brightness;
  info.pluckiness = *pluckiness;
  // These four members are optional and read as 0 when absent or not numbers.
  info.centroid_ratio = number_field(*stored, "centroidRatio").value_or(0.0f);
  info.hf_ratio = number_field(*stored, "hfRatio").value_or(0.0f);
  info.attack_ms = number_field(*stored, "attackMs").value_or(0.0f);
  info.decay_db = number_field(*stored, "decayDb").value_or(0.0f);
  info.samples = count;
  return info;
}

// Walks the root's instrument folders and then does the same as the two-argument form.
void sync_audio_order_files(const fs::path& root) { sync_audio_order_files(root, walk_instrument_folders(root)); }

void sync_audio_order_files(const fs::path& root, const InstrumentFolders& folders) {
  // Chords are synced first, and they may wait on a timbre pass before bass and melody are
  // touched.
  const Grouping grouping = group_instruments(root, folders);
  sync_chords(root, grouping);
  sync_bass_and_melody(root, grouping);
}

}  // namespace quiravo::catalogue
