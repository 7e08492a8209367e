/*
 * Builds instrument records from the instrument.json sidecars of listed folders under a library
 * root. build_registry_from_disk reads and parses each sidecar and turns it into a record with
 * make_instrument_record. That step copies the behavior fields, picks the instrument type and
 * derives the release tail and reverb from the reverb or release_reverb entries and the category.
 * When the sidecar does not say whether to suppress the release on chord change, the folder's
 * samples are inspected, and mixed release_point coverage turns it on.
 */
#include "catalogue/registry_build.h"

#include <algorithm>

#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "file_access/name_text.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/sidecar_edit.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRegistryBuildTarget = "quiravo::sample_loader::discovery";

// Compares after trimming and ignores ASCII case; an empty word matches blank text.
bool word_is(std::string_view text, std::string_view word) {
  return unicode::equals_ignore_ascii_case(unicode::trim(text), word);
}

template <class... Words>
bool word_in(std::string_view text, Words... words) {
  return (word_is(text, words) || ...);
}

// Over 1.5 s is Long, over 0.7 s Medium, otherwise Short: 1.0 s gives Medium, and exactly 0.7 s
// gives Short.
ReleaseTailSize size_from_seconds(float seconds) {
  if (seconds > 1.5f) return ReleaseTailSize::Long;
  if (seconds > 0.7f) return ReleaseTailSize::Medium;
  return ReleaseTailSize::Short;
}

// A tail length in seconds: off at zero or below, else its size class.
DerivedReverb tail_from_seconds(float seconds) {
  DerivedReverb out;
  out.release_tail_on = seconds > 0.0f;
  if (out.release_tail_on) out.release_tail_size = size_from_seconds(seconds);
  return out;
}

DerivedReverb tail_off() {
  DerivedReverb out;
  out.release_tail_on = false;
  return out;
}

DerivedReverb tail_on(ReleaseTailSize size) {
  DerivedReverb out;
  out.release_tail_size = size;
  return out;
}

DerivedReverb release_only(const ReverbSetting& r) {
  // A decay length wins over the size word; with neither, the tail is Short.
  if (r.decay_secs) return tail_from_seconds(*r.decay_secs);
  if (!r.size) return tail_on(ReleaseTailSize::Short);
  const std::string_view size = *r.size;
  // A blank size word turns the tail off, while an absent size gives Short.
  if (word_in(size, "none", "off", "")) return tail_off();
  if (word_in(size, "med", "medium")) return tail_on(ReleaseTailSize::Medium);
  if (word_in(size, "long", "large")) return tail_on(ReleaseTailSize::Long);
  return tail_on(ReleaseTailSize::Short);
}

DerivedReverb melody_reverb(const ReverbSetting& r) {
  // The melody reverb takes the place of the release tail, which is turned off.
  DerivedReverb out = tail_off();
  InstrumentReverb reverb;
  // Decay defaults to 1.8 s with a floor of 0.05 s, and wet defaults to 0.25 within 0 to 4.
  // Damping is one minus brightness, so the default brightness of 0.42 gives a damping of 0.58.
  reverb.decay_secs = r.decay_secs ? std::max(*r.decay_secs, 0.05f) : 1.8f;
  reverb.wet = std::clamp(r.wet.value_or(0.25f), 0.0f, 4.0f);
  reverb.damping = 1.0f - std::clamp(r.brightness.value_or(0.42f), 0.0f, 1.0f);
  out.reverb = reverb;
  return out;
}

DerivedReverb from_release_reverb(const ReleaseReverbSetting& rr) {
  if (const float* seconds = std::get_if<float>(&rr)) return tail_from_seconds(*seconds);
  const std::string_view word = std::get<std::string>(rr);
  if (word_in(word, "off", "none", "")) return tail_off();
  if (word_in(word, "med", "medium")) return tail_on(ReleaseTailSize::Medium);
  // Unlike release_only, "large" is not a long tail here and falls through to Short.
  if (word_is(word, "long")) return tail_on(ReleaseTailSize::Long);
  return tail_on(ReleaseTailSize::Short);
}

// root / relative without the trailing separator an empty relative path adds.
fs::path join_below(const fs::path& root, const fs::path& relative) {
  return relative.empty() ? root : root / relative;
}

void copy_behavior(const SidecarBehavior& b, InstrumentRecord& r) {
  r.slide_style = b.slide_style;
  r.gain1 = b.gain1, r.gain2 = b.gain2, r.gain3 = b.gain3, r.gain4 = b.gain4;
  r.pan1 = b.pan1, r.pan2 = b.pan2, r.pan3 = b.pan3, r.pan4 = b.pan4;
  r.min_hold_ms_low = b.min_hold_ms_low;
  r.min_hold_ms_high = b.min_hold_ms_high;
  r.bend_range_semis = b.bend_range_semis;
  r.gain = b.gain;
  r.release_gain = b.release_gain;
  r.mute_gain = b.mute_gain;
  r.brightness = b.brightness;
  r.vary_tune_cents = b.vary_tune_cents;
  r.piano_family = b.piano_family;
  r.tail_not_smooth = b.tail_not_smooth;
  r.supports_pedal_down = b.supports_pedal_down;
  r.uses_phrase_start_dyn1 = b.uses_phrase_start_dyn1;
  r.dyn1_staccato = b.dyn1_staccato;
  r.sustain_common_tones_on_chord_change = b.sustain_common_tones_on_chord_change;
  r.extend_loops = b.extend_loops;
  r.swell = b.swell;
  r.hammer_ons = b.hammer_ons;
  // MPE values are copied only when the sidecar has an mpe section; otherwise the record's own
  // values stay.
  if (b.mpe) {
    r.glide = b.mpe->glide, r.slide = b.mpe->slide, r.press = b.mpe->press, r.lift = b.mpe->lift;
    r.press_db = b.mpe->press_db;
  }
}

}  // namespace

DerivedReverb derive_reverb(const SidecarBehavior& behavior, std::string_view category) {
  DerivedReverb fallback;
  // Without reverb settings, "synth" categories get no release tail and every other category gets
  // one.
  fallback.release_tail_on = !category.starts_with("synth");
  if (const auto& r = behavior.reverb) {
    // A missing mode becomes empty text, which matches none of the words below and gives the
    // fallback.
    const std::string_view mode = r->mode ? std::string_view(*r->mode) : std::string_view();
    if (word_in(mode, "none", "off")) return tail_off();
    // A "normal" reverb applies only to the melody category; anywhere else it turns the tail off.
    if (word_is(mode, "normal")) return category == "melody" ? melody_reverb(*r) : tail_off();
    if (word_is(mode, "releaseOnly")) return release_only(*r);
    return fallback;
  }
  // release_reverb is read only when there is no reverb section.
  if (behavior.release_reverb) return from_release_reverb(*behavior.release_reverb);
  return fallback;
}

bool has_patchy_release_coverage(const fs::path& folder) {
  const SamplesSidecarPtr sidecar = load_folder_sidecars(folder);
  // Folders marked to be skipped never suppress.
  if (sidecar->skip_folder) return false;
  auto entries = file_access::vfs::vfs_read_dir(folder);
  if (!entries) return false;
  std::size_t covered = 0;
  std::size_t uncovered = 0;
  for (const file_access::vfs::VfsDirEntry& entry : *entries) {
    const std::string name = entry.path.filename().native();
    // Only audio files count, and release samples (names containing "_rel") are left out.
    if (!entry.is_file || !is_audio_file(entry.path) || name.find("_rel") != std::string::npos) continue;
    const SampleMeta* meta = lookup_sample_meta(*sidecar, name);
    ++(meta != nullptr && meta->release_point ? covered : uncovered);
  }
  // Patchy means some but not all: 3 covered and 2 uncovered gives true, while 5 and 0, or 0 and
  // 5, give false.
  if (covered == 0 || uncovered == 0) return false;
  log::info(kRegistryBuildTarget, "[instrument-load] {}: auto-suppressing chord-change release (patchy release_point coverage)",
            folder.string());
  return true;
}

InstrumentRecord make_instrument_record(const fs::path& root, const fs::path& relative, const SidecarFile& sidecar,
                                        bool full_paths) {
  InstrumentRecord record;
  record.category = category_of_folder(relative);
  // A type word in the sidecar wins; otherwise the type comes from the category and the folder.
  const InstrumentType named = sidecar.type ? instrument_type_from_word(*sidecar.type) : InstrumentType::None;
  record.instrument_type =
      named != InstrumentType::None ? named : instrument_type_for_folder(record.category, relative);
  copy_behavior(sidecar.behavior, record);
  const DerivedReverb derived = derive_reverb(sidecar.behavior, record.category);
  record.release_tail_on = derived.release_tail_on;
  record.release_tail_size = derived.release_tail_size;
  record.reverb = derived.reverb;
  // An explicit sidecar setting wins, and only without one is the folder's sample coverage
  // checked.
  record.suppress_release_on_chord_change = sidecar.behavior.suppress_release_on_chord_change
                                                ? *sidecar.behavior.suppress_release_on_chord_change
                                                : has_patchy_release_coverage(join_below(root, relative));
  // full_paths chooses the root-joined folder over the path relative to root.
  record.folder = full_paths ? join_below(root, relative) : relative;
  record.layer_split_partner = sidecar.behavior.layer_split_partner
                                   ? tone_from_id(*sidecar.behavior.layer_split_partner)
                                   : ToneId::none();
  return record;
}

RecordMap build_registry_from_disk(const fs::path& root, const std::vector<fs::path>& folders, bool full_paths) {
  RecordMap records;
  // Folders are taken in the given order, so when two sidecars name the same core tone the later
  // folder's record wins.
  for (const fs::path& relative : folders) {
    const fs::path file = root / relative / "instrument.json";
    auto text = read_file(file);
    // Folders without a readable instrument.json are skipped without a log, while parse failures
    // are logged and skipped.
    if (!text) continue;
    auto sidecar = parse_sidecar_file(*text);
    if (!sidecar) {
      log::warn(kRegistryBuildTarget, "[discovery] bad instrument.json at {}: {}", file.string(), sidecar.error().message);
      continue;
    }
    // Erase first so the stored key is this folder's own id, too.
    const ToneId tone = tone_from_id(sidecar->core_tone);
    records.erase(tone);
    records.emplace(tone, make_instrument_record(root, relative, *sidecar, full_paths));
  }
  return records;
}

}  // namespace quiravo::catalogue
