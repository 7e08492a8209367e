/*
 * Loads a fretted instrument's numbered layer folders into the store's fret layers, then its
 * articulation sets. warm_tone_fret_layers picks the path: numbered folders go through
 * load_fret_layers, an instrument without them through settle_without_fret_layers.
 * load_fret_layers plans each folder, orders the jobs with fret_load_jobs, installs one empty
 * FretLayer per folder and runs the jobs in turn; each job decodes without the lock and writes its
 * samples through write_fret_layer, so the store gains them job by job. A folder's last job
 * finalizes it from its FolderAccumulator, and before each job the tone is checked again; once it
 * is unwanted, everything stored for it is removed.
 */
#include "sample_store/fret_loading.h"

#include <algorithm>
#include <variant>

#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_registry.h"
#include "file_access/sample_stems.h"
#include "file_access/vfs.h"
#include "sample_store/ram_estimate.h"
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
namespace {

namespace fs = std::filesystem;
using catalogue::ScannedSample;

// Folders below this number are loaded first: the low positions play most.
constexpr std::uint16_t kFirstPassBelow = 7;

// The layers a missing layer borrows from, in order of preference (layer 3 borrows nothing).
constexpr std::array<std::array<std::uint8_t, 3>, 3> kBorrowOrder = {{{1, 2, 3}, {2, 0, 3}, {1, 0, 3}}};

// Palm-mute, stab, release and release round-robin stems, and stems under three characters, never
// enter a folder plan.
bool skipped_by_fret_layers(std::string_view stem) {
  return stem.size() < 3 || file_access::is_palm_mute_stem(stem) || file_access::is_stab_stem(stem) ||
         file_access::is_release_stem(stem) || file_access::is_release_round_robin_stem(stem);
}

void add_to_plan(FretFolderPlan& plan, ScannedSample file) {
  if (skipped_by_fret_layers(file.stem)) return;
  const auto note = file_access::stem_note(file.stem);
  if (!note) return;
  // The order decides the kind: a round-robin suffix wins, then a layer-letter variant, which is
  // filed as a round robin of its dynamic layer, then a plain dynamic-layer suffix.
  if (const auto rr = file_access::parse_round_robin_suffix(file.stem)) {
    plan.round_robins[{*note, rr->first}].push_back(std::move(file));
  } else if (file_access::is_layer_letter_variant(file.stem)) {
    const auto layer = file_access::parse_dyn_layer_suffix(file.stem);
    plan.round_robins[{*note, *layer}].push_back(std::move(file));
  } else if (const auto layer = file_access::parse_dyn_layer_suffix(file.stem)) {
    // One file per note and layer: a later file with the same note and layer replaces the earlier
    // one, in scan order.
    plan.layered[*note][*layer] = std::move(file);
  } else {
    // Likewise the last unsuffixed file of a note wins.
    plan.unsuffixed.insert_or_assign(*note, std::move(file));
  }
}

file_access::SharedSample decode_one(const ScannedSample& file, std::uint8_t note, const FretDecodeContext& context) {
  auto decoded = context.decode(file, note, context.settings);
  // A failed decode becomes nullptr, which every caller treats as nothing decoded.
  if (!decoded) return nullptr;
  return std::make_shared<const file_access::LoadedSample>(std::move(*decoded));
}

// What the jobs of one folder decoded so far.
struct FolderAccumulator {
  // Note -> per-layer samples of its layered files, filled by single jobs and completed by
  // finalize_layer_slots.
  std::map<std::uint8_t, LayerSlots> layered;
  // Unsuffixed samples, decoded only by layer-1 jobs.
  std::map<std::uint8_t, file_access::SharedSample> unsuffixed;
  // (note, layer) -> decoded round-robin list; an empty list is never stored.
  std::map<std::pair<std::uint8_t, std::uint8_t>, RoundRobinList> round_robins;
};

// Runs `write` on fret layer `index` of the tone when the tone's entry still
// holds it (an unload or a second load may have changed the list meanwhile).
template <class Write>
void write_fret_layer(SampleStoreLock& store_lock, const catalogue::ToneId& tone, std::size_t index, Write&& write) {
  // The lookup and the write happen under one write guard, so the entry cannot change between the
  // check and the write.
  auto store = store_lock.write();
  const auto it = store->fret_layers.find(tone);
  if (it == store->fret_layers.end() || index >= it->second.size()) return;
  write(it->second[index]);
}

void run_single_job(SampleLibrary& library, const catalogue::ToneId& tone, const FretFolderPlan& plan,
                    const FretLoadJob& job, FolderAccumulator& acc, const FretDecodeContext& context) {
  // Samples are gathered first so the decodes run without the lock and the store takes a single
  // write for the whole job.
  std::map<std::uint8_t, file_access::SharedSample> batch;
  for (const auto& [note, files] : plan.layered) {
    // Notes with no file for this layer are skipped; their other layers come from their own jobs.
    if (!files[job.layer]) continue;
    if (auto sample = decode_one(*files[job.layer], note, context)) {
      acc.layered[note][job.layer] = sample;
      batch[note] = std::move(sample);
    }
  }
  if (job.layer == 1) {
    // An unsuffixed file plays only where the folder has no layered file of its note.
    for (const auto& [note, file] : plan.unsuffixed) {
      // plan.layered holds a note when it has any layered file, even one that then fails to
      // decode; such a note gets no unsuffixed sample.
      if (plan.layered.contains(note)) continue;
      if (auto sample = decode_one(file, note, context)) {
        acc.unsuffixed[note] = sample;
        batch[note] = std::move(sample);
      }
    }
  }
  write_fret_layer(library.store(), tone, job.folder, [&](FretLayer& fret) {
    // Unsuffixed samples land only on layer 1 here; finalize_folder later spreads them to all four
    // layers.
    for (auto& [note, sample] : batch) fret.layers[job.layer][note] = std::move(sample);
  });
}

void run_round_robin_job(SampleLibrary& library, const catalogue::ToneId& tone, const FretFolderPlan& plan,
                         const FretLoadJob& job, FolderAccumulator& acc, const FretDecodeContext& context) {
  std::map<std::pair<std::uint8_t, std::uint8_t>, RoundRobinList> batch;
  for (const auto& [key, files] : plan.round_robins) {
    // Each job handles one layer's lists across all notes; other layers wait for their own jobs.
    if (key.second != job.layer) continue;
    RoundRobinList list;
    for (const auto& file : files)
      if (auto sample = decode_one(file, key.first, context)) list.push_back(std::move(sample));
    if (list.empty()) continue;
    acc.round_robins[key] = list;
    batch[key] = std::move(list);
  }
  write_fret_layer(library.store(), tone, job.folder, [&](FretLayer& fret) {
    for (auto& [key, list] : batch) fret.round_robins[key] = std::move(list);
  });
}

void finalize_folder(SampleLibrary& library, const catalogue::ToneId& tone, std::size_t index, FolderAccumulator& acc) {
  FretLayerMaps maps;
  for (auto& [note, slots] : acc.layered) {
    // Missing layers 0..2 borrow from the note's other slots; layer 3 stays empty when it had no
    // file.
    finalize_layer_slots(slots);
    for (std::size_t l = 0; l < slots.size(); ++l)
      if (slots[l]) maps[l][note] = slots[l];
  }
  for (const auto& [note, sample] : acc.unsuffixed) {
    if (acc.layered.contains(note)) continue;
    // An unsuffixed sample plays on every layer of a note that has no layered sample.
    for (auto& map : maps) map[note] = sample;
  }
  // A round robin's first sample stands in only where the layer has no single sample for that
  // note; stored lists are never empty, so front() has an element.
  for (const auto& [key, list] : acc.round_robins) maps[key.second].try_emplace(key.first, list.front());
  write_fret_layer(library.store(), tone, index, [&](FretLayer& fret) {
    // Replaces what the jobs wrote one by one with the finalized maps; the accumulator's round
    // robins are moved out, so it cannot be finalized twice.
    fret.layers = std::move(maps);
    fret.round_robins = std::move(acc.round_robins);
  });
}

// The articulation sets of an instrument with fret-layer folders; none when
// the tone stopped being wanted on the way.
std::optional<FretArticulations> load_articulations_of_frets(SampleLibrary& library, const catalogue::ToneId& tone,
                                                             const fs::path& folder, const FretDecodeContext& context) {
  FretArticulations sets;
  // Muted strings are keyed by the fret-layer folder's number; folders with none are left out.
  for (const auto& [dir, number] : fret_layer_folders(folder)) {
    auto strings = load_muted_string_set(dir, context);
    if (!strings.empty()) sets.muted_strings[number] = std::move(strings);
  }
  sets.slap_mute = load_slap_mute_set(folder, context);
  // Checked between the two halves of the articulation loads and again at the end; a tone dropped
  // meanwhile yields nullopt and its decoded sets are discarded.
  if (!library.active_tone_slots().wants(tone)) return std::nullopt;
  sets.palm_mutes = load_palm_mute_set(folder, context);
  sets.harmonics = load_harmonic_set(folder, context);
  sets.ghost = load_articulation_folder_set(folder, "ghost", context);
  sets.stac = load_articulation_folder_set(folder, "stac", context);
  if (!library.active_tone_slots().wants(tone)) return std::nullopt;
  return sets;
}

// An instrument without fret-layer folders: its own folder's sets, stored with
// the settling empty entry under one write lock.
void settle_without_fret_layers(SampleLibrary& library, const catalogue::ToneId& tone, const fs::path& folder,
                                const FretDecodeContext& context) {
  FretArticulations sets;
  auto strings = load_muted_string_set(folder, context);
  // Number 0 stands for the instrument folder itself.
  if (!strings.empty()) sets.muted_strings[0] = std::move(strings);
  sets.slap_mute = load_slap_mute_set(folder, context);
  sets.palm_mutes = load_palm_mute_set(folder, context);
  sets.harmonics = load_harmonic_set(folder, context);
  sets.ghost = load_articulation_folder_set(folder, "ghost", context);
  sets.stac = load_articulation_folder_set(folder, "stac", context);
  // The emptied entry and the sets go in under one guard, so no reader sees the entry without its
  // sets.
  auto store = library.store().write();
  // operator[] creates the entry when missing and clear empties it; an existing entry makes
  // warm_tone_fret_layers return early for this tone.
  store->fret_layers[tone].clear();
  put_fret_articulations(*store, tone, std::move(sets));
}

bool folder_exists(const fs::path& folder) {
  return !std::holds_alternative<file_access::vfs::VfsMissing>(file_access::vfs::vfs_resolve(folder));
}

}  // namespace

std::vector<std::pair<fs::path, std::uint16_t>> fret_layer_folders(const fs::path& folder) {
  std::vector<std::pair<fs::path, std::uint16_t>> out;
  auto listing = file_access::vfs::vfs_read_dir(folder);
  // An unreadable folder gives no fret folders, which load_fret_layers reports as NoFretFolders.
  if (!listing) return out;
  std::vector<file_access::vfs::VfsDirEntry> entries = std::move(*listing);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path.filename() < b.path.filename(); });
  for (const auto& entry : entries) {
    // Symlinked directories are never fret folders, and neither is a name that does not parse as a
    // 16-bit number.
    if (!entry.is_dir || entry.is_symlink) continue;
    if (const auto number = file_access::parse_digits_u16(entry.path.filename().string()))
      out.emplace_back(entry.path, *number);
  }
  // Stable after the filename sort, so folders with the same number keep filename order. The
  // position in this vector, not the number, is what FretLoadJob::folder and the tone's fret-layer
  // indices refer to.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

FretFolderPlan plan_fret_folder(const fs::path& folder, std::uint16_t number) {
  FretFolderPlan plan;
  plan.folder = folder;
  plan.number = number;
  for (auto& file : catalogue::scan_instrument_samples(folder).entries) add_to_plan(plan, std::move(file));
  for (auto& [key, files] : plan.round_robins) {
    std::stable_sort(files.begin(), files.end(),
                     [](const ScannedSample& a, const ScannedSample& b) { return a.stem < b.stem; });
    // Each list here has at least one file.
    if (!files.empty()) plan.has_round_robins[key.second] = true;
  }
  for (const auto& [note, files] : plan.layered)
    for (std::size_t l = 0; l < files.size(); ++l)
      if (files[l]) plan.has_files[l] = true;
  // Unsuffixed files are decoded by layer-1 jobs, so they count as files of layer 1.
  if (!plan.unsuffixed.empty()) plan.has_files[1] = true;
  return plan;
}

std::vector<FretLoadJob> fret_load_jobs(const std::vector<FretFolderPlan>& plans) {
  static constexpr std::uint8_t kLayerOrder[] = {1, 0, 2, 3};
  std::vector<FretLoadJob> jobs;
  for (const bool first_pass : {true, false}) {
    for (const std::uint8_t layer : kLayerOrder) {
      for (const bool round_robin : {false, true}) {
        for (std::size_t f = 0; f < plans.size(); ++f) {
          // Example: folders numbered 2, 5 and 9 give every job of 2 and 5 first, layer by layer
          // in kLayerOrder, single files before round robins and folders in index order, then the
          // jobs of 9. Each folder belongs to one pass, so it gets at most eight jobs.
          if ((plans[f].number < kFirstPassBelow) != first_pass) continue;
          const bool has = round_robin ? plans[f].has_round_robins[layer] : plans[f].has_files[layer];
          if (has) jobs.push_back(FretLoadJob{f, layer, round_robin});
        }
      }
    }
  }
  return jobs;
}

void finalize_layer_slots(LayerSlots& slots) {
  // Only slots 0..2 are filled, as kBorrowOrder has no row for layer 3. Slots filled earlier are
  // lent on: with only layer 3 present, slot 0 takes it, slot 1 takes slot 0's copy and slot 2
  // takes slot 1's, so all four hold the layer-3 sample.
  for (std::size_t missing = 0; missing < kBorrowOrder.size(); ++missing) {
    if (slots[missing]) continue;
    for (const std::uint8_t from : kBorrowOrder[missing]) {
      if (slots[from]) {
        slots[missing] = slots[from];
        break;
      }
    }
  }
}

void remove_fret_layers(SampleStoreLock& store_lock, const catalogue::ToneId& tone) {
  // All seven entries go under one write guard, so no reader sees the tone with only some of them
  // removed.
  auto store = store_lock.write();
  store->fret_layers.erase(tone);
  store->muted_string_sets.erase(tone);
  store->slap_mute_set.erase(tone);
  store->palm_mute_sets.erase(tone);
  store->harmonic_sets.erase(tone);
  store->ghost_sets.erase(tone);
  store->stac_sets.erase(tone);
}

FretLoadOutcome load_fret_layers(SampleLibrary& library, const catalogue::ToneId& tone, const fs::path& folder,
                                 const FretDecodeContext& context) {
  // A library that is stopping wants nothing more: its owner waits for this.
  const auto wanted = [&] { return !library.workers_stopping() && library.active_tone_slots().wants(tone); };
  // Checked before any folder is read.
  if (!wanted()) return FretLoadOutcome::NotWanted;
  const auto folders = fret_layer_folders(folder);
  if (folders.empty()) return FretLoadOutcome::NoFretFolders;

  std::vector<FretFolderPlan> plans;
  for (const auto& [dir, number] : folders) plans.push_back(plan_fret_folder(dir, number));
  const auto jobs = fret_load_jobs(plans);
  // jobs.size() marks a folder with no jobs; such a folder is never finalized and keeps its empty
  // FretLayer.
  std::vector<std::size_t> last_job(plans.size(), jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) last_job[jobs[j].folder] = j;

  {
    std::vector<FretLayer> empty(plans.size());
    for (std::size_t f = 0; f < plans.size(); ++f) empty[f].folder_number = plans[f].number;
    // One empty layer per folder gives write_fret_layer its indices and replaces any earlier entry
    // of the tone; from here on the entry exists, so a warm-up of this tone started now returns
    // early.
    library.store().write()->fret_layers[tone] = std::move(empty);
  }

  std::vector<FolderAccumulator> accumulators(plans.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    // Checked before each job, so an unwanted tone costs at most the job already in progress.
    if (!wanted()) {
      remove_fret_layers(library.store(), tone);
      return FretLoadOutcome::NotWanted;
    }
    const FretLoadJob& job = jobs[j];
    if (job.round_robin) {
      run_round_robin_job(library, tone, plans[job.folder], job, accumulators[job.folder], context);
    } else {
      run_single_job(library, tone, plans[job.folder], job, accumulators[job.folder], context);
    }
    // Finalizing right after a folder's last job means every first-pass folder is complete before
    // the second pass begins.
    if (last_job[job.folder] == j) finalize_folder(library, tone, job.folder, accumulators[job.folder]);
  }
  if (!wanted()) {
    remove_fret_layers(library.store(), tone);
    return FretLoadOutcome::NotWanted;
  }

  auto sets = load_articulations_of_frets(library, tone, folder, context);
  if (!sets) {
    remove_fret_layers(library.store(), tone);
    return FretLoadOutcome::NotWanted;
  }
  // The sets are installed only while the tone's entry still exists; if it was removed after the
  // last check, they are dropped.
  install_fret_articulations(library.store(), tone, std::move(*sets));
  return FretLoadOutcome::Finished;
}

void warm_tone_fret_layers(SampleLibrary& library, const catalogue::ToneId& tone, const FretDecoder& decode) {
  // Any entry, even an empty or partly loaded one, counts as done.
  if (library.store().read()->fret_layers.contains(tone)) return;
  const RamContext ram = library.ram_context();
  const RamPlan plan = log_ram_estimate(library.store(), ram, tone);
  // When request_ram_confirmation returns true, nothing is loaded and no entry is stored, so a
  // later warm-up asks again.
  if (request_ram_confirmation(library.store(), ram, tone, plan, false)) return;

  // The plan's settings travel with every decode of this load; other threads keep theirs.
  const FretDecodeContext context{decode, decode_settings_for(plan)};
  // Stays NoFretFolders when the folder path is unknown or missing and on the settle path; each of
  // these ends with an entry below.
  FretLoadOutcome outcome = FretLoadOutcome::NoFretFolders;
  const auto folder = catalogue::instrument_folder_path(library.audio_root(), tone);
  if (folder && folder_exists(*folder)) {
    if (catalogue::has_numeric_layer_folders(*folder)) {
      outcome = load_fret_layers(library, tone, *folder, context);
    } else {
      settle_without_fret_layers(library, tone, *folder, context);
    }
  }
  // A load abandoned for another instrument settles nothing: the next warm-up
  // of this tone must load it again.
  if (outcome == FretLoadOutcome::NotWanted) return;
  // try_emplace leaves an entry made by a load or settle untouched and otherwise stores an empty
  // one, so a tone with no folder is not tried again.
  library.store().write()->fret_layers.try_emplace(tone);
}

void SampleLibrary::ensure_fret_layers(const catalogue::ToneId& tone) {
  // Every warm-up through this method decodes with decode_and_attach.
  warm_tone_fret_layers(*this, tone, default_fret_decoder());
}

}  // namespace quiravo::sample_store
