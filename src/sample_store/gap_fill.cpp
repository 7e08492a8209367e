/*
 * Fills gaps in a tone's dynamic layers with pitch-shifted renders of a nearby source sample.
 * prepare_gap_fill_job checks under the read lock that the plan still wants the target and that
 * the source is held. render_gap_note shifts and time-scales outside any lock. insert_gap_render
 * re-checks under the write lock that the same source pointer is still held, then adds the render
 * to the job's layer and to each layer sharing that source. gap_fill_worker serves jobs from a
 * channel on one detached thread until the channel closes.
 */
#include "sample_store/gap_fill.h"

#include "common/log.h"
#include "common/saturating.h"
#include "file_access/attach_utils.h"
#include "file_access/sample_storage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace quiravo::sample_store::gap_fill {
namespace {

using sample_store::DynLayers;
using sample_store::kDynLayerCount;
using file_access::SampleBuffer;
using sample_store::SourcedSample;

constexpr std::string_view kLoadingTarget = "quiravo::sample_loader::loading";
constexpr std::string_view kNotesTarget = "quiravo::notes";

// 10 dB under the peak: envelope values at or above it count as sustained.
constexpr double kSustainRatio = 3.1622777;
// Envelopes shorter than this skip the sustain test and always get the pitch-derived factor.
constexpr std::size_t kMinEnvelope = 4;
constexpr double kMinTimeFactor = 0.5;
constexpr double kMaxTimeFactor = 2.0;
// Centre of the zero-crossing search for the hammer start; at 48000 Hz it is frame 9600.
constexpr double kHammerSeconds = 0.2;

// Always signed: 3 gives +3, -2 gives -2, 0 gives +0.
std::string signed_text(int value) { return fmt::format("{:+}", value); }

// The job's own layer comes first, then the shared ones, as in [2, 0, 3].
std::string layer_list(const GapFillJob& job, const std::vector<std::uint64_t>& shared) {
  std::string out = fmt::format("[{}", job.layer);
  for (std::uint64_t layer : shared) out += fmt::format(", {}", layer);
  return out + "]";
}

// Cuts or pads each channel with silence to exactly `frames`.
void fit_length(std::vector<std::vector<float>>& channels, std::size_t frames) {
  for (auto& channel : channels) channel.resize(frames, 0.0f);
}

std::vector<std::vector<float>> render_frames(std::vector<std::vector<float>> input, std::uint32_t rate,
                                              int semitones, double time_factor,
                                              const pitch_shift::PitchShifterFactory& factory) {
  std::size_t frames = 0;
  // frames is the longest channel. Empty input, or no shift with a time factor within 1% of 1,
  // returns the input untouched.
  for (const auto& channel : input) frames = std::max(frames, channel.size());
  if (frames == 0 || (semitones == 0 && std::abs(time_factor - 1.0) < 0.01)) return input;

  // A shifter result is used only if it has one channel per input channel. It is then cut or
  // padded to the time-scaled length, at least one frame. Example: 1000 frames at factor 1.5 give
  // 1500.
  if (rate != 0 && factory) {
    if (auto shifter = factory(rate, static_cast<std::uint32_t>(input.size()))) {
      auto out = shifter->render(input, std::pow(2.0, semitones / 12.0), time_factor);
      if (out.size() == input.size()) {
        const double wanted = time_factor * static_cast<double>(frames);
        fit_length(out, std::max<std::size_t>(saturating_round<std::size_t>(wanted), 1));
        return out;
      }
    }
  }
  // No shifter: plain interpolation, which ignores the time factor.
  if (semitones == 0) return input;
  for (auto& channel : input) channel = linear_shift(channel, semitones);
  return input;
}

// The layers other than the job's that would shift the very same sample to the
// same note and hold nothing there yet.
std::vector<std::uint64_t> shared_layers_of(const sample_store::GapPlan& plan, const DynLayers& layers,
                                            const GapFillJob& job, const file_access::SharedSample& source) {
  // A layer shares only if it lacks the target, its own plan maps the target, and the source note
  // it names holds the identical sample pointer. One render can then serve every such layer.
  std::vector<std::uint64_t> shared;
  for (std::uint64_t i = 0; i < kDynLayerCount; ++i) {
    if (i == job.layer || layers[i].count(job.target_note) != 0) continue;
    const auto entry = plan.layers[i].find(job.target_note);
    if (entry == plan.layers[i].end()) continue;
    const auto held = layers[i].find(entry->second.source_note);
    if (held != layers[i].end() && held->second.sample == source) shared.push_back(i);
  }
  return shared;
}

}  // namespace

// A sustained sound keeps its length: at least half the envelope windows are at or above the
// floor. Otherwise the factor is 2^(-semitones/48), clamped to 0.5..2. Example: +12 gives about
// 0.84 and -12 about 1.19. NaN values are left out of the peak and never count as sustained.
double render_time_factor(std::span<const float> envelope, int semitones) {
  if (envelope.size() >= kMinEnvelope) {
    float peak = 0.0f;
    for (float v : envelope)
      if (!std::isnan(v)) peak = std::max(peak, v);
    if (peak > 0.0f) {
      const double floor = static_cast<double>(peak) / kSustainRatio;
      const std::size_t sustained = static_cast<std::size_t>(
          std::count_if(envelope.begin(), envelope.end(), [&](float v) { return static_cast<double>(v) >= floor; }));
      if (sustained * 2 >= envelope.size()) return 1.0;
    }
  }
  return std::clamp(std::pow(2.0, -semitones / 48.0), kMinTimeFactor, kMaxTimeFactor);
}

// The output length is n / ratio rounded, at least one frame. Output frame i reads input position
// ratio * i, interpolating between neighbours and holding the last frame at the end. Example: +12
// semitones gives ratio 2, so 1000 frames become 500, each read from every second input frame.
std::vector<float> linear_shift(std::span<const float> x, int semitones) {
  const float ratio = std::pow(2.0f, static_cast<float>(semitones) / 12.0f);
  const std::size_t n = x.size();
  const std::size_t length = std::max<std::size_t>(saturating_round<std::size_t>(static_cast<float>(n) / ratio), 1);
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const float position = ratio * static_cast<float>(i);
    const std::size_t k = saturating_cast<std::size_t>(std::floor(position));
    const float a = k < n ? x[k] : 0.0f;
    const float b = k + 1 < n ? x[k + 1] : a;
    out[i] = a + (b - a) * (position - static_cast<float>(k));
  }
  return out;
}

// Searches outward from the centre for a zero crossing, trying the earlier frame first at each
// distance; with none found, the centre itself. Example: centre 9600 with crossings at 9597 and
// 9603 gives 9597. Fewer than two frames give 0.
std::uint32_t render_hammer_start(std::span<const float> frames, std::uint32_t sample_rate) {
  const std::size_t n = frames.size();
  if (n < 2) return 0;
  const std::size_t centre =
      std::min(n - 1, saturating_cast<std::size_t>(std::floor(kHammerSeconds * static_cast<double>(sample_rate))));
  // A pair (i - 1, i) crosses when exactly one of its frames is above zero.
  auto crosses = [&](std::size_t i) { return i >= 1 && i < n && ((frames[i - 1] > 0.0f) != (frames[i] > 0.0f)); };
  for (std::size_t d = 0; d <= std::max(centre, n - 1 - centre); ++d) {
    if (d <= centre && crosses(centre - d)) return saturating_cast<std::uint32_t>(static_cast<double>(centre - d));
    if (crosses(centre + d)) return saturating_cast<std::uint32_t>(static_cast<double>(centre + d));
  }
  return saturating_cast<std::uint32_t>(static_cast<double>(centre));
}

std::string render_name(std::string_view source_name, int semitones) {
  return fmt::format("{}_gen{}", source_name, signed_text(semitones));
}

file_access::SharedSample render_gap_note(const file_access::LoadedSample& source, std::uint8_t target,
                             const pitch_shift::PitchShifterFactory& factory) {
  // Example: a source at 60 rendered to 62 is +2.
  const int semitones = static_cast<int>(target) - static_cast<int>(source.note);
  const double time_factor = render_time_factor(source.rms_envelope, semitones);

  // The right channel is used only when its length matches the left; otherwise the render is mono.
  // start_trim frames are dropped, clamped to the left length.
  const bool stereo = !source.right.empty() && source.right.size() == source.left.size();
  const std::size_t start = std::min<std::size_t>(source.start_trim, source.left.size());
  std::vector<std::vector<float>> input;
  input.push_back(file_access::expand_i16_samples(source.left, start));
  if (stereo) input.push_back(file_access::expand_i16_samples(source.right, start));

  auto channels = render_frames(std::move(input), source.sample_rate, semitones, time_factor, factory);
  // A sample never has fewer than one frame.
  if (channels[0].empty()) fit_length(channels, 1);

  auto out = std::make_shared<file_access::LoadedSample>();
  out->name = render_name(source.name, semitones);
  // Hammer start and envelope are measured on the float frames, before conversion to 16-bit.
  out->hammer_start = render_hammer_start(channels[0], source.sample_rate);
  static const std::vector<float> kNoChannel;
  out->rms_envelope =
      file_access::mid_rms_envelope(channels[0], channels.size() > 1 ? channels[1] : kNoChannel, source.sample_rate);
  out->first_window_rms = out->rms_envelope.empty() ? 0.0f : out->rms_envelope.front();
  out->left = file_access::samples_to_i16(std::move(channels[0]));
  if (channels.size() > 1) out->right = file_access::samples_to_i16(std::move(channels[1]));
  out->sample_rate = source.sample_rate;
  out->gain = source.gain;
  out->pan = source.pan;
  out->note = target;
  return out;
}

// Gives none when the layer index is out of range, the tone has no gap plan or dynamic layers, the
// plan has no entry for the target, the target is already filled, or the source is missing or
// null. A job for a note already served costs only a read lock.
std::optional<PreparedJob> prepare_gap_fill_job(SampleStoreLock& store, const GapFillJob& job) {
  auto view = store.read();
  if (job.layer >= kDynLayerCount) return std::nullopt;
  const auto plan = view->gap_plans.find(job.tone);
  if (plan == view->gap_plans.end()) return std::nullopt;
  const auto entry = plan->second.layers[job.layer].find(job.target_note);
  if (entry == plan->second.layers[job.layer].end()) return std::nullopt;
  const auto layers = view->dyn_layers.find(job.tone);
  if (layers == view->dyn_layers.end()) return std::nullopt;
  const auto& layer = layers->second[job.layer];
  if (layer.count(job.target_note) != 0) return std::nullopt;
  const auto source = layer.find(entry->second.source_note);
  if (source == layer.end() || !source->second.sample) return std::nullopt;
  PreparedJob prepared;
  prepared.entry = entry->second;
  prepared.source = source->second.sample;
  prepared.shared_layers = shared_layers_of(plan->second, layers->second, job, prepared.source);
  return prepared;
}

// The render counts only while the tone still has a plan and layers and the source note still
// holds the same pointer; a reload replaces the pointer, so the render is discarded. try_emplace
// keeps any sample that arrived meanwhile, yet the outcome is still Inserted. Each shared layer is
// also added to the plan's requested set.
InsertOutcome insert_gap_render(SampleStoreLock& store, const GapFillJob& job, const PreparedJob& prepared,
                                file_access::SharedSample render) {
  {
    auto view = store.write();
    const auto plan = view->gap_plans.find(job.tone);
    const auto layers = view->dyn_layers.find(job.tone);
    bool current = plan != view->gap_plans.end() && layers != view->dyn_layers.end();
    if (current) {
      const auto& layer = layers->second[job.layer];
      const auto held = layer.find(prepared.entry.source_note);
      current = held != layer.end() && held->second.sample == prepared.source;
    }
    if (current) {
      DynLayers& dyn = layers->second;
      dyn[job.layer].try_emplace(job.target_note, SourcedSample{std::string(), render});
      for (std::uint64_t i : prepared.shared_layers) {
        dyn[i].try_emplace(job.target_note, SourcedSample{std::string(), render});
        plan->second.requested.emplace(i, job.target_note);
      }
      return InsertOutcome::Inserted;
    }
  }
  log::debug(kNotesTarget, "gap-fill render DISCARDED tone={} target={} (tone unloaded/reloaded meanwhile)", job.tone,
             job.target_note);
  return InsertOutcome::Discarded;
}

std::optional<InsertOutcome> serve_gap_fill_job(SampleStoreLock& store, const GapFillJob& job,
                                                const pitch_shift::PitchShifterFactory& factory) {
  // None when the job no longer applies. The timing covers render plus insert, and both log lines
  // appear only for Inserted.
  const auto prepared = prepare_gap_fill_job(store, job);
  if (!prepared) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  file_access::SharedSample render = render_gap_note(*prepared->source, job.target_note, factory);
  const InsertOutcome outcome = insert_gap_render(store, job, *prepared, std::move(render));
  if (outcome == InsertOutcome::Inserted) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const int shift = static_cast<int>(job.target_note) - static_cast<int>(prepared->entry.source_note);
    log::debug(kNotesTarget, "gap-fill render inserted tone={} target={} layers={} (no voice started)", job.tone,
               job.target_note, layer_list(job, prepared->shared_layers));
    log::info(kLoadingTarget, "[gap-fill] {}: generated note {} ({} st from {}) for {} layer(s) via {} in {} ms",
              job.tone, job.target_note, signed_text(shift), prepared->entry.source_note,
              1 + prepared->shared_layers.size(), pitch_shift::kBackendName, ms);
  }
  return outcome;
}

void gap_fill_worker(Receiver<GapFillJob> jobs, SharedSampleStore store, pitch_shift::PitchShifterFactory factory) {
  log::info(kLoadingTarget, "[gap-fill] worker thread started (backend: {}, lazy)", pitch_shift::kBackendName);
  // The loop ends when recv yields nothing, which ends the thread.
  while (auto job = jobs.recv()) {
    try {
      (void)serve_gap_fill_job(*store, *job, factory);
    } catch (const std::exception& e) {
      // A failed render loses one note, never the worker.
      log::warn(kLoadingTarget, "[gap-fill] {}: render of note {} failed: {}", job->tone, job->target_note, e.what());
    }
  }
  log::info(kLoadingTarget, "[gap-fill] worker thread shutting down");
}

Result<void> start_gap_fill_worker(Receiver<GapFillJob> jobs, SharedSampleStore store) {
  // The detached thread owns the receiver and the store handle. Failing to create it becomes an
  // Error.
  try {
    std::thread([jobs = std::move(jobs), store = std::move(store)]() mutable {
      gap_fill_worker(std::move(jobs), std::move(store));
    }).detach();
  } catch (const std::system_error& e) {
    return Error("Failed to spawn gap-fill thread", Error(e.what()));
  }
  return {};
}

}  // namespace quiravo::sample_store::gap_fill
