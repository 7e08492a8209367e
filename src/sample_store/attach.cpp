/*
 * Works out how a decoded sample plays: sidecar positions are converted from the file's rate to
 * the current rate, the end trim cuts the frames, and the level envelope and hammer-on start are
 * computed for every sample. Loop, crossfade, loop extension and release point come only from a
 * samples.json entry. Gain comes only when the sample has a folder and a sidecar. attach_loop must
 * run before attach_release, because the release check reads the loop it set. Gain and pan combine
 * the matching registry record's per-layer values with the entry's note correction. Bad values are
 * logged and dropped, so the stage returns data in every case.
 */
#include "sample_store/attach.h"

#include "common/log.h"
#include "common/saturating.h"
#include "file_access/attach_utils.h"
#include "file_access/name_text.h"
#include "file_access/sample_suffix.h"
#include "catalogue/sidecar_edit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quiravo::sample_store {
namespace {

namespace fs = std::filesystem;
// Log target shared by every warning and info line of this stage.
constexpr std::string_view kTarget = "quiravo::sample_loader::attach";

// Per-sample gain corrections are limited to ±36 dB.
constexpr float kMaxGainDb = 36.0f;

// Absent positions stay absent; present ones go through convert_position.
std::optional<std::uint32_t> convert(std::optional<std::uint32_t> v, std::uint32_t file_rate, std::uint32_t rate) {
  if (!v) return std::nullopt;
  return convert_position(*v, file_rate, rate);
}

// Absent or non-finite values give unity gain. Otherwise the value is clamped to ±36 dB and turned
// into a linear factor: -6 dB gives about 0.501, and 40 dB is clamped to 36 and gives about 63.1.
float db_factor(std::optional<float> db) {
  if (!db || !std::isfinite(*db)) return 1.0f;
  return std::pow(10.0f, std::clamp(*db, -kMaxGainDb, kMaxGainDb) / 20.0f);
}

// Sign classes of the zero-crossing search: NaN counts as positive.
bool positive(float v) { return !(v <= 0.0f); }

// The components of a path: its root (if any) and its names.
std::vector<std::string> components(const fs::path& path) {
  // Iterating an fs::path yields the root name, the root directory and each file name, so
  // "/lib/gtr" gives {"/", "lib", "gtr"}.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& s = part.native();
    // Empty elements (from a trailing slash) and "." are dropped, so "a/./b/" compares equal to
    // "a/b".
    if (!s.empty() && s != ".") out.push_back(s);
  }
  return out;
}

// Compares from the back: whole {"/", "lib", "gtr", "1"} ends with tail {"gtr", "1"}. An empty
// tail matches anything, which is why callers skip records without a folder.
bool ends_with_components(const std::vector<std::string>& whole, const std::vector<std::string>& tail) {
  if (tail.size() > whole.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), whole.rbegin());
}

void attach_loop(const catalogue::SampleMeta& entry, std::uint32_t file_rate, std::uint32_t rate, std::size_t length,
                 const std::string& stem, AttachedData& out) {
  // A loop needs both ends; one end alone is ignored without a log line.
  if (!entry.loop_start || !entry.loop_end) return;
  const std::uint32_t start = convert_position(*entry.loop_start, file_rate, rate);
  const std::uint32_t end = convert_position(*entry.loop_end, file_rate, rate);
  // Checked after rate conversion against the length after the end trim, so an entry written for
  // the untrimmed file can fall out of range here.
  if (!(start < end && end <= length)) {
    log::warn(kTarget, "Loop bounds out of range for {} (start={}, end={}, len={}); ignoring", stem, start, end,
              length);
    return;
  }
  out.loop = std::pair{start, end};
  log::info(kTarget, "[loops] attach {} -> ({}, {}) len={}", stem, start, end, length);

  if (entry.loop_crossfade) {
    const std::uint32_t requested = convert_position(*entry.loop_crossfade, file_rate, rate);
    // end <= length holds here, so the subtraction cannot wrap. The crossfade reads frames after
    // the loop end and keeps 4 frames spare. For example, length 1000, end 990 and requested 100
    // give room 6 and a crossfade of 6. A loop ending at the last frame gets none.
    const std::size_t tail = length - end;
    const std::size_t room = tail > 4 ? tail - 4 : 0;
    const auto crossfade =
        static_cast<std::uint32_t>(std::min<std::size_t>({requested, std::size_t{end - start}, room}));
    if (crossfade > 0) {
      out.loop_crossfade = crossfade;
      out.equal_power_crossfade = entry.loop_crossfade_equal_power;
      log::info(kTarget, "[loops] {} crossfade={} (requested {}, {})", stem, crossfade, requested,
                out.equal_power_crossfade ? "equal_power" : "linear");
    }
  }

  // The extension is only considered once a valid loop is set.
  if (!entry.loop_decay_db) return;
  const float decay = *entry.loop_decay_db;
  // Zero, positive and NaN decay would keep the loop from dying away, so only a finite negative
  // decay is accepted.
  if (!std::isfinite(decay) || !(decay < 0.0f)) {
    log::warn(kTarget, "[extend] {} has a non-decaying loop_decay_db ({}); ignoring", stem, decay);
    return;
  }
  file_access::LoopExtension ext;
  ext.decay_db = decay;
  const float lpf = entry.loop_lpf_hz.value_or(0.0f);
  // 0 stands for no filter; negative or non-finite cutoffs become 0.
  ext.lpf_hz = std::isfinite(lpf) && lpf > 0.0f ? lpf : 0.0f;
  if (entry.loop_dips) {
    for (const auto& [a, b] : *entry.loop_dips) {
      // At most kMaxDips dips are kept. An invalid pair is skipped without using a slot.
      if (ext.dip_count == file_access::LoopExtension::kMaxDips) break;
      if (std::isfinite(a) && std::isfinite(b) && a > 0.0f && b > 0.0f) ext.dips[ext.dip_count++] = {a, b};
    }
  }
  const std::string filter = ext.lpf_hz > 0.0f ? fmt::format("lpf {:.0f} Hz", ext.lpf_hz) : "lpf none";
  if (ext.dip_count > 0)
    log::info(kTarget, "[extend] {} decay={:.2f} dB/pass {} dips {}", stem, decay, filter, ext.dip_count);
  else
    log::info(kTarget, "[extend] {} decay={:.2f} dB/pass {}", stem, decay, filter);
  out.loop_extension = ext;
}

void attach_release(const catalogue::SampleMeta& entry, const catalogue::SamplesSidecar& sidecar, std::uint32_t file_rate,
                    std::uint32_t rate, std::size_t length, const std::string& stem, AttachedData& out) {
  // skip_folder disables release points for the whole folder.
  if (sidecar.skip_folder || !entry.release_point) return;
  std::uint32_t rp = convert_position(*entry.release_point, file_rate, rate);
  if (rp >= length) {
    log::warn(kTarget, "Release point out of range for {} (rp={}, len={}); ignoring", stem, rp, length);
    return;
  }
  // A release inside the loop is moved to the loop end, so the release plays from after the looped
  // region.
  if (out.loop && out.loop->first <= rp && rp < out.loop->second) {
    log::warn(kTarget, "Release point {} for {} was inside loop [{}, {}); clamping to loop_end", rp, stem,
              out.loop->first, out.loop->second);
    rp = out.loop->second;
  }
  // A release needs 50 ms of sample after it.
  if (std::uint64_t{rp} + rate / 20 >= length) return;
  // Only reached when at least 50 ms (rate / 20 frames) follow the point, with the 64-bit sum used
  // in that check.
  out.release_point = rp;
  out.release_fade = sidecar.fade;
}

// A dynamic-layer suffix takes precedence; otherwise the first value of a round-robin suffix is
// used as the layer. The result indexes the record's four gain and pan slots.
std::optional<std::uint8_t> sample_layer(const std::string& stem) {
  if (auto layer = file_access::parse_dyn_layer_suffix(stem)) return layer;
  if (auto rr = file_access::parse_round_robin_suffix(stem)) return rr->first;
  return std::nullopt;
}

std::optional<catalogue::InstrumentRecord> record_for_sample_folder(const catalogue::InstrumentRegistry& registry, const fs::path& folder) {
  // Before the registry is built no record is returned, so gain and pan stay neutral.
  if (!registry.is_built()) return std::nullopt;
  if (auto record = instrument_record_for_path(registry, folder)) return record;
  // Samples in numbered layer folders belong to the instrument folder above.
  const std::string name = folder.filename().native();
  // A folder named only by digits, e.g. ".../Guitar/2", is looked up as its parent ".../Guitar".
  if (unicode::is_valid_utf8(name) && file_access::parse_digits_u16(name) && folder.has_parent_path())
    return instrument_record_for_path(registry, folder.parent_path());
  return std::nullopt;
}

void attach_gain_and_pan(const catalogue::SamplesSidecar& sidecar, const catalogue::InstrumentRegistry& registry, const fs::path& folder,
                         const std::string& stem, AttachedData& out) {
  const auto layer = sample_layer(stem);
  const auto record = record_for_sample_folder(registry, folder);
  // Without a record or a layer, the layer factor stays 1 and pan stays 0.
  float layer_factor = 1.0f;
  if (record && layer) {
    const std::optional<float> gains[] = {record->gain1, record->gain2, record->gain3, record->gain4};
    const std::optional<float> pans[] = {record->pan1, record->pan2, record->pan3, record->pan4};
    layer_factor = db_factor(gains[*layer]);
    const float pan = pans[*layer].value_or(0.0f);
    // NaN pan becomes centre; other values are clamped to [-1, 1].
    out.pan = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
  }
  std::optional<float> note_db;
  if (const catalogue::SampleMeta* entry = catalogue::lookup_sample_meta(sidecar, stem)) note_db = entry->note_gain_correction;
  // The final gain multiplies the layer factor by the note correction, so -6 dB on the layer and
  // -6 dB on the note give about 0.251.
  out.gain = layer_factor * db_factor(note_db);
}

}  // namespace

std::uint32_t convert_position(std::uint32_t value, std::uint32_t file_rate, std::uint32_t current_rate) {
  // 128-bit arithmetic keeps value × current_rate from overflowing. Adding file_rate / 2 rounds
  // halves up: 3 frames at 48000 Hz to 44100 Hz is 2.76, which gives 3.
  if (file_rate == 0 || file_rate == current_rate) return value;
  using u128 = unsigned __int128;
  const u128 scaled = (static_cast<u128>(value) * current_rate + file_rate / 2) / file_rate;
  return scaled > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(scaled);
}

std::uint32_t find_hammer_start(const std::vector<float>& left, std::uint32_t start_trim, std::uint32_t rate,
                                std::optional<std::uint32_t> requested) {
  const std::size_t length = left.size();
  // A requested frame inside the sample is used as is, crossing or not.
  if (requested && *requested < length) return *requested;
  // Fewer than two frames cannot hold a crossing.
  if (length < 2) return 0;
  const auto after = saturating_cast<std::uint64_t>(static_cast<float>(rate) * 0.2f);
  // The target is 200 ms after the start trim, clamped to the last frame. At 48000 Hz with trim 0
  // it is 9600.
  const std::uint64_t target = std::min<std::uint64_t>(length - 1, std::uint64_t{start_trim} + after);
  // Frame k is a crossing when its sign class differs from that of frame k-1. The returned frame
  // is the first one of the new sign.
  auto crosses = [&](std::uint64_t k) {
    return k >= 1 && k <= length - 1 && positive(left[k - 1]) != positive(left[k]);
  };
  for (std::uint64_t r = 0; r < length; ++r) {
    // The earlier side is checked first at each distance, so crossings at 9598 and 9602 around
    // 9600 give 9598. The target >= r guard stops the unsigned index from wrapping.
    if (target >= r && crosses(target - r)) return static_cast<std::uint32_t>(target - r);
    if (crosses(target + r)) return static_cast<std::uint32_t>(target + r);
    // Past both ends nothing further can qualify.
    if (r > target && target + r > length - 1) break;
  }
  // No crossing anywhere: the target itself.
  return static_cast<std::uint32_t>(target);
}

std::optional<catalogue::InstrumentRecord> instrument_record_for_path(const catalogue::InstrumentRegistry& registry,
                                                           const fs::path& folder) {
  const auto wanted = components(folder);
  std::optional<catalogue::InstrumentRecord> best;
  std::size_t best_depth = 0;
  registry.for_each([&](const catalogue::ToneId&, const catalogue::InstrumentRecord& record) {
    const auto own = components(record.folder);
    // A record without a folder would match every sample; it stands for none.
    if (own.empty()) return;
    // An absolute record folder must equal the whole path; a relative one matches as a trailing
    // suffix.
    const bool match = record.folder.is_absolute() ? own == wanted : ends_with_components(wanted, own);
    // The deepest match wins. With >= an equally deep record later in the registry's order
    // replaces an earlier one.
    if (match && own.size() >= best_depth) {
      best = record;
      best_depth = own.size();
    }
  });
  return best;
}

AttachedData attach_sample_data_with(std::vector<float>& left, std::vector<float>& right, std::uint32_t file_rate,
                                     std::uint32_t rate, const catalogue::SamplesSidecar* sidecar,
                                     const catalogue::InstrumentRegistry& registry, const file_access::SampleLocation& location,
                                     const fs::path& path) {
  AttachedData out;
  const std::string& stem = location.stem;
  std::optional<catalogue::SampleMeta> entry;
  // The entry is looked up only when there is both a sidecar and a folder.
  if (sidecar && location.folder) entry = catalogue::sample_meta_for_file(*sidecar, stem, path);

  std::optional<std::uint32_t> hammer_request;
  if (entry) {
    // The end trim shortens the frames first, so every later bound check uses the trimmed length.
    if (entry->end_trim) file_access::truncate_with_fade(left, right, convert_position(*entry->end_trim, file_rate, rate), rate);
    out.start_trim = convert(entry->start_trim, file_rate, rate).value_or(0);
    out.tune_cents = entry->tune_cents.value_or(0);
    hammer_request = convert(entry->hammer_start, file_rate, rate);
  }
  const std::size_t length = left.size();
  // A start trim at or past the end falls back to frame 0.
  if (out.start_trim >= length) out.start_trim = 0;

  // The envelope and hammer start are computed for every sample, folder or not.
  out.rms_envelope = file_access::mid_rms_envelope(left, right, rate);
  out.first_window_rms = out.rms_envelope.empty() ? 0.0f : out.rms_envelope.front();
  out.hammer_start = find_hammer_start(left, out.start_trim, rate, hammer_request);

  // Without a sidecar or folder there is no loop and no release point, and gain and pan stay
  // neutral.
  if (!sidecar || !location.folder) return out;
  if (entry) {
    attach_loop(*entry, file_rate, rate, length, stem, out);
    attach_release(*entry, *sidecar, file_rate, rate, length, stem, out);
  }
  // Runs even without an entry, so the registry's layer gain and pan still apply.
  attach_gain_and_pan(*sidecar, registry, *location.folder, stem, out);
  return out;
}

AttachedData attach_sample_data(std::vector<float>& left, std::vector<float>& right, std::uint32_t file_rate,
                                std::uint32_t current_rate, const file_access::SampleLocation& location, const fs::path& path) {
  catalogue::SamplesSidecarPtr sidecar;
  // A null sidecar here makes the attach stage treat the sample as folderless.
  if (location.folder) sidecar = catalogue::load_folder_sidecars(*location.folder);
  return attach_sample_data_with(left, right, file_rate, current_rate, sidecar.get(), catalogue::instrument_registry(), location,
                                 path);
}

}  // namespace quiravo::sample_store
