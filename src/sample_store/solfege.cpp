/*
 * Loads the solfège voice set from the "solfege" folder under the audio root into the sample
 * store, and unloads it again. Each key/register folder and each AH register folder is listed;
 * audio files whose stem gives a note are decoded at 16 bit, and each sample is filed into every
 * layer of its set. Decoding runs without the store lock. The write lock is taken only to swap the
 * finished sets in, and only while solfege_enabled is still set, so a switch-off during the load
 * wins. Switching off swaps the sets out under the write lock, so they are freed after it is
 * released.
 */
#include "sample_store/solfege.h"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "common/duration_text.h"
#include "common/log.h"
#include "common/unicode.h"
#include "sample_store/decode_pool.h"
#include "catalogue/folder_vocabulary.h"
#include "sample_store/sample_library.h"
#include "file_access/sample_stems.h"
#include "sample_store/store_memory.h"
#include "file_access/vfs.h"

namespace quiravo::sample_store {
namespace {

constexpr const char* kSolfegeTarget = "quiravo::sample_loader::loading";
constexpr const char* kScanTarget = "quiravo::sample_loader::scan";
constexpr const char* kCommandTarget = "quiravo::commands::instrument";
// Array slot k of the syllable sets is filled from kKeyFolders[k], and slot r from
// kRegisterFolders[r].
constexpr std::array<const char*, kSolfegeKeySets> kKeyFolders{"C", "E", "Gs"};
constexpr std::array<const char*, kSolfegeRegisters> kRegisterFolders{"hi", "lo"};
constexpr double kMiB = 1048576.0;

struct SolfegeFile {
  std::filesystem::path path;
  std::uint8_t note = 0;
  SolfegeAlteration alteration = SolfegeAlteration::Plain;
};

// The counting files of one register folder in name order, or the listing's error.
Result<std::vector<SolfegeFile>> list_register_folder(const std::filesystem::path& folder) {
  auto listing = file_access::vfs::vfs_read_dir(folder);
  if (!listing) return Error("read_dir " + folder.string());
  std::vector<SolfegeFile> files;
  for (const auto& entry : *listing) {
    // Directories, non-audio files and stems without a note are skipped silently; only a failed
    // listing is an error.
    if (entry.is_dir || !catalogue::is_audio_file(entry.path)) continue;
    const std::string stem = entry.path.stem().string();
    const auto note = solfege_note_from_stem(stem);
    if (!note) continue;
    files.push_back({entry.path, *note, solfege_alteration_from_stem(stem)});
  }
  return files;
}

// The decoded sample of a file, or none after a warning.
file_access::SharedSample decode_solfege_file(const SolfegeFile& file, const char* failure_format) {
  auto decoded = load_sample_job(file.path, std::nullopt, file.note);
  if (!decoded) {
    log::warn(kScanTarget, fmt::runtime(failure_format), file.path.string(), decoded.error().full_text());
    return nullptr;
  }
  return std::make_shared<const file_access::LoadedSample>(std::move(decoded).value());
}

SolfegeSyllableSet load_syllable_folder(const std::filesystem::path& folder, const char* key, const char* reg) {
  SolfegeSyllableSet set;
  auto files = list_register_folder(folder);
  if (!files) {
    log::warn(kSolfegeTarget, "Failed to load solfege/{}/{}: {}", key, reg, files.error().message);
    return set;
  }
  for (const auto& file : *files) {
    auto sample = decode_solfege_file(file, "Failed to load solfege sample {}: {}");
    if (!sample) continue;
    // One decoded sample is shared by every layer under the key (note, alteration), so all layers
    // answer alike. A later file with the same key replaces an earlier one.
    for (auto& layer : set) layer[{file.note, file.alteration}] = sample;
  }
  return set;
}

SolfegeAhSet load_ah_folder(const std::filesystem::path& folder, const char* reg) {
  SolfegeAhSet set;
  auto files = list_register_folder(folder);
  if (!files) {
    log::warn(kSolfegeTarget, "Failed to load solfege/AH/{}: {}", reg, files.error().message);
    return set;
  }
  for (const auto& file : *files) {
    auto sample = decode_solfege_file(file, "Failed to load solfege AH sample {}: {}");
    if (!sample) continue;
    // Keyed by note only, so two files with the same note but different alterations leave only the
    // later one.
    for (auto& layer : set) layer[file.note] = sample;
  }
  return set;
}

template <class Set>
std::size_t layer_entries(const Set& set) {
  std::size_t n = 0;
  for (const auto& layer : set) n += layer.size();
  return n;
}

}  // namespace

// A stem that is not valid UTF-8 gives no note before stem_note sees it.
std::optional<std::uint8_t> solfege_note_from_stem(std::string_view stem) {
  if (!unicode::is_valid_utf8(stem)) return std::nullopt;
  return file_access::stem_note(stem);
}

SolfegeAlteration solfege_alteration_from_stem(std::string_view stem) {
  // Only the text after the last underscore is matched, and case matters. "04_Fi" and "Fi" are
  // Raised, while "04_fi" is Plain.
  const auto underscore = stem.rfind('_');
  const std::string_view syllable = underscore == std::string_view::npos ? stem : stem.substr(underscore + 1);
  for (const std::string_view raised : {"Di", "Ri", "Fi", "Si"}) {
    if (syllable == raised) return SolfegeAlteration::Raised;
  }
  for (const std::string_view lowered : {"Ra", "Me", "Se", "Le"}) {
    if (syllable == lowered) return SolfegeAlteration::Lowered;
  }
  return SolfegeAlteration::Plain;
}

void load_solfege_set(SampleStoreLock& store, const std::filesystem::path& audio_root) {
  {
    auto view = store.read();
    const auto status = view->preload_status.find(kSolfegeTone);
    // Skipped only when solfège is on and its status is already complete. Any other state reloads
    // every folder.
    if (view->solfege_enabled && status != view->preload_status.end() && status->second.is_complete()) return;
  }
  const auto started = std::chrono::steady_clock::now();
  file_access::DecodeSettings settings = thread_decode_settings();
  // Only store_16bit changes; the other decode settings stay those of the current thread.
  settings.store_16bit = true;
  const ScopedDecodeSettings sixteen_bit(std::move(settings));

  const std::filesystem::path root = audio_root / "solfege";
  SolfegeSyllableSets syllables;
  for (std::size_t k = 0; k < kSolfegeKeySets; ++k) {
    for (std::size_t r = 0; r < kSolfegeRegisters; ++r) {
      syllables[k][r] = load_syllable_folder(root / kKeyFolders[k] / kRegisterFolders[r], kKeyFolders[k],
                                             kRegisterFolders[r]);
    }
  }
  SolfegeAhSets ah;
  for (std::size_t r = 0; r < kSolfegeRegisters; ++r) {
    ah[r] = load_ah_folder(root / "AH" / kRegisterFolders[r], kRegisterFolders[r]);
  }

  std::size_t syllable_entries = 0;
  for (const auto& key_set : syllables)
    for (const auto& set : key_set) syllable_entries += layer_entries(set);
  std::size_t ah_entries = 0;
  for (const auto& set : ah) ah_entries += layer_entries(set);

  std::uint64_t bytes = 0;
  bool installed = false;
  {
    auto view = store.write();
    // A switch-off during the load wins; the new sets are then freed outside the lock.
    if (view->solfege_enabled) {
      std::swap(view->solfege_syllable_sets, syllables);
      std::swap(view->solfege_ah_sets, ah);
      view->preload_status[kSolfegeTone] = PreloadStatus::complete();
      // Measured after the swap, so it covers the sets just installed.
      bytes = solfege_sample_bytes(*view);
      installed = true;
    }
  }
  if (!installed) {
    log::info(kSolfegeTarget, "[solfege] load finished after solfege was switched off — dropped");
    return;
  }
  log::info(kSolfegeTarget, "[solfege] loaded {} syllable + {} AH layer entries (16-bit, {:.1f} MB) in {}",
            syllable_entries, ah_entries, static_cast<double>(bytes) / kMiB,
            duration_text(std::chrono::steady_clock::now() - started));
}

void switch_solfege_off(SampleStoreLock& store) {
  std::uint64_t bytes = 0;
  SolfegeSyllableSets syllables;
  SolfegeAhSets ah;
  {
    auto view = store.write();
    // Nothing to do when the flag is off and no status remains. Otherwise the flag is cleared
    // here, so a load still running drops its sets at install.
    if (!view->solfege_enabled && !view->preload_status.contains(kSolfegeTone)) return;
    view->solfege_enabled = false;
    view->preload_status.erase(kSolfegeTone);
    // Measured before the swap, while the store still holds the sets being let go.
    bytes = solfege_sample_bytes(*view);
    // Swapped out so the samples are let go of after the lock is released.
    std::swap(syllables, view->solfege_syllable_sets);
    std::swap(ah, view->solfege_ah_sets);
  }
  log::info(kSolfegeTarget, "[solfege] switched off — unloaded ({:.1f} MB freed)", static_cast<double>(bytes) / kMiB);
}

void set_solfege_enabled(SampleLibrary* library, bool on) {
  log::info(kCommandTarget, "[CORE] set_solfege_enabled: {}", on);
  // A null library only logs. Turning on only requests a load, while switching off runs
  // synchronously on the caller's thread.
  if (library == nullptr) return;
  if (on)
    library->request_solfege_load();
  else
    switch_solfege_off(library->store());
}

}  // namespace quiravo::sample_store
