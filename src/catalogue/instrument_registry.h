// The instrument registry: the live, process-wide table of every instrument
// the library knows, one InstrumentRecord per ToneId. The start-up pipeline
// replaces it once; the second audio location and the installer merge records
// in; the reverb command and the loudness job update single records. Readers
// get copies, so the lock is held only for a hash probe and a copy.
// What the player set live on a tone stays in its record: a gain slot's level,
// to which the voice engine's live trim of that slot is a factor, and the
// reverb. A measurement landing later, or a merge that puts a record read from
// disk in its place, leaves those values as they are, so the player keeps
// hearing what they last asked for.
// Any thread; one reader-writer lock that prefers writers, never held while
// files are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "catalogue/instrument_type.h"
#include "catalogue/tone_id.h"

namespace quiravo::catalogue {

// The instrument's own reverb; damping is 1 - brightness of instrument.json.
struct InstrumentReverb {
  float decay_secs = 0.0f;
  float wet = 0.0f;
  float damping = 0.0f;
  friend bool operator==(const InstrumentReverb&, const InstrumentReverb&) = default;
};

// Release-tail reverb size class.
enum class ReleaseTailSize : std::uint8_t { Short = 0, Medium = 1, Long = 2 };

// One instrument folder as the engine needs it. Values copied from the
// `behavior` object of instrument.json keep their optionality.
struct InstrumentRecord {
  // Relative to the library root it was built for; a full path for the second audio location.
  std::filesystem::path folder;
  std::string category;
  InstrumentType instrument_type = InstrumentType::None;

  std::optional<std::string> slide_style;
  std::optional<float> gain1, gain2, gain3, gain4;  // dB per dynamic layer
  std::optional<float> pan1, pan2, pan3, pan4;
  std::optional<InstrumentReverb> reverb;
  std::optional<std::uint32_t> min_hold_ms_low, min_hold_ms_high;
  std::optional<float> bend_range_semis;
  std::optional<float> press_db;
  ToneId layer_split_partner = ToneId::none();

  float gain = 0.0f;  // dB
  float release_gain = 0.0f;
  float mute_gain = 0.0f;
  float brightness = 0.0f;
  float vary_tune_cents = 0.0f;

  bool release_tail_on = false;
  ReleaseTailSize release_tail_size = ReleaseTailSize::Short;

  bool piano_family = false;
  bool tail_not_smooth = false;
  bool supports_pedal_down = false;
  bool uses_phrase_start_dyn1 = false;
  bool dyn1_staccato = false;
  bool sustain_common_tones_on_chord_change = false;
  bool extend_loops = false;
  bool suppress_release_on_chord_change = false;

  std::optional<bool> swell, hammer_ons;
  std::optional<bool> glide, slide, press, lift;

  friend bool operator==(const InstrumentRecord&, const InstrumentRecord&) = default;
};

using RecordMap = std::unordered_map<ToneId, InstrumentRecord, ToneIdHash>;

// The values of a record that the player sets while playing: the level of a
// gain slot (gain, gain1..gain4, releaseGain, muteGain) and the reverb
// (reverb, release_tail_on and release_tail_size together).
enum class PlayerValue : std::uint8_t { Gain, Gain1, Gain2, Gain3, Gain4, ReleaseGain, MuteGain, Reverb };
inline constexpr std::size_t kPlayerValueCount = static_cast<std::size_t>(PlayerValue::Reverb) + 1;

struct MergeCounts {
  std::size_t added = 0;
  std::size_t overriding = 0;
};

class InstrumentRegistry {
 public:
  InstrumentRegistry();
  ~InstrumentRegistry();
  InstrumentRegistry(const InstrumentRegistry&) = delete;
  InstrumentRegistry& operator=(const InstrumentRegistry&) = delete;

  std::optional<InstrumentRecord> lookup(const ToneId& tone) const;
  // root / folder, or the folder itself when it is a full path.
  std::optional<std::filesystem::path> folder_path(const std::filesystem::path& root, const ToneId& tone) const;
  bool loop_flag(const ToneId& tone) const;   // extend_loops
  bool layer_flag(const ToneId& tone) const;  // dyn1_staccato
  // Whole-registry read under the read lock, in the map's own order. The
  // visitor must not call back into the registry (the lock is not recursive).
  void for_each(const std::function<void(const ToneId&, const InstrumentRecord&)>& visit) const;
  bool is_built() const;

  // Also lets go of every value held for the player: the start-up's, before
  // anything was played.
  void replace(RecordMap records);
  // A record replaced keeps the values held for the player from the one it replaces.
  MergeCounts merge(const RecordMap& records);
  // Adds the records whose tone the registry does not hold yet, never one of
  // kind None; records already held stay as they are. How many were added.
  std::size_t add_missing(const RecordMap& records);
  // Applies `change` to the record of `tone` under the write lock; false when there is none.
  bool update(const ToneId& tone, const std::function<void(InstrumentRecord&)>& change);
  // Sets `gain` of every record whose folder equals `folder`, except those held
  // for the player; the number of records changed.
  std::size_t set_gain_for_folder(const std::filesystem::path& folder, float gain);
  // Under one hold of the write lock: marks `value` of the tone's record as
  // held for the player, applies `change` (when given) and reads the record.
  // From then on a measurement or a merge leaves that value as it is, so a
  // live trim made relative to it keeps its level. None when the tone has no
  // record (nothing is marked then).
  std::optional<InstrumentRecord> hold_for_player(const ToneId& tone, PlayerValue value,
                                                  const std::function<void(InstrumentRecord&)>& change = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide registry and the readers and writers over it.
InstrumentRegistry& instrument_registry();
std::optional<InstrumentRecord> lookup_instrument_record(const ToneId& tone);
std::optional<std::filesystem::path> instrument_folder_path(const std::filesystem::path& root, const ToneId& tone);
bool tone_record_loop_flag(const ToneId& tone);
bool tone_record_layer_flag(const ToneId& tone);
void replace_registry(RecordMap records);
MergeCounts merge_records(const RecordMap& records);
std::size_t add_missing_records(const RecordMap& records);

}  // namespace quiravo::catalogue
