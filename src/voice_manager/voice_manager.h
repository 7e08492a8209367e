// VoiceManager: the voice engine's whole state: the voice slots, the three
// stereo stream buffers each block fills, the two synth layers with their
// effects chains, the melody and release reverbs, the playback settings the
// commands change, the per-instrument humanising states and the sample
// library handle. One per process, shared behind one writer-preferring
// reader-writer lock (SharedVoiceManager); every member function expects that
// lock held by the caller unless it says otherwise. The audio thread takes the
// write lock once per block for render_block and never waits on anything else.
// README.md in this folder lists the members, their threads and the order of
// a block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/channel.h"
#include "common/rwlock.h"
#include "sample_store/sample_source.h"
#include "catalogue/tone_id.h"
#include "synth/fx_units.h"
#include "synth/noise_clip.h"
#include "synth/synth_engine.h"
#include "synth/synth_params.h"
#include "voice_manager/release_tail.h"
#include "voice_manager/stem_tap.h"
#include "voice_manager/strum_realism.h"
#include "voice_manager/tuning.h"
#include "voice_manager/voice.h"

namespace quiravo::voice_manager {

using catalogue::ToneId;
using catalogue::ToneIdHash;

// Runtime gain overrides of one instrument, each a factor.
struct ToneGains {
  float main = 1.0f;
  std::array<float, 4> layers = {1.0f, 1.0f, 1.0f, 1.0f};
  float release = 1.0f;
  float mute = 1.0f;
};

struct LegatoMemory {
  std::optional<Clock::time_point> released_at;  // none while the note is held
  bool has_note = false;
  std::uint8_t last_note = 0;
};

struct ChordDetune {
  bool active = false;
  float cents = 0.0f;
};

struct ReverbApplied {
  bool applied = false;
  float decay = 0.0f;
  float damping = 0.0f;
};

// One ensemble's settings of the modelled strings.
struct ModelledStringsEnsemble {
  float gain_db = 0.0f;
  float brightness_db = 0.0f;
  std::int8_t quiet = 0;
  std::int8_t loud = 0;
};
inline constexpr std::array<const char*, 6> kModelledStringsNames = {
    "chamber", "chamber (SATB)", "orchestra", "orchestra (SATB)", "soloist (chamber)", "soloist (orch)"};
inline constexpr std::array<ModelledStringsEnsemble, 6> kModelledStringsDefaults = {{
    {0.0f, -10.0f, 0, 0},
    {0.0f, -10.0f, 0, 0},
    {5.0f, -7.0f, 0, 0},
    {5.0f, -7.0f, 0, 0},
    {0.0f, -10.0f, 0, 0},
    {0.0f, -7.0f, 0, 0},
}};

struct NoteKey {
  ToneId tone;
  std::uint8_t note = 0;
  friend bool operator==(const NoteKey&, const NoteKey&) = default;
};
struct NoteKeyHash {
  std::size_t operator()(const NoteKey& k) const noexcept { return ToneIdHash{}(k.tone) * 131 + k.note; }
};
struct VariationKey {
  ToneId tone;
  std::uint8_t note = 0;
  std::uint64_t layer = 0;
  friend bool operator==(const VariationKey&, const VariationKey&) = default;
};
struct VariationKeyHash {
  std::size_t operator()(const VariationKey& k) const noexcept {
    return (ToneIdHash{}(k.tone) * 131 + k.note) * 8 + k.layer;
  }
};

// Entries of the render's chord-ending pass.
struct ChordEndingA {
  Clock::time_point start;
  std::size_t voice = 0;
  double duration = 0.0;  // output frames from the start offset to the sample end
  float rate = 1.0f;
  ToneId tone;
};
struct ChordEndingB {
  Clock::time_point start;
  double cut = 0.0;  // source frames past the start offset
  float rate = 1.0f;
  ToneId tone;
};
struct ChordEndingD {
  std::size_t voice = 0;
  double duration = 0.0;
  float rate = 1.0f;
};
struct EnsembleSeat {
  Clock::time_point start;
  std::size_t voice = 0;
  std::uint8_t note = 0;
};

// What a new output rate replaces, built before the voice manager's lock is
// taken: the render never waits for megabytes of zeroing and allocation.
struct RateState {
  std::array<synth::SynthFxChain, 2> synth_fx;
  std::array<synth::FreeverbChannel, 3> release_reverbs;
  synth::FreeverbChannel stream1_reverb;
};

// Builds the chains (default patch, snapped) and reverbs for a rate. Any
// thread but the audio thread; takes no lock.
RateState build_rate_state(std::uint32_t rate);

class VoiceManager {
 public:
  static constexpr std::size_t kInitialVoices = 64;
  static constexpr std::size_t kRetiredVoicesCapacity = 128;
  static constexpr std::size_t kTailsCapacity = 64;
  static constexpr std::size_t kStreamInitialValues = 8192;
  static constexpr std::size_t kScratchCapacity = 128;

  // The defaults of a fresh engine at 48 kHz (builds; not on the audio thread).
  VoiceManager();
  ~VoiceManager();
  VoiceManager(VoiceManager&&) noexcept;
  VoiceManager& operator=(VoiceManager&&) noexcept;

  // ---- Voices
  std::vector<Voice> voices;
  std::uint64_t max_voices = 64;
  std::vector<Voice> retired_voices;
  std::vector<ReleaseTail> retired_tails;
  std::vector<std::pair<Clock::time_point, std::uint8_t>> recent_velocities;
  std::unordered_map<NoteKey, Clock::time_point, NoteKeyHash> last_note_starts;
  // The clock note starts and stops read: repeats, legato gaps, release
  // layers. An offline render sets it to rendered time, tests hold it still.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // ---- Streams and output
  std::array<std::vector<float>, 3> stream_buffers;
  std::array<std::vector<float>, 2> synth_scratch;
  // Mid and side sums of the synth voices of streams 0, 1 and 2 (mid0, side0, mid1, ...), one value a frame.
  std::array<std::vector<float>, 6> synth_mid_side;
  float volume_gain = 0.5f;     // target of the host's volume smoother
  float volume_current = 0.5f;  // the host's smoothed value, stored back every block
  float volume_smoothing = 0.0f;
  float gain_smoothing = 0.0f;
  std::uint32_t block_counter = 0;  // the host zeroes it before each block; the render counts in it
  std::uint64_t last_block_frames = 0;
  // The recorder's stem taps while a take is captured; the audio host clones them every block.
  RecorderTap recorder_tap;

  // ---- Synthesizer
  std::array<synth::SynthParams, 3> synth_params;
  std::array<synth::SynthFxChain, 2> synth_fx;
  std::uint8_t fx_b_layer = 1;
  std::uint64_t synth_note_counter = 0;
  std::shared_ptr<const synth::NoiseClip> noise_clip;
  std::array<std::uint32_t, 2> synth_tail_remaining{};
  std::array<std::uint32_t, 2> synth_tail_hold{};
  std::uint32_t synth_tail_length = 0;
  std::uint32_t synth_tail_hold_length = 0;
  float bass_synth_gain = 1.0f;
  float bass_synth_gain_target = 1.0f;

  // ---- Render scratch lists, kept allocated between blocks
  std::vector<ChordEndingA> chord_a;
  std::vector<ChordEndingB> chord_b;
  std::vector<std::size_t> chord_c;
  std::vector<ChordEndingD> chord_d;
  std::vector<EnsembleSeat> ensemble_seats;
  std::vector<EnsembleSeat> ensemble_kept;

  // ---- Reverbs
  synth::FreeverbChannel stream1_reverb;
  std::uint32_t stream1_reverb_on = 0;
  float stream1_reverb_wet = 0.0f;
  ReverbApplied stream1_reverb_applied;
  std::array<synth::FreeverbChannel, 3> release_reverbs;
  // The chains and reverbs are still as built for `sample_rate`: nothing has
  // sounded through them and no instrument has set them. Opening a stream at
  // that rate then has nothing to rebuild.
  bool rate_state_as_built = true;
  std::vector<ReleaseTail> tails;

  // ---- Sample library (none until start-up installs it)
  std::shared_ptr<sample_store::SampleSource> sample_source;

  // ---- Playback settings
  float sample_rate = 48000.0f;
  float max_tune_correction = 25.0f;
  float master_tune_cents = 0.0f;
  std::uint8_t tuning_system = 0;
  std::uint8_t tuning_anchor = 0;
  std::uint8_t sustain_mode = 0;
  std::uint8_t solfege_key = 0;
  bool solfege_ah = false;
  std::map<std::uint8_t, std::int8_t> solfege_alterations;
  std::uint8_t accent_enabled = 1;
  std::uint8_t tuning_variation_enabled = 1;
  std::uint8_t gain_variation_enabled = 0;
  std::uint8_t synth_tails_on = 1;
  ToneId current_tone{catalogue::ToneKind::Piano, 0};
  std::uint16_t chord_pc_mask = 0;
  std::uint16_t scale_pc_mask = 0;
  std::uint8_t batch_active = 0;
  std::uint8_t batch_layer = 0;
  std::uint8_t sustain_flag = 0;
  ChordDetune chord_detune;
  // Notes of the current instrument struck while it had nothing loaded (the
  // start instrument still loading as the window appears): they start once its
  // samples arrive, unless released first. Oldest first; a full list drops its
  // oldest.
  struct WaitingNote {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t group = 0;
    Clock::time_point struck{};
  };
  std::array<WaitingNote, 16> waiting_notes{};
  std::size_t waiting_count = 0;

  // ---- Per-instrument state (entries created on first use, never removed)
  std::unordered_map<ToneId, AccentState, ToneIdHash> accent_states;
  std::unordered_map<VariationKey, VariationState, VariationKeyHash> variation_states;
  std::unordered_map<ToneId, TuningVariationState, ToneIdHash> tuning_variation;
  std::unordered_map<ToneId, GainVariationState, ToneIdHash> gain_variation;
  std::unordered_map<ToneId, AmgState, ToneIdHash> amg_states;
  std::unordered_map<ToneId, ToneGains, ToneIdHash> tone_gains;
  std::unordered_map<ToneId, float, ToneIdHash> tone_brightness;
  std::uint64_t pedal_round_robin = 0;
  std::array<LegatoMemory, 3> legato_memory;
  std::array<ModelledStringsEnsemble, 6> modelled_strings = kModelledStringsDefaults;

  // ---- Messaging with the release-tail worker
  std::shared_ptr<VoiceMessageRing> message_receiver;
  std::optional<Sender<TailRenderRequest>> tail_request_sender;
  std::shared_ptr<Graveyard> graveyard;

  // ---- Operations on the voice list (command threads)
  void compact_voice_list();
  bool find_sounding_voice(const ToneId& tone) const;
  std::size_t active_voice_count() const;
  // Frees the retired voices and tails and what the audio thread buried;
  // note start calls it before starting voices. Never on the audio thread.
  void free_retired();
  // Keeps the retired list able to take every voice of the list without allocating.
  void reserve_retired();

  // ---- The block (audio thread)
  void render_block(std::uint64_t frames);
  void drain_voice_messages();

  // ---- Release tails (command threads, lock held)
  void request_tail_render(std::uint64_t reverb, std::uint8_t stream, std::vector<float> samples);

  // ---- Settings (command threads, lock held)
  void fade_all_voices(bool duck_synth_layers);
  // Ends every voice and tail at once, without a fade, freeing what they
  // hold: for a stream that opened at a new rate, where the voices of the
  // previous rate would sound off pitch and a fade kept silent would still
  // feed the synth chains' delay and reverb, whose echo comes out after it.
  void end_all_voices();
  void update_synth_tail_length();
  void apply_synth_fx_params(std::uint8_t role, synth::SynthParams params);
  // Clamps to 4..64 and ends or adds voices; logs as the voice-count command does.
  void set_max_voices(std::uint64_t requested);
  // Takes the rate-dependent state built for `rate` (the locked part of
  // set_output_sample_rate); `fresh` leaves holding the state it replaced, for
  // the caller to free once the lock is released. Without `fresh` the state in
  // place is kept, which only fits while it is as built for `rate`.
  void retime(std::uint32_t rate, RateState* fresh);

 private:
  void prepare_buffers(std::size_t values);
  bool block_is_idle() const;
  void render_idle_block(std::uint64_t frames);
  void advance_bass_gain();
  void chord_ending_pass();
  void ensemble_seating_pass();
  void render_frames(std::uint64_t frames, std::array<bool, 2>& layer_sounding);
  void retire_finished_voices();
  void process_synth_layers(std::uint64_t frames, const std::array<bool, 2>& sounding);
  void mix_reverb_and_tails(std::uint64_t frames);
  void let_go(std::vector<float>&& floats, file_access::SharedSample&& sample);
  void retire_tail(ReleaseTail&& tail);
};

// A tail ring for a voice of `tone`: present when the instrument's record asks
// for a release tail (its reverb index with it). Command threads.
std::optional<std::pair<TailRing, std::uint8_t>> allocate_tail_ring(const ToneId& tone, float sample_rate);

// The shorter-fade rule of note releases and voice stealing: a running fade
// keeps its level and reaches silence within `frames` of a full-level fade; a
// voice without one starts a fade of `frames`.
void shorten_fade(Ramp& fade, float frames);

// Puts every envelope of a synth voice that is not off into its release of `release_samples`.
void release_synth_envelopes(synth::SynthVoice& voice, float release_samples);

// The all-notes-off fade of one voice: a sampled voice by the shorter-fade rule
// over `frames`, a synth voice through its envelopes within 0.1 s.
void fade_voice_quickly(Voice& v, float frames);

using LockedVoiceManager = RwLocked<VoiceManager>;
using SharedVoiceManager = std::shared_ptr<LockedVoiceManager>;

// A voice manager at 48 kHz with its release reverbs and synth tail length, behind its lock.
SharedVoiceManager new_voice_manager();

// Re-times the engine for a new output rate (takes the write lock itself); a
// changed rate fades every voice. Then stores the process-wide output rate.
void set_output_sample_rate(LockedVoiceManager& manager, std::uint32_t rate);

// Starts the "release-tail-render" worker and installs its channels, or logs
// the warning and leaves tails synchronous. Returns the thread (joinable) or none.
std::optional<std::thread> start_release_tail_worker(LockedVoiceManager& manager);

}  // namespace quiravo::voice_manager
