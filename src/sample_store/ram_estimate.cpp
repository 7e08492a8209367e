/*
 * Estimates how much memory loading a tone and its layer-split partner will take, then decides
 * whether samples are resampled to the device rate and stored as 16-bit, and whether the user must
 * approve the load first. count_instrument_files probes every file's decoded size (from an NCW
 * header, the decoder's stream info, or a guess from the file size) and adds the bytes of the
 * planned gap-fill renders. compute_ram_estimate caches those sums per tone in the store until the
 * mount generation or the folder's write time changes, and decide_ram turns them into a
 * RamEstimate. log_ram_estimate keeps one RamPlan per tone, shared with its partner;
 * request_ram_confirmation checks that plan against the session's approvals before a load and
 * sends the estimate as JSON at most once per tone.
 */
#include "sample_store/ram_estimate.h"

#include "file_access/audio_decode.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unique_fd.h"
#include "common/unicode.h"
#include "catalogue/folder_vocabulary.h"
#include "sample_store/gap_planning.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/memory_cleanup.h"
#include "catalogue/piano_noises.h"
#include "catalogue/scan.h"
#include "file_access/vfs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

namespace quiravo::sample_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRamEstimateTarget = "quiravo::sample_loader::ram_estimate";

// A probe never counts more than a minute of audio (what decoding keeps).
constexpr std::uint64_t kMaxSeconds = 60;
// Used only by the size guess for a file that could not be probed.
constexpr std::uint32_t kFallbackRate = 44100;
constexpr std::uint64_t kFallbackMaxFrames = 2646000;  // 60 s at 44.1 kHz
constexpr std::uint64_t kNcwMaxFrames = 16000000;
constexpr std::size_t kNcwHeaderBytes = 120;
constexpr std::array<std::uint8_t, 8> kNcwMagicA = {0x01, 0xA8, 0x9E, 0xD6, 0x30, 0x01, 0x00, 0x00};
constexpr std::array<std::uint8_t, 8> kNcwMagicB = {0x01, 0xA8, 0x9E, 0xD6, 0x31, 0x01, 0x00, 0x00};
constexpr std::size_t kProbeBufferBytes = 65536;

// Assumes stereo 32-bit floats: a quarter of the file size as frames, capped at a minute, times
// eight bytes. A 10,000,000-byte file gives 2,500,000 frames and 20,000,000 bytes; a size of 0
// gives 0.
DecodedSizeProbe size_guess(std::uint64_t size) {
  DecodedSizeProbe p;
  p.rate = kFallbackRate;
  p.channels = 2;
  p.frames = std::min(size / 4, kFallbackMaxFrames);
  p.bytes = p.frames * 8;
  return p;
}

// Decoded samples count as four-byte floats per channel; probed marks the result as read rather
// than guessed.
DecodedSizeProbe probed(std::uint64_t frames, std::uint32_t rate, std::uint8_t channels) {
  DecodedSizeProbe p;
  p.frames = frames;
  p.rate = rate;
  p.channels = channels;
  p.bytes = frames * 4 * channels;
  p.probed = true;
  return p;
}

// Assembles the value little-endian, from the highest byte down: the bytes 44 AC 00 00 (hex) read
// as 0xAC44, which is 44100.
std::uint32_t read_le(const std::uint8_t* at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// NCW files are read from the real file system, as their decoder reads them.
std::optional<DecodedSizeProbe> probe_ncw(const fs::path& path) {
  // Goes through the real file system, not the vfs, and answers nothing for anything that is not a
  // readable regular file.
  auto opened = open_regular_file(path);
  if (std::holds_alternative<FileReadError>(opened)) return std::nullopt;
  const UniqueFd fd(std::get<int>(opened));
  std::array<std::uint8_t, kNcwHeaderBytes> header{};
  // A short read or either header signature missing means not an NCW file of the known form, and
  // the caller falls back to the size guess.
  if (::pread(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return std::nullopt;
  if (!std::equal(kNcwMagicA.begin(), kNcwMagicA.end(), header.begin()) &&
      !std::equal(kNcwMagicB.begin(), kNcwMagicB.end(), header.begin()))
    return std::nullopt;
  const std::uint32_t channels = read_le(&header[8], 2);
  const std::uint32_t rate = read_le(&header[12], 4);
  const std::uint64_t count = read_le(&header[16], 4);
  if (rate == 0 || channels == 0) return std::nullopt;
  // Frames are the smallest of the header's count, kNcwMaxFrames and a minute at the header's
  // rate. Any channel count above one counts as two.
  const std::uint64_t frames = std::min({count, kNcwMaxFrames, std::uint64_t{rate} * kMaxSeconds});
  return probed(frames, rate, channels == 1 ? 1 : 2);
}

std::optional<DecodedSizeProbe> probe_audio(const fs::path& path, const std::string& extension) {
  auto stream = file_access::vfs::vfs_open(path);
  if (!stream) return std::nullopt;
  auto decoder = file_access::audio_decode::open_decoder(file_access::audio_decode::buffered_stream(std::move(*stream), kProbeBufferBytes),
                                            extension);
  if (!decoder) return std::nullopt;
  const file_access::audio_decode::StreamInfo& info = (*decoder)->info();
  // A stream that does not report its length gives no probe, so such files are sized by the guess.
  if (info.sample_rate == 0 || !info.frames) return std::nullopt;
  const std::uint64_t frames = std::min(*info.frames, std::uint64_t{info.sample_rate} * kMaxSeconds);
  return probed(frames, info.sample_rate, info.channels == 1 ? 1 : 2);
}

std::string extension_of(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

// Nothing for a missing folder or one whose time cannot be read; as a cache key, nothing still
// matches a cached nothing.
std::optional<fs::file_time_type> folder_time(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  std::error_code ec;
  const auto time = fs::last_write_time(*folder, ec);
  if (ec) return std::nullopt;
  return time;
}

// Plain means none of the variant flags is set; only plain samples take part in the gap-fill
// estimate.
bool is_plain(const catalogue::ClassifiedSample& s) {
  return !s.stab && !s.round_robin && !s.letter_variant && !s.release && !s.release_round_robin && !s.pedal_down;
}

// The 16-bit bytes of the renders gap filling would add to one instrument:
// the distinct planned renders times the average plain sample's frames and
// channels, two bytes each.
std::uint64_t gap_fill_bytes(const fs::path& folder, const catalogue::ToneId& tone, const std::vector<catalogue::ClassifiedSample>& main,
                             const std::vector<DecodedSizeProbe>& probes) {
  // SATB folders, or folders directly inside one, add no gap-fill bytes.
  if (catalogue::is_satb_folder(folder) || catalogue::is_satb_folder(folder.parent_path())) return 0;
  const bool exclude_first = catalogue::tone_record_layer_flag(tone);
  std::vector<std::size_t> plain;
  for (std::size_t i = 0; i < main.size(); ++i)
    if (is_plain(main[i])) plain.push_back(i);
  if (plain.empty()) return 0;

  // The layers as the store would fill them: a layered file in its own layer,
  // then lent to the layers that lack its note (never to layer 3; layer 0
  // neither lends nor takes under the exclude-first-layer switch); a file
  // without a layer fills every layer that lacks its note.
  std::array<std::map<std::uint8_t, SampleIdentity>, kDynLayerCount> sets;
  // emplace keeps the first entry for a note, so a layer's own file wins over any file lent to it
  // later, and among duplicates the earlier one in main wins.
  for (std::size_t i : plain)
    if (main[i].layer && *main[i].layer < kDynLayerCount) sets[*main[i].layer].emplace(main[i].note, &main[i]);
  for (std::size_t i : plain) {
    if (!main[i].layer || *main[i].layer >= kDynLayerCount) continue;
    for_each_borrowing_layer(*main[i].layer, exclude_first,
                             [&](std::uint8_t layer) { sets[layer].emplace(main[i].note, &main[i]); });
  }
  for (std::size_t i : plain)
    if (!main[i].layer)
      for (auto& set : sets) set.emplace(main[i].note, &main[i]);

  std::array<LayerNotes, kDynLayerCount> lists;
  for (std::size_t layer = 0; layer < kDynLayerCount; ++layer)
    lists[layer].assign(sets[layer].begin(), sets[layer].end());
  // Only the number of planned renders is used here, not what they contain.
  const std::size_t renders = plan_gap_fill(lists, !catalogue::has_numeric_layer_folders(folder)).size();

  // plain is not empty here, so the average divides safely. With 30 renders and plain samples
  // averaging 100,000 frames in two channels, the result is 30 × 200,000 × 2 = 12,000,000 bytes.
  std::uint64_t samples = 0;
  for (std::size_t i : plain) samples += probes[i].frames * probes[i].channels;
  const std::uint64_t average = samples / plain.size();
  return renders * average * 2;
}

// by_rate groups the bytes by sample rate for the resampling sums in decide_ram.
void add_file(RamEstimateSums& sums, std::map<std::uint32_t, std::uint64_t>& by_rate, const DecodedSizeProbe& probe) {
  by_rate[probe.rate] += probe.bytes;
  sums.native_bytes += probe.bytes;
  ++sums.file_count;
}

// Whole mebibytes, rounded: 1,572,864 bytes print as 2.
std::string mb(std::uint64_t bytes) {
  return fmt::format("{:.0f}", static_cast<double>(bytes) / static_cast<double>(1ull << 20));
}

const char* yes_no(bool value) { return value ? "yes" : "no"; }

// Empty for Auto; the two forced policies name the setting in the log line.
std::string policy_suffix(RamPolicy policy) {
  switch (policy) {
    case RamPolicy::Force: return " [QUIRAVO_RAM_POLICY=force]";
    case RamPolicy::Off: return " [QUIRAVO_RAM_POLICY=off]";
    case RamPolicy::Auto: break;
  }
  return {};
}

void log_estimate(const catalogue::ToneId& tone, const RamEstimate& e) {
  const std::uint32_t target = e.downsample_to.value_or(e.device_rate);
  // Resampling is reported only when samples are stored as 16-bit and some file's rate is above
  // the target rate.
  const bool resamples = e.store_i16 && std::any_of(e.file_rates.begin(), e.file_rates.end(),
                                                     [&](const RateBytes& r) { return r.rate > target; });
  log::info(kRamEstimateTarget, "[ram] {}: native {} MB over {} files, available {} GB of {} GB → downsample to {}: {}, i16: {}, confirm: {}{}",
            tone, mb(e.bytes_native_f32), e.file_count, system_ram::format_gb(e.available_ram_bytes),
            system_ram::format_gb(e.total_ram_bytes), target, yes_no(resamples), yes_no(e.store_i16),
            yes_no(e.needs_confirm), policy_suffix(e.mode));
}

void append_number(std::string& out, std::string_view key, std::uint64_t value) {
  out += fmt::format("\"{}\":{}", key, value);
}

void append_bool(std::string& out, std::string_view key, bool value) {
  out += fmt::format("\"{}\":{}", key, value ? "true" : "false");
}

}  // namespace

RamInputs live_ram_inputs(std::uint32_t device_rate) {
  return {system_ram::ram_policy(), system_ram::query_system_ram(), device_rate};
}

// The extension is compared case-insensitively, so .NCW takes the header path too. Any failed
// probe falls back to the size guess, and an unknown size guesses zero bytes.
DecodedSizeProbe probe_decoded_size(const fs::path& path) {
  const std::string extension = extension_of(path);
  const auto result = unicode::ascii_lower(extension) == "ncw" ? probe_ncw(path) : probe_audio(path, extension);
  if (result) return *result;
  const auto size = file_access::vfs::vfs_file_size(path);
  return size_guess(size ? *size : 0);
}

RamEstimateSums count_instrument_files(const fs::path& root, const catalogue::ToneId& tone, bool gap_fill_enabled) {
  RamEstimateSums sums;
  std::map<std::uint32_t, std::uint64_t> by_rate;
  // Counts the tone and its partner together; a partner whose folder is missing or not a directory
  // adds nothing.
  for (const catalogue::ToneId& counted : tone_with_partner(tone)) {
    const auto folder = catalogue::instrument_folder_path(root, counted);
    if (!folder || !file_access::vfs::vfs_is_dir(*folder)) continue;
    const std::vector<catalogue::ClassifiedSample> main = catalogue::classify_instrument_samples(*folder, catalogue::piano_noises_dir(counted, root));
    std::vector<DecodedSizeProbe> probes;
    probes.reserve(main.size());
    // Lets the folder pass below reuse a main file's probe instead of opening the file again.
    std::map<fs::path, std::size_t> probe_of;  // path -> index in probes
    for (const catalogue::ClassifiedSample& sample : main) {
      probe_of.emplace(sample.path, probes.size());
      probes.push_back(probe_decoded_size(sample.path));
      add_file(sums, by_rate, probes.back());
    }
    // The layer and articulation folders count again as whole folders; a file
    // of the main set counts twice but is read once.
    const std::vector<fs::path> dirs = catalogue::instrument_sample_dirs(*folder);
    // The first directory is skipped; every other one counts whole, each file probed unless main
    // already probed it.
    for (std::size_t d = 1; d < dirs.size(); ++d) {
      for (const catalogue::ScannedSample& file : catalogue::scan_instrument_samples(dirs[d]).entries) {
        const auto known = probe_of.find(file.path);
        add_file(sums, by_rate, known != probe_of.end() ? probes[known->second] : probe_decoded_size(file.path));
      }
    }
    if (gap_fill_enabled) sums.gap_fill_bytes += gap_fill_bytes(*folder, counted, main, probes);
  }
  // std::map iterates in key order, so file_rates comes out sorted by rising rate.
  for (const auto& [rate, bytes] : by_rate) sums.file_rates.push_back({rate, bytes});
  return sums;
}

// Copies the sums into the estimate and chooses conversion by policy: Force converts whenever a
// device rate is known, Off never converts, and Auto converts only for a large load on a machine
// with little free memory whose total is known.
RamEstimate decide_ram(const RamEstimateSums& sums, const RamInputs& inputs) {
  RamEstimate e;
  e.file_count = sums.file_count;
  e.file_rates = sums.file_rates;
  e.bytes_native_f32 = sums.native_bytes + sums.gap_fill_bytes;
  e.total_ram_bytes = inputs.ram.total;
  e.available_ram_bytes = inputs.ram.available;
  e.device_rate = inputs.device_rate;
  e.mode = inputs.policy;

  const std::uint32_t rate = inputs.device_rate;
  bool converts = false;
  switch (inputs.policy) {
    case RamPolicy::Force: converts = rate != 0; break;
    case RamPolicy::Off: converts = false; break;
    case RamPolicy::Auto:
      converts = rate != 0 && e.bytes_native_f32 > kAutoConvertBytes && inputs.ram.total != 0 &&
                 inputs.ram.available < kAutoAvailableLimit;
      break;
  }
  if (converts) {
    // Each rate's bytes are scaled down to the device rate when higher, then halved for 16-bit
    // storage. 100 MB at 48 kHz on a 44.1 kHz device becomes 91.875 MB, then 45.9 MB. The 128-bit
    // sum keeps the product from overflowing, and the gap-fill bytes are added unhalved.
    unsigned __int128 sum = 0;
    for (const RateBytes& r : sums.file_rates)
      sum += r.rate > rate ? static_cast<unsigned __int128>(r.bytes) * rate / r.rate : r.bytes;
    sum /= 2;
    e.bytes_after = sums.gap_fill_bytes + static_cast<std::uint64_t>(std::min<unsigned __int128>(sum, UINT64_MAX));
    e.downsample_to = rate;
    e.store_i16 = true;
    // After conversion, confirmation hinges on the converted size only; the check below may still
    // require it.
    e.needs_confirm = e.bytes_after > kConfirmBytes;
  } else {
    e.bytes_after = e.bytes_native_f32;
  }
  // However much is free, a load that will not fit into the free memory is
  // never started unasked under the automatic policy (when the machine reports
  // its memory at all).
  if (inputs.policy == RamPolicy::Auto && inputs.ram.total != 0 && inputs.ram.available != 0 &&
      e.bytes_after > inputs.ram.available)
    e.needs_confirm = true;
  return e;
}

// The counted sums are cached per tone and stay valid while the mount generation and the folder's
// write time both match. The lock is not held while files are counted.
RamEstimate compute_ram_estimate(SampleStoreLock& store, const RamContext& context, const catalogue::ToneId& tone) {
  const auto folder = catalogue::instrument_folder_path(context.root, tone);
  const auto modified = folder_time(folder);
  const std::uint64_t generation = file_access::vfs::mount_generation();

  std::optional<RamEstimateSums> sums;
  bool gap_fill_enabled = true;
  {
    auto view = store.read();
    gap_fill_enabled = view->gap_fill_enabled;
    const auto it = view->ram_estimate_cache.find(tone);
    if (it != view->ram_estimate_cache.end() && it->second.mount_generation == generation &&
        it->second.folder_modified == modified)
      sums = it->second;
  }
  if (!sums) {
    sums = count_instrument_files(context.root, tone, gap_fill_enabled);
    sums->folder_modified = modified;
    sums->mount_generation = generation;
    store.write()->ram_estimate_cache[tone] = *sums;
  }
  // The decision itself is not cached: it is redone each time from the current memory readings.
  return decide_ram(*sums, context.inputs());
}

// Once a tone has a plan, it is reused without looking at the files again.
RamPlan log_ram_estimate(SampleStoreLock& store, const RamContext& context, const catalogue::ToneId& tone) {
  {
    auto view = store.read();
    const auto it = view->ram_plans.find(tone);
    if (it != view->ram_plans.end()) return it->second;
  }
  const RamEstimate estimate = compute_ram_estimate(store, context, tone);
  // Nothing is logged for a tone with no files counted.
  if (estimate.file_count > 0) log_estimate(tone, estimate);
  const std::vector<catalogue::ToneId> tones = tone_with_partner(tone);
  auto view = store.write();
  // The partner's plan is this one unless it has its own already.
  for (const catalogue::ToneId& planned : tones) view->ram_plans.try_emplace(planned, estimate.plan());
  // Read back under the same lock, so the result is whichever plan the map already held.
  return view->ram_plans.at(tone);
}

// Answers true when the load must wait. No confirmation needed, or an approval this session, lets
// it go on. With ask_page false it waits silently; otherwise it logs each time but sends the
// estimate only on the first request for the tone.
bool request_ram_confirmation(SampleStoreLock& store, const RamContext& context, const catalogue::ToneId& tone,
                              const RamPlan& plan, bool ask_page) {
  if (!plan.needs_confirm) return false;
  bool asked_before = false;
  {
    auto view = store.write();
    if (view->ram_approved_tones.count(tone) != 0) return false;
    if (!ask_page) return true;
    asked_before = !view->ram_confirm_asked_tones.insert(tone).second;
  }
  const RamInputs inputs = context.inputs();
  log::info(kRamEstimateTarget, "[ram] {}: load needs confirmation ({} GB after conversion, {} GB available) — waiting for approval",
            tone, system_ram::format_gb(plan.bytes_after), system_ram::format_gb(inputs.ram.available));
  if (asked_before) return true;
  // The message carries a freshly computed full estimate rather than the stored plan; a missing
  // sender drops it.
  const RamEstimate estimate = compute_ram_estimate(store, context, tone);
  if (context.send_confirm) context.send_confirm(ram_estimate_json(estimate, wire_tone_id(tone)));
  return true;
}

file_access::DecodeSettings decode_settings_for(const RamPlan& plan) {
  file_access::DecodeSettings settings;
  settings.resample_target = plan.downsample_to;
  settings.store_16bit = plan.store_i16;
  return settings;
}

// Approval covers the tone and its partner, and it lasts until the store is discarded.
void approve_instrument_ram(SampleStoreLock& store, const catalogue::ToneId& tone) {
  const std::vector<catalogue::ToneId> tones = tone_with_partner(tone);
  store.write()->ram_approved_tones.insert(tones.begin(), tones.end());
  log::info(kRamEstimateTarget, "[ram] {}: load approved by the user (this session)", tone);
}

// Dynamic tones go out by their custom index, all others by the id of their kind.
std::uint16_t wire_tone_id(const catalogue::ToneId& tone) {
  return tone.is_dynamic() ? tone.custom_index : catalogue::tone_id_of_kind(tone.kind);
}

void serialize_tone_field(std::string& out, std::uint16_t tone) { append_number(out, "tone", tone); }

void serialize_ram_policy_field(std::string& out, RamPolicy policy) {
  out += fmt::format("\"mode\":\"{}\"", system_ram::ram_policy_name(policy));
}

void serialize_file_rates_field(std::string& out, const std::vector<RateBytes>& rates) {
  out += "\"fileRates\":[";
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("{{\"rate\":{},\"bytes\":{}}}", rates[i].rate, rates[i].bytes);
  }
  out += ']';
}

void serialize_downsample_to_field(std::string& out, std::optional<std::uint32_t> rate) {
  out += rate ? fmt::format("\"downsampleTo\":{}", *rate) : std::string("\"downsampleTo\":null");
}

// Built by hand with a fixed key order; the tone field leads only when given, and downsampleTo is
// null when no conversion was chosen.
std::string ram_estimate_json(const RamEstimate& e, std::optional<std::uint16_t> tone) {
  std::string out = "{";
  if (tone) {
    serialize_tone_field(out, *tone);
    out += ',';
  }
  append_number(out, "bytesNativeF32", e.bytes_native_f32);
  out += ',';
  append_number(out, "bytesAfter", e.bytes_after);
  out += ',';
  append_number(out, "fileCount", e.file_count);
  out += ',';
  serialize_file_rates_field(out, e.file_rates);
  out += ',';
  serialize_downsample_to_field(out, e.downsample_to);
  out += ',';
  append_bool(out, "storeI16", e.store_i16);
  out += ',';
  append_bool(out, "needsConfirm", e.needs_confirm);
  out += ',';
  append_number(out, "totalRamBytes", e.total_ram_bytes);
  out += ',';
  append_number(out, "availableRamBytes", e.available_ram_bytes);
  out += ',';
  append_number(out, "deviceRate", e.device_rate);
  out += ',';
  serialize_ram_policy_field(out, e.mode);
  out += '}';
  return out;
}

}  // namespace quiravo::sample_store
