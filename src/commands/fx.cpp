// The effects family: parameter words, routing, stream gains, bypass, the
// stage output gains with their capture, calibration and clip compensation,
// the meters the page polls, and the amp-model slot.
//
// Every command takes the effects host's lock only briefly. The polls only try
// it and answer a fallback when it is held, so a poll never delays a block.
// Whatever an install, unload or switch replaces is destroyed after unlocking:
// each handler declares its FxRetired before it takes the lock.
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio_output/amp_model_load.h"
#include "audio_output/audio_engine.h"
#include "command_table.h"
#include "common/log.h"

namespace quiravo::commands {

namespace {

namespace chain = fx::chain;
using audio_output::FxHost;
using audio_output::FxShared;

constexpr std::string_view kFxTarget = "quiravo::commands::fx";
constexpr std::size_t kRouteLimit = 2;
constexpr float kStreamGainLimitDb = 24.0f;

// What the meters answer for a gain reading of no signal at all (a reduction
// of minus infinity): the multi compressor's floor, so every entry is a number.
constexpr float kMeterFloorDb = -200.0f;

constexpr std::size_t kStages = fx::kStageCount;
constexpr std::size_t kMeterCount = 85;
constexpr std::size_t kClipBitsAt = 72;
constexpr std::size_t kOutputClipAt = 84;
using MeterArray = std::array<float, kMeterCount>;

float gain_db_or_floor(float db) noexcept { return std::isfinite(db) ? db : kMeterFloorDb; }
float linear_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// The last complete meter array, entries 72..84 stored as 0. Taken only by
// fx_get_meters, never with the effects host's lock held.
struct MeterCache {
  std::mutex mutex;
  std::optional<MeterArray> meters;
};
MeterCache& meter_cache() {
  static MeterCache cache;
  return cache;
}

// "auto_gain": switching the automatic gain of stage 0 or 8 off puts the
// stage's output back at unity; switching it on changes nothing.
bool set_auto_gain(chain::FxEffects& fx, std::string_view word, float value) noexcept {
  std::size_t stage = 0;
  if (word == "filter") {
    stage = chain::kFilter;
  } else if (word == "parametric") {
    stage = chain::kEqParametric;
  } else {
    return false;
  }
  if (!(value > 0.5f)) fx.stages[stage].out_gain_req = 1.0f;
  return true;
}

// A preset loads its responses first and names the reverb type afterwards: the
// type already running is left as it is, so a response just loaded survives.
bool reverb_type_unchanged(const chain::FxEffects& fx, std::string_view module, std::string_view word) noexcept {
  if (module != "reverb") return false;
  const bool algo = fx::reverb_slot::reverb_slot_is_algo(fx.reverb);
  return (word == "type_ir" && !algo) || (word == "type_algo" && algo);
}

// The reverb response's length: begun under the lock, rebuilt without it,
// installed under it again when no newer build got there first.
void resize_reverb_response(const FxShared& shared, float fraction) {
  std::optional<fx::ir_reverb::IrResizeRequest> request;
  {
    auto host = shared.lock();
    request = fx::reverb_slot::reverb_slot_begin_resize(host->effects.reverb, fraction);
  }
  if (!request) return;
  Result<fx::ir_reverb::PreparedIr> prepared = fx::ir_reverb::ir_reverb_prepare_from_request(*request);
  if (!prepared) {
    log::warn(kFxTarget, "The reverb response could not be rebuilt: {}", prepared.error().message);
    return;
  }
  auto host = shared.lock();
  fx::reverb_slot::reverb_slot_install_ir(host->effects.reverb, *prepared);
  host->wake();
}

// Reads what entries 0..71 need under the lock; the square roots come after.
struct MeterReading {
  MeterArray values{};
  std::uint16_t clip_bits = 0;
};

void read_meters(FxHost& host, MeterReading& out) noexcept {
  chain::FxEffects& fx = host.effects;
  out.clip_bits = std::exchange(fx.clip_flags, std::uint16_t{0});
  MeterArray& v = out.values;
  for (std::size_t s = 0; s < kStages; ++s) {
    const fx::stage::StageRecords& rec = fx.stages[s];
    v[2 * s] = linear_or_zero(rec.peak_meter[0]);
    v[2 * s + 1] = linear_or_zero(rec.peak_meter[1]);
    v[33 + s] = linear_or_zero(rec.max_out_peak);
    v[45 + s] = linear_or_zero(rec.level.peak_hold);
    v[57 + s] = rec.level.mean_square;  // a mean square until after the lock
  }
  const fx::compressor::CompressorMeter comp = fx::compressor::compressor_meter(fx.comp);
  const auto pair_db = [&](std::size_t i) {
    return 20.0f * std::log10(std::max(std::min(comp.detector_gains[i], comp.detector_gains[i + 1]), 1e-10f));
  };
  switch (comp.model) {
    case fx::compressor::CompressorModel::Multi:
      v[24] = pair_db(0);
      v[25] = pair_db(2);
      break;
    case fx::compressor::CompressorModel::Vintage:
      v[26] = comp.reduction_db;
      break;
    case fx::compressor::CompressorModel::Digital:
      v[27] = comp.reduction_db;
      break;
  }
  for (std::size_t b = 0; b < 3; ++b) {
    v[28 + b] = std::max(fx.ott.bands[b].comp_meter, -40.0f);
    v[69 + b] = std::clamp(fx.ott.bands[b].lift_meter, 0.0f, 36.0f);
  }
}

std::optional<float> lufs_short(const fx::lufs::LufsMeter& meter) noexcept {
  const std::size_t n = meter.ring.size();
  if (n == 0 || meter.filled < n) return std::nullopt;  // no full 3 s window yet
  const double m = meter.sum / static_cast<double>(n);
  if (!(m > 0.0)) return -120.0f;
  return static_cast<float>(10.0 * std::log10(m) - 0.691);
}

}  // namespace

// Command thread (any of these handlers).
Result<void> handle_fx_set_param(ipc::CommandContext&, FxShared& fx, std::string module, std::string param,
                                 float value) {
  if (module == "reverb" && param == "ir_length") {
    resize_reverb_response(fx, value);
    return {};
  }
  chain::FxRetired retired;
  auto host = fx.lock();
  if (module == "chorus" && param == "regen" && value > 0.5f) value = 0.5f;
  if (module == "auto_gain") {
    set_auto_gain(host->effects, param, value);
  } else if (!reverb_type_unchanged(host->effects, module, param)) {
    chain::fx_set_param(host->effects, module, param, value, retired);
  }
  host->wake();
  return {};
}

Result<void> handle_fx_set_route(ipc::CommandContext&, FxShared& fx, std::uint64_t stream, std::uint8_t route) {
  if (stream >= audio_output::kStreamCount || route > kRouteLimit) {
    return Error(fmt::format("invalid fx route {} for stream {}", route, stream));
  }
  auto host = fx.lock();
  host->routes[stream] = route;
  host->wake();
  return {};
}

Result<std::vector<std::uint8_t>> handle_fx_get_routes(ipc::CommandContext&, FxShared& fx) {
  auto host = fx.lock();
  return std::vector<std::uint8_t>(host->routes.begin(), host->routes.end());
}

Result<void> handle_fx_set_stream_gain(ipc::CommandContext&, FxShared& fx, std::uint64_t stream, float db) {
  if (stream >= audio_output::kStreamCount || !std::isfinite(db)) {
    return Error(fmt::format("invalid fx stream gain {} for stream {}", db, stream));
  }
  auto host = fx.lock();
  host->stream_gain_db[stream] = std::clamp(db, -kStreamGainLimitDb, kStreamGainLimitDb);
  host->wake();
  return {};
}

Result<std::vector<float>> handle_fx_get_stream_gains(ipc::CommandContext&, FxShared& fx) {
  auto host = fx.lock();
  return std::vector<float>(host->stream_gain_db.begin(), host->stream_gain_db.end());
}

Result<void> handle_fx_set_bypass(ipc::CommandContext&, FxShared& fx, std::uint64_t module, bool bypassed) {
  if (module >= kStages) return {};
  auto host = fx.lock();
  chain::fx_set_bypass(host->effects, module, bypassed);
  host->wake();
  return {};
}

Result<std::vector<bool>> handle_fx_get_bypass_states(ipc::CommandContext&, FxShared& fx) {
  auto host = fx.lock();
  return std::vector<bool>(host->effects.bypass.begin(), host->effects.bypass.end());
}

Result<std::optional<float>> handle_fx_get_module_output_gain_db(ipc::CommandContext&, FxShared& fx,
                                                                 std::uint64_t module) {
  auto host = fx.try_lock();
  if (!host) return std::optional<float>();
  if (module >= kStages) return std::optional<float>(0.0f);
  const float g = (*host)->effects.stages[module].out_gain_req;
  return std::optional<float>(g <= 0.000001f ? -24.0f : 20.0f * std::log10(g));
}

Result<void> handle_fx_start_gain_capture(ipc::CommandContext&, FxShared& fx, std::uint64_t module) {
  auto host = fx.lock();
  if (module < kStages) fx::stage::start_gain_capture(host->effects.stages[module]);
  host->wake();
  return {};
}

Result<void> handle_fx_stop_gain_capture(ipc::CommandContext&, FxShared& fx, std::uint64_t module) {
  auto host = fx.lock();
  if (module < kStages) {
    fx::stage::stop_gain_capture(host->effects.stages[module], module, host->effects.timing);
  }
  host->wake();
  return {};
}

Result<void> handle_fx_cancel_gain_capture(ipc::CommandContext&, FxShared& fx, std::uint64_t module) {
  auto host = fx.lock();
  if (module < kStages) fx::stage::cancel_gain_capture(host->effects.stages[module]);
  host->wake();
  return {};
}

Result<void> handle_fx_calibrate_module(ipc::CommandContext&, FxShared& fx, std::uint64_t module) {
  auto host = fx.lock();
  if (module < kStages) {
    fx::stage::start_loudness_match(host->effects.stages[module], module, host->effects.bypass[module]);
  }
  host->wake();
  return {};
}

Result<void> handle_fx_clip_compensate(ipc::CommandContext&, FxShared& fx, std::uint64_t module) {
  auto host = fx.lock();
  if (module < kStages) fx::stage::clip_compensate(host->effects.stages[module], module);
  host->wake();
  return {};
}

Result<std::optional<float>> handle_fx_get_nam_output_gain_db(ipc::CommandContext&, FxShared& fx) {
  auto host = fx.try_lock();
  if (!host) return std::optional<float>();
  const float g = (*host)->effects.nam.output_gain_req;
  return std::optional<float>(g > 0.00001f ? 20.0f * std::log10(g) : -80.0f);
}

// Main thread: loads never overlap; the old model plays until the install.
Result<std::string> handle_fx_load_nam(ipc::CommandContext&, FxShared& fx, std::string path) {
  return audio_output::load_amp_model(fx, path, audio_output::default_amp_load_context());
}

Result<void> handle_fx_unload_nam(ipc::CommandContext&, FxShared& fx) {
  chain::FxRetired retired;
  auto host = fx.lock();
  retired = chain::fx_unload_nam(host->effects);
  host->wake();
  return {};
}

Result<std::vector<float>> handle_fx_get_meters(ipc::CommandContext&, FxShared& fx) {
  const bool output_clipped = audio_output::output_clipped.exchange(false, std::memory_order_acq_rel);
  const float clip_entry = output_clipped ? 1.0f : 0.0f;
  MeterReading reading;
  if (auto host = fx.try_lock()) {
    read_meters(**host, reading);
  } else {
    MeterCache& cache = meter_cache();
    std::lock_guard lock(cache.mutex);
    MeterArray cached = cache.meters.value_or(MeterArray{});
    cached[kOutputClipAt] = clip_entry;
    return std::vector<float>(cached.begin(), cached.end());
  }
  MeterArray& v = reading.values;
  for (std::size_t s = 0; s < kStages; ++s) {
    v[57 + s] = std::isfinite(v[57 + s]) ? std::sqrt(std::max(v[57 + s], 0.0f)) : 0.0f;
  }
  for (std::size_t i : {24, 25, 26, 27, 28, 29, 30, 69, 70, 71}) v[i] = gain_db_or_floor(v[i]);
  {
    MeterCache& cache = meter_cache();
    std::lock_guard lock(cache.mutex);
    cache.meters = v;  // entries 72..84 are still 0 here
  }
  for (std::size_t s = 0; s < kStages; ++s) v[kClipBitsAt + s] = (reading.clip_bits >> s) & 1u ? 1.0f : 0.0f;
  v[kOutputClipAt] = clip_entry;
  return std::vector<float>(v.begin(), v.end());
}

Result<std::vector<float>> handle_fx_get_stream_meters(ipc::CommandContext&) {
  std::vector<float> peaks;
  peaks.reserve(audio_output::stream_peaks.size());
  for (auto& cell : audio_output::stream_peaks) {
    peaks.push_back(audio_output::peak_value(cell.exchange(0, std::memory_order_acq_rel)));
  }
  return peaks;
}

Result<void> handle_fx_set_spectrum_enabled(ipc::CommandContext&, FxShared& fx, bool on) {
  auto host = fx.lock();
  fx::spectrum::spectrum_set_enabled(host->effects.spectrum_post_eq, on);
  fx::spectrum::spectrum_set_enabled(host->effects.spectrum_input, on);
  return {};
}

Result<void> handle_fx_set_spectrum_smoothing(ipc::CommandContext&, FxShared& fx, bool on) {
  auto host = fx.lock();
  fx::spectrum::spectrum_set_smoothing(host->effects.spectrum_post_eq, on);
  fx::spectrum::spectrum_set_smoothing(host->effects.spectrum_input, on);
  return {};
}

Result<std::optional<std::vector<std::vector<float>>>> handle_fx_get_spectrum(ipc::CommandContext&, FxShared& fx) {
  using fx::spectrum::BandArrays;
  BandArrays post;
  BandArrays pre;
  {
    auto host = fx.try_lock();
    if (!host) return std::optional<std::vector<std::vector<float>>>();
    post = (*host)->effects.spectrum_post_eq.display;
    pre = (*host)->effects.spectrum_input.display;
  }
  using fx::spectrum::kLeft, fx::spectrum::kMid, fx::spectrum::kRight, fx::spectrum::kSide;
  const std::array<const std::array<float, fx::spectrum::kBandCount>*, 8> order = {
      &post[kMid], &post[kSide], &pre[kMid], &pre[kSide], &post[kLeft], &post[kRight], &pre[kLeft], &pre[kRight]};
  std::vector<std::vector<float>> arrays;
  arrays.reserve(order.size());
  for (const auto* bands : order) arrays.emplace_back(bands->begin(), bands->end());
  return std::optional(std::move(arrays));
}

Result<std::optional<float>> handle_fx_get_lufs_short(ipc::CommandContext&, FxShared& fx) {
  auto host = fx.try_lock();
  if (!host) return std::optional<float>();
  return lufs_short((*host)->effects.lufs);
}

}  // namespace quiravo::commands
