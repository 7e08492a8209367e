#include "catalogue/instrument_registry.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "common/rwlock.h"

namespace quiravo::catalogue {

struct InstrumentRegistry::State {
  mutable RwLock lock;
  std::optional<RecordMap> records;  // none until the first build
  std::unordered_set<ToneId, ToneIdHash> held_gains;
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
  for (const auto& [tone, record] : *state_->records) visit(tone, record);
}

bool InstrumentRegistry::is_built() const {
  std::shared_lock read(state_->lock);
  return state_->records.has_value();
}

void InstrumentRegistry::replace(RecordMap records) {
  RecordMap old;
  {
    std::unique_lock write(state_->lock);
    if (state_->records) old = std::move(*state_->records);
    state_->records = std::move(records);
    state_->held_gains.clear();
  }
  // `old` is freed here, outside the lock.
}

MergeCounts InstrumentRegistry::merge(const RecordMap& records) {
  MergeCounts counts;
  std::unique_lock write(state_->lock);
  if (!state_->records) state_->records.emplace();
  for (const auto& [tone, record] : records) {
    const bool inserted = state_->records->insert_or_assign(tone, record).second;
    ++(inserted ? counts.added : counts.overriding);
  }
  return counts;
}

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
  change(it->second);
  return true;
}

std::size_t InstrumentRegistry::set_gain_for_folder(const std::filesystem::path& folder, float gain) {
  std::size_t changed = 0;
  std::unique_lock write(state_->lock);
  if (!state_->records) return 0;
  for (auto& [tone, record] : *state_->records) {
    if (record.folder == folder && !state_->held_gains.contains(tone)) {
      record.gain = gain;
      ++changed;
    }
  }
  return changed;
}

std::optional<InstrumentRecord> InstrumentRegistry::hold_gain_for_player(const ToneId& tone) {
  std::unique_lock write(state_->lock);
  if (!state_->records) return std::nullopt;
  auto it = state_->records->find(tone);
  if (it == state_->records->end()) return std::nullopt;
  state_->held_gains.insert(tone);
  return it->second;
}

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
