// The instrument editor's live trims of one instrument's gain slots and reverb,
// stored on request in its instrument.json, and the reverb read back from it.
// The live change is made at once; a save is written off the main thread, in
// order with the file's other saves, and answered when done (InstrumentSaves).
// The live change stays when the file cannot be written,
// as in the shipped library, whose files are never changed: a save asked for
// there answers why (edit_instrument_json refuses it).
#include "command_table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "catalogue/analysis_admission.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/tone_id.h"
#include "commands/app_state.h"
#include "common/json_read.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "ipc/json_text.h"
#include "paths_log/app_paths.h"
#include "voice_manager/instrument_levels.h"

namespace quiravo::commands {

namespace {

namespace fs = std::filesystem;
using catalogue::InstrumentRecord;
using catalogue::ToneId;

struct KnownTone {
  ToneId tone;
  InstrumentRecord record;
};

Result<KnownTone> known_tone(std::uint16_t id) {
  const ToneId tone = catalogue::tone_from_id(id);
  auto record = catalogue::lookup_instrument_record(tone);
  if (!record) return Error(fmt::format("unknown tone {}", id));
  return KnownTone{tone, std::move(*record)};
}

Result<fs::path> instrument_json_of(const InstrumentRecord& record) {
  auto root = paths_log::app_paths::find_audio_dir();
  if (!root) return std::move(root).error();
  return *root / record.folder / "instrument.json";
}

// The file that a save asked for goes into; none when none was asked for.
Result<std::optional<fs::path>> file_to_save(const InstrumentRecord& record, bool persist) {
  if (!persist) return std::optional<fs::path>();
  auto file = instrument_json_of(record);
  if (!file) return std::move(file).error();
  return std::optional(std::move(*file));
}

// `decimals` places, halves away from zero, on the exact double of the float.
json::Value rounded(float value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return json::Value(std::round(static_cast<double>(value) * scale) / scale);
}

enum class ReverbMode { Normal, ReleaseOnly };

// A melody instrument with some wet level reverberates its voices; every other
// call keeps only the release tail, sized by the decay.
ReverbMode reverb_mode(const InstrumentRecord& record, float wet) {
  return record.category == "melody" && wet > 0.0f ? ReverbMode::Normal : ReverbMode::ReleaseOnly;
}

catalogue::ReleaseTailSize tail_size(float decay_secs) {
  const float d = std::max(decay_secs, 0.001f);
  if (d <= 0.7f) return catalogue::ReleaseTailSize::Short;
  return d <= 1.5f ? catalogue::ReleaseTailSize::Medium : catalogue::ReleaseTailSize::Long;
}

// Held for the player: a record read again from disk (a merge) keeps it.
void update_record_reverb(const ToneId& tone, ReverbMode mode, float wet, float decay_secs, float damping) {
  catalogue::instrument_registry().hold_for_player(tone, catalogue::PlayerValue::Reverb, [&](InstrumentRecord& record) {
    if (mode == ReverbMode::Normal) {
      record.reverb = catalogue::InstrumentReverb{decay_secs, wet, damping};
      record.release_tail_on = false;
    } else {
      record.reverb.reset();
      record.release_tail_on = true;
      record.release_tail_size = tail_size(decay_secs);
    }
  });
}

Result<void> store_reverb(const fs::path& path, ReverbMode mode, float wet, float decay_secs, float brightness,
                          std::chrono::milliseconds lock_wait) {
  auto edited = catalogue::edit_instrument_json(path, [&](json::Value& document) -> Result<bool> {
    json::Value* behavior = catalogue::behavior_object_mut(document);
    if (behavior == nullptr) return Error("behavior is not a JSON object");
    json::Value reverb = json::Value::object();
    reverb.set("mode", mode == ReverbMode::Normal ? "normal" : "releaseOnly");
    reverb.set("decaySecs", rounded(decay_secs, 1));
    reverb.set("wet", rounded(wet, 2));
    reverb.set("brightness", rounded(brightness, 2));
    behavior->set("reverb", std::move(reverb));
    behavior->erase("releaseReverb");
    return true;
  }, lock_wait);
  if (!edited) return std::move(edited).error();
  return {};
}

struct StoredReverb {
  float wet = 0.0f;
  float decay_secs = 1.1f;
  float brightness = 0.42f;
};

float legacy_decay(const json::Value* size) {
  const std::string* word = size != nullptr ? size->get_string() : nullptr;
  if (word == nullptr) return 1.1f;
  const std::string_view trimmed = unicode::trim(*word);
  if (unicode::equals_ignore_ascii_case(trimmed, "long") || unicode::equals_ignore_ascii_case(trimmed, "large"))
    return 2.0f;
  return unicode::equals_ignore_ascii_case(trimmed, "short") ? 0.4f : 1.1f;
}

float number_or(const json::Value* value, float otherwise) {
  if (value == nullptr) return otherwise;
  const auto number = value->get_f64();
  return number ? static_cast<float>(*number) : otherwise;
}

// The reverb as the file holds it; defaults for whatever it lacks or cannot give.
StoredReverb read_stored_reverb(const fs::path& path) {
  StoredReverb out;
  auto text = read_file(path);
  if (!text) return out;
  auto document = json::parse(*text);
  if (!document || !document->is_object()) return out;
  const json::Value* behavior = document->find("behavior");
  if (behavior == nullptr || !behavior->is_object()) return out;
  const json::Value* reverb = behavior->find("reverb");
  if (reverb == nullptr || !reverb->is_object()) return out;
  const json::Value* mode = reverb->find("mode");
  const std::string* mode_word = mode != nullptr ? mode->get_string() : nullptr;
  if (mode_word != nullptr && unicode::equals_ignore_ascii_case(*mode_word, "normal")) out.wet = number_or(reverb->find("wet"), 0.25f);
  const json::Value* decay = reverb->find("decaySecs");
  out.decay_secs = decay != nullptr && decay->is_number() ? number_or(decay, 1.1f) : legacy_decay(reverb->find("size"));
  out.brightness = number_or(reverb->find("brightness"), 0.42f);
  return out;
}

// A 32-bit value written as the double it widens to.
double widened(float value) { return static_cast<double>(value); }

}  // namespace

void handle_set_instrument_gain(ipc::CommandContext& context, ipc::Answer<void> answer, AppState& app,
                                std::uint16_t tone, std::string slot_word, float db, bool persist) {
  std::string key;
  bool main = false;
  const auto trim = [&]() -> Result<std::optional<fs::path>> {
    auto known = known_tone(tone);
    if (!known) return std::move(known).error();
    const auto slot = voice_manager::gain_slot(slot_word);
    if (!slot) return Error(fmt::format("unknown gain slot '{}'", slot_word));
    // The factor is relative to the record's level of the slot, which a
    // loudness measurement or a merge of the record read again from disk may
    // still move: read it where the registry also keeps it from moving, so the
    // level asked for is the level heard.
    auto held = catalogue::instrument_registry().hold_for_player(known->tone, slot->record_value);
    if (!held) return Error(fmt::format("unknown tone {}", tone));
    known->record = std::move(*held);
    const float relative = voice_manager::clamp_gain_db(db) -
                           voice_manager::clamp_gain_db(voice_manager::record_slot_db(known->record, *slot));
    const float factor = std::pow(10.0f, relative / 20.0f);
    voice_manager::set_tone_gain_factor(*app.voice_manager(), known->tone, slot->index, factor);
    key = slot->behavior_key;
    main = slot->index == 0;
    return file_to_save(known->record, persist);
  };
  auto file = trim();  // names the key first
  app.instrument_saves.save_or_answer(
      context.tasks, std::move(file),
      [key, main, db](const fs::path& path, std::chrono::milliseconds lock_wait) {
        // The loudness measurement sets only the main gain; a main gain saved
        // here must stay, 0 dB too.
        if (main) return catalogue::set_player_gain(path, db, lock_wait);
        return catalogue::set_behavior_number(path, key, db, lock_wait);
      },
      std::move(answer));
}

void handle_set_instrument_reverb(ipc::CommandContext& context, ipc::Answer<void> answer, AppState& app,
                                  std::uint16_t tone, float wet, float decay_secs, float brightness, bool persist) {
  ReverbMode mode = ReverbMode::ReleaseOnly;
  const auto apply = [&]() -> Result<std::optional<fs::path>> {
    auto known = known_tone(tone);
    if (!known) return std::move(known).error();
    mode = reverb_mode(known->record, wet);
    const float damping = 1.0f - std::clamp(brightness, 0.0f, 1.0f);
    update_record_reverb(known->tone, mode, wet, decay_secs, damping);
    {
      auto vm = app.voice_manager()->write();
      if (mode == ReverbMode::Normal) {
        voice_manager::apply_stream1_reverb(*vm, decay_secs, damping, wet, false);
      } else {
        vm->stream1_reverb_on = 0;
      }
    }
    return file_to_save(known->record, persist);
  };
  auto file = apply();  // finds the mode first
  app.instrument_saves.save_or_answer(
      context.tasks, std::move(file),
      [mode, wet, decay_secs, brightness](const fs::path& path, std::chrono::milliseconds lock_wait) {
        return store_reverb(path, mode, wet, decay_secs, brightness, lock_wait);
      },
      std::move(answer));
}

Result<ipc::Json> handle_get_instrument_reverb(ipc::CommandContext&, std::uint16_t tone) {
  auto known = known_tone(tone);
  if (!known) return std::move(known).error();
  auto path = instrument_json_of(known->record);
  if (!path) return std::move(path).error();
  const StoredReverb stored = read_stored_reverb(*path);
  return ipc::JsonObject()
      .add("brightness", widened(stored.brightness))
      .add("decaySecs", widened(stored.decay_secs))
      .add("isMelody", known->record.category == "melody")
      .add("wet", widened(stored.wet))
      .done();
}

}  // namespace quiravo::commands
