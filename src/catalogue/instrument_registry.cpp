/*
 * Holds the process-wide map of instrument records behind a reader-writer lock, together with the
 * values the player holds for each tone. Readers take the shared lock, and writers take the
 * exclusive lock. replace swaps in a whole new map and forgets all held values. merge and
 * add_missing fold records into the map, creating the map if no build has happened yet. After
 * hold_for_player marks a value for a tone, merge keeps that value from the existing record and
 * set_gain_for_folder leaves a held gain alone, until the next replace.
 */
#include "catalogue/instrument_registry.h"

#include <bitset>
#include <mutex>
#include <shared_mutex>

#include "common/rwlock.h"

namespace quiravo::catalogue {

namespace {

using HeldValues = std::bitset<kPlayerValueCount>;

bool holds(const HeldValues& held, PlayerValue value) { return held.test(static_cast<std::size_t>(value)); }

// Copies one player value between records. Reverb carries the release tail switch and size along
// with the reverb amount, so the three always travel together.
void copy_value(PlayerValue value, const InstrumentRecord& from, InstrumentRecord& to) {
  switch (value) {
    case PlayerValue::Gain: to.gain = from.gain; break;
    case PlayerValue::Gain1: to.gain1 = from.gain1; break;
    case PlayerValue::Gain2: to.gain2 = from.gain2; break;
    case PlayerValue::Gain3: to.gain3 = from.gain3; break;
    case PlayerValue::Gain4: to.gain4 = from.gain4; break;
    case PlayerValue::ReleaseGain: to.release_gain = from.release_gain; break;
    case PlayerValue::MuteGain: to.mute_gain = from.mute_gain; break;
    case PlayerValue::Reverb:
      to.reverb = from.reverb;
      to.release_tail_on = from.release_tail_on;
      to.release_tail_size = from.release_tail_size;
      break;
  }
}

// `incoming` with the held values of the record it replaces.
InstrumentRecord with_held_values(InstrumentRecord incoming, const InstrumentRecord& replaced, const HeldValues& held) {
  // Walks every value index, so any combination of held bits is restored. With Gain and Reverb
  // held, incoming keeps its other fields but takes the gain and the three reverb fields from the
  // replaced record.
  for (std::size_t i = 0; i < kPlayerValueCount; ++i) {
    if (held.test(i)) copy_value(static_cast<PlayerValue>(i), replaced, incoming);
  }
  return incoming;
}

}  // namespace

// records stays empty until replace, merge or add_missing runs, which is how is_built tells a
// built registry from an empty one. held maps a tone to the values hold_for_player has marked.
struct InstrumentRegistry::State {
  mutable RwLock lock;
  std::optional<RecordMap> records;  // none until the first build
  std::unordered_map<ToneId, HeldValues, ToneIdHash> held;
};

InstrumentRegistry::InstrumentRegistry() : state_(std::make_unique<State>()) {}
InstrumentRegistry::~InstrumentRegistry() = default;

std::optional<InstrumentRecord> InstrumentRegistry::lookup(const ToneId& tone) const {
  std::shared_lock read(state_->lock);
  if (!state_->records) return std::nullopt;
  auto it = state_->records->find(tone);
  if (it == state_->records->end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> InstrumentRegistry::folder_path(const std::filesystem::path& root,
                                                                     const ToneId& tone) const {
  // The folder is copied under the read lock and joined only after the lock is released.
  std::filesystem::path folder;
  {
    std::shared_lock read(state_->lock);
    if (!state_->records) return std::nullopt;
    auto it = state_->records->find(tone);
    if (it == state_->records->end()) return std::nullopt;
    folder = it->second.folder;
  }
  // Joining an absolute folder yields that folder, as records of the second
  // audio location need.
  return root / folder;
}

// Both flags read false for an unknown tone or before the first build.
bool InstrumentRegistry::loop_flag(const ToneId& tone) const {
  std::shared_lock read(state_->lock);
  if (!state_->records) return false;
  auto it = state_->records->find(tone);
  return it != state_->records->end() && it->second.extend_loops;
}

bool InstrumentRegistry::layer_flag(const ToneId& tone) const {
  std::shared_lock read(state_->lock);
  if (!state_->records) return false;
  auto it = state_->records->find(tone);
  return it != state_->records->end() && it->second.dyn1_staccato;
}

void InstrumentRegistry::for_each(const std::function<void(const ToneId&, const InstrumentRecord&)>& visit) const {
  std::shared_lock read(state_->lock);
  if (!state_->records) return;
  // visit runs while the read lock is held, so writers wait until the whole walk ends.
  for (const auto& [tone, record] : *state_->records) visit(tone, record);
}

bool InstrumentRegistry::is_built() const {
  std::shared_lock read(state_->lock);
  return state_->records.has_value();
}

void InstrumentRegistry::replace(RecordMap records) {
  // Moving the old map out lets its records be destroyed after the lock is released, so readers do
  // not wait on the destruction.
  RecordMap old;
  {
    std::unique_lock write(state_->lock);
    if (state_->records) old = std::move(*state_->records);
    state_->records = std::move(records);
    // Held values belong to the map being replaced, so all of them are forgotten.
    state_->held.clear();
  }
  // `old` is freed here, outside the lock.
}

// New tones are added as given. For a tone already present, the incoming record replaces the
// stored one, except that values held for that tone are kept from the stored record. Unlike
// add_missing, this does not skip the none tone, and each record counts once as either added or
// overriding.
MergeCounts InstrumentRegistry::merge(const RecordMap& records) {
  MergeCounts counts;
  std::unique_lock write(state_->lock);
  if (!state_->records) state_->records.emplace();
  for (const auto& [tone, record] : records) {
    // try_emplace stores a copy of record only when the tone is new; otherwise it leaves the entry
    // to the replacement below.
    const auto [it, inserted] = state_->records->try_emplace(tone, record);
    if (inserted) {
      ++counts.added;
      continue;
    }
    ++counts.overriding;
    const auto held = state_->held.find(tone);
    it->second = held == state_->held.end() ? record : with_held_values(record, it->second, held->second);
  }
  return counts;
}

// Never replaces a present record and skips the none tone. Returns how many tones were new, so
// tones already in the map count zero.
std::size_t InstrumentRegistry::add_missing(const RecordMap& records) {
  std::size_t added = 0;
  std::unique_lock write(state_->lock);
  if (!state_->records) state_->records.emplace();
  for (const auto& [tone, record] : records) {
    if (tone.is_none()) continue;
    if (state_->records->emplace(tone, record).second) ++added;
  }
  return added;
}

bool InstrumentRegistry::update(const ToneId& tone, const std::function<void(InstrumentRecord&)>& change) {
  std::unique_lock write(state_->lock);
  if (!state_->records) return false;
  auto it = state_->records->find(tone);
  if (it == state_->records->end()) return false;
  // change runs under the write lock and edits the stored record in place.
  change(it->second);
  return true;
}

// Compares stored folder paths as paths, without resolving them on disk. Tones whose Gain is held
// are skipped and not counted.
std::size_t InstrumentRegistry::set_gain_for_folder(const std::filesystem::path& folder, float gain) {
  std::size_t changed = 0;
  std::unique_lock write(state_->lock);
  if (!state_->records) return 0;
  for (auto& [tone, record] : *state_->records) {
    const auto held = state_->held.find(tone);
    if (record.folder == folder && (held == state_->held.end() || !holds(held->second, PlayerValue::Gain))) {
      record.gain = gain;
      ++changed;
    }
  }
  return changed;
}

// Marks the value as held before applying change, so later merges and folder gain updates keep
// what change sets. Returns a copy of the record after the change. When the registry is unbuilt or
// the tone is unknown it returns none and marks nothing. An empty change only marks the value.
std::optional<InstrumentRecord> InstrumentRegistry::hold_for_player(
    const ToneId& tone, PlayerValue value, const std::function<void(InstrumentRecord&)>& change) {
  std::unique_lock write(state_->lock);
  if (!state_->records) return std::nullopt;
  auto it = state_->records->find(tone);
  if (it == state_->records->end()) return std::nullopt;
  state_->held[tone].set(static_cast<std::size_t>(value));
  if (change) change(it->second);
  return it->second;
}

// One registry for the process, created on first use; a function-local static is initialised once,
// even under concurrent first calls.
InstrumentRegistry& instrument_registry() {
  static InstrumentRegistry registry;
  return registry;
}

std::optional<InstrumentRecord> lookup_instrument_record(const ToneId& tone) { return instrument_registry().lookup(tone); }
std::optional<std::filesystem::path> instrument_folder_path(const std::filesystem::path& root, const ToneId& tone) {
  return instrument_registry().folder_path(root, tone);
}
bool tone_record_loop_flag(const ToneId& tone) { return instrument_registry().loop_flag(tone); }
bool tone_record_layer_flag(const ToneId& tone) { return instrument_registry().layer_flag(tone); }
void replace_registry(RecordMap records) { instrument_registry().replace(std::move(records)); }
MergeCounts merge_records(const RecordMap& records) { return instrument_registry().merge(records); }
std::size_t add_missing_records(const RecordMap& records) { return instrument_registry().add_missing(records); }

}  // namespace quiravo::catalogue
