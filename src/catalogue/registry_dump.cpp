/*
 * Turns instrument records into JSON for dumping. record_to_json writes one object per record,
 * with every field under a camelCase key. Empty optionals, a missing reverb and a missing layer
 * split partner are written as JSON null, so each key is always present. registry_to_json gathers
 * the records into an array in a fixed order, sorted by tone kind and then custom index, whatever
 * order the map iterates in.
 */
#include "catalogue/registry_dump.h"

#include <algorithm>
#include <vector>

namespace quiravo::catalogue {
namespace {

// An empty optional becomes JSON null rather than being left out, so every optional field of the
// record still shows its key in the dump.
template <class T>
json::Value optional_value(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// Maps the three sizes to the words used under "releaseTailSize".
std::string_view tail_size_word(ReleaseTailSize size) {
  switch (size) {
    case ReleaseTailSize::Short: return "short";
    case ReleaseTailSize::Medium: return "medium";
    case ReleaseTailSize::Long: return "long";
  }
  // Reached only for a value outside the three enumerators; it gives the same word as Short.
  return "short";
}

}  // namespace

json::Value record_to_json(const ToneId& tone, const InstrumentRecord& r) {
  json::Value o = json::Value::object();
  // "tone" is the display form of the whole id, while "toneId" below carries only custom_index, so
  // the kind shows only through this text.
  o.set("tone", tone_display(tone));
  o.set("toneId", tone.custom_index);
  o.set("folder", r.folder.string());
  o.set("category", r.category);
  o.set("instrumentType", std::string(instrument_type_word(r.instrument_type)));
  o.set("releaseTailOn", r.release_tail_on);
  o.set("releaseTailSize", std::string(tail_size_word(r.release_tail_size)));
  // A present reverb becomes a nested object of decay, wet and damping; an absent one becomes null
  // under the same key.
  if (r.reverb) {
    json::Value reverb = json::Value::object();
    reverb.set("decaySecs", r.reverb->decay_secs);
    reverb.set("wet", r.reverb->wet);
    reverb.set("damping", r.reverb->damping);
    o.set("reverb", std::move(reverb));
  } else {
    o.set("reverb", nullptr);
  }
  o.set("suppressReleaseOnChordChange", r.suppress_release_on_chord_change);
  // A partner for which is_none() holds is written as null; otherwise it is written in its display
  // form, like "tone".
  o.set("layerSplitPartner", r.layer_split_partner.is_none() ? json::Value(nullptr)
                                                              : json::Value(tone_display(r.layer_split_partner)));
  o.set("slideStyle", optional_value(r.slide_style));
  o.set("gain", r.gain);
  o.set("gain1", optional_value(r.gain1));
  o.set("gain2", optional_value(r.gain2));
  o.set("gain3", optional_value(r.gain3));
  o.set("gain4", optional_value(r.gain4));
  o.set("pan1", optional_value(r.pan1));
  o.set("pan2", optional_value(r.pan2));
  o.set("pan3", optional_value(r.pan3));
  o.set("pan4", optional_value(r.pan4));
  o.set("minHoldMsLow", optional_value(r.min_hold_ms_low));
  o.set("minHoldMsHigh", optional_value(r.min_hold_ms_high));
  o.set("bendRangeSemis", optional_value(r.bend_range_semis));
  o.set("pressDb", optional_value(r.press_db));
  o.set("releaseGain", r.release_gain);
  o.set("muteGain", r.mute_gain);
  o.set("brightness", r.brightness);
  o.set("varyTuneCents", r.vary_tune_cents);
  o.set("pianoFamily", r.piano_family);
  o.set("tailNotSmooth", r.tail_not_smooth);
  o.set("supportsPedalDown", r.supports_pedal_down);
  o.set("usesPhraseStartDyn1", r.uses_phrase_start_dyn1);
  o.set("dyn1Staccato", r.dyn1_staccato);
  o.set("sustainCommonTonesOnChordChange", r.sustain_common_tones_on_chord_change);
  o.set("extendLoops", r.extend_loops);
  o.set("swell", optional_value(r.swell));
  o.set("hammerOns", optional_value(r.hammer_ons));
  o.set("glide", optional_value(r.glide));
  o.set("slide", optional_value(r.slide));
  o.set("press", optional_value(r.press));
  o.set("lift", optional_value(r.lift));
  return o;
}

json::Value registry_to_json(const RecordMap& records) {
  // Sorts pointers into the const map instead of copying records; they stay valid because nothing
  // changes the map during the call.
  std::vector<const RecordMap::value_type*> sorted;
  sorted.reserve(records.size());
  for (const auto& entry : records) sorted.push_back(&entry);
  // Kind decides first and custom index breaks ties, e.g. (kind 0, index 5) comes before (kind 1,
  // index 2).
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    if (a->first.kind != b->first.kind) return a->first.kind < b->first.kind;
    return a->first.custom_index < b->first.custom_index;
  });
  json::Value out = json::Value::array();
  for (const auto* entry : sorted) out.items().push_back(record_to_json(entry->first, entry->second));
  return out;
}

}  // namespace quiravo::catalogue
