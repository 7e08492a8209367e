// Repair passes 6 to 9: the reverb object, the melody archetype, the strum
// style and the slide style.
#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/unicode.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/sidecar_sync.h"
#include "catalogue/sidecar_sync_rewrite.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
using sidecar_sync::container_mut;
using sidecar_sync::kTarget;
using sidecar_sync::rewrite_instrument_json;

namespace {

// Off objects carry no size, since an empty size leaves the key out.
json::Value reverb_object(std::string_view mode, std::string_view size = {}) {
  json::Value object = json::Value::object();
  object.set("mode", mode);
  if (!size.empty()) object.set("size", size);
  return object;
}

// The reverb object that replaces an older "releaseReverb" value.
json::Value migrated_reverb(const json::Value& value) {
  // Numbers are compared as float against inclusive edges: 0 or less is off, 0.5 or 0.7 short, 1.0
  // or 1.5 medium, 2 large.
  if (value.is_number()) {
    const float x = static_cast<float>(*value.get_f64());
    if (x <= 0.0f) return reverb_object("off");
    if (x <= 0.7f) return reverb_object("releaseOnly", "short");
    if (x <= 1.5f) return reverb_object("releaseOnly", "medium");
    return reverb_object("releaseOnly", "large");
  }
  if (value.is_string()) {
    // Strings are trimmed and lowercased first, so " Long " gives large; empty, "off" and "none"
    // give off, and any other word, such as "short" or "hall", gives short.
    const std::string t = unicode::ascii_lower(unicode::trim(value.as_string()));
    if (t.empty() || t == "off" || t == "none") return reverb_object("off");
    if (t == "med" || t == "medium") return reverb_object("releaseOnly", "medium");
    if (t == "long") return reverb_object("releaseOnly", "large");
    return reverb_object("releaseOnly", "short");
  }
  return reverb_object("off");
}

// Only a boolean true counts; a missing key, false or the string "true" do not.
bool is_true(const json::Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

// The stored type word when it names a type, else the folder words.
InstrumentType folder_type(const json::Value& document, const InstrumentFolder& entry, const fs::path& root) {
  // A stored word naming a known type wins over the folder words, so a stamped or hand-set type
  // decides; otherwise the folder decides, with an empty relative path when it is not below the
  // root.
  if (const json::Value* word = document.find("type"); word != nullptr && word->is_string()) {
    const InstrumentType stored = instrument_type_from_word(word->as_string());
    if (stored != InstrumentType::None) return stored;
  }
  return instrument_type_for_folder(entry.category, path_relative_below(entry.folder, root).value_or(fs::path()));
}

// None gives an empty style, which the slide pass treats as leaving the file alone; every other
// type not listed here is written explicitly as "off".
std::string_view slide_style_for(InstrumentType type) {
  switch (type) {
    case InstrumentType::Guitar:
    case InstrumentType::Harp:
    case InstrumentType::BassGuitar:
      return "hop";
    case InstrumentType::Synth:
    case InstrumentType::Strings:
    case InstrumentType::StringsSection:
      return "bend";
    case InstrumentType::None:
      return {};
    default:
      return "off";
  }
}

}  // namespace

std::string_view melody_archetype_name(MelodyArchetype archetype) {
  return archetype == MelodyArchetype::Mono ? "Mono" : "AlwaysSustains";
}

// Decided turns true once any object-valued entry of samples.json has a loop_start key, looped
// once any loop_start is a non-negative integer: entries whose loop_start is null are decided but
// not looped. A missing, unparsable or non-object file gives the default signal.
LoopSignal samples_loop_signal(const fs::path& folder) {
  LoopSignal signal;
  auto text = file_access::vfs::vfs_read_to_string(folder / "samples.json");
  if (!text) return signal;
  auto document = json::parse(*text);
  if (!document || !document->is_object()) return signal;
  for (const json::Member& member : document->members()) {
    if (!member.value.is_object()) continue;
    const json::Value* loop_start = member.value.find("loop_start");
    if (loop_start == nullptr) continue;
    signal.decided = true;
    signal.looped = signal.looped || loop_start->is_unsigned();
  }
  return signal;
}

void sync_reverb_schema(const fs::path& root) { sync_reverb_schema(root, walk_instrument_folders(root)); }

void sync_reverb_schema(const fs::path& /*root*/, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    const fs::path path = entry.folder / "instrument.json";
    const bool written = rewrite_instrument_json(path, "[reverb-heal] ", [&](json::Value& document) {
      json::Value* behavior = document.find("behavior");  // never created here
      // A file that already has reverb keeps any releaseReverb it also holds; nothing is migrated
      // over an existing value.
      if (behavior == nullptr || !behavior->is_object() || behavior->contains("reverb")) return false;
      const json::Value* old = behavior->find("releaseReverb");
      if (old == nullptr) return false;
      // The migrated value is built before the erase because old points into behavior and would
      // dangle once releaseReverb is removed.
      json::Value reverb = migrated_reverb(*old);
      behavior->erase("releaseReverb");
      behavior->set("reverb", std::move(reverb));
      return true;
    });
    if (written) log::info(kTarget, "[reverb-heal] migrated releaseReverb\u2192reverb for {}", debug_quote(path));
  }
}

void sync_melody_archetype(const fs::path& root) { sync_melody_archetype(root, walk_instrument_folders(root)); }

void sync_melody_archetype(const fs::path& /*root*/, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    // Only folders of the melody category are looked at; archetype is captured by the edit so the
    // log line can name what was chosen.
    if (entry.category != "melody") continue;
    const fs::path path = entry.folder / "instrument.json";
    MelodyArchetype archetype = MelodyArchetype::Mono;
    const bool written = rewrite_instrument_json(path, "[melody-archetype] ", [&](json::Value& document) {
      json::Value* voicing = container_mut(document, "voicing");
      // A voicing that already sets either flag to true is left alone, and samples.json is read
      // only after that check, so decided folders cost no extra read.
      if (voicing == nullptr || is_true(voicing->find("forceMonophonic")) || is_true(voicing->find("alwaysSustains"))) {
        return false;
      }
      const LoopSignal signal = samples_loop_signal(entry.folder);
      if (!signal.decided) return false;
      // A loop_start such as 4410 in any entry gives forceMonophonic; loop_start keys with no such
      // value give alwaysSustains; an undecided folder is left alone.
      archetype = signal.looped ? MelodyArchetype::Mono : MelodyArchetype::AlwaysSustains;
      voicing->set(signal.looped ? "forceMonophonic" : "alwaysSustains", true);
      return true;
    });
    if (written) {
      log::info(kTarget, "[melody-archetype] {} \u2192 {}", debug_quote(path), melody_archetype_name(archetype));
    }
  }
}

void sync_strum_style(const fs::path& root) { sync_strum_style(root, walk_instrument_folders(root)); }

void sync_strum_style(const fs::path& root, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    const fs::path path = entry.folder / "instrument.json";
    const bool written = rewrite_instrument_json(path, "[strum-style] ", [&](json::Value& document) {
      // The type is read from the document on each call, so a stamped type word decides; only
      // guitar and harp get "guitar", and an existing strumStyle of any value is kept.
      const InstrumentType type = folder_type(document, entry, root);
      if (type != InstrumentType::Guitar && type != InstrumentType::Harp) return false;
      json::Value* voicing = container_mut(document, "voicing");
      if (voicing == nullptr || voicing->contains("strumStyle")) return false;
      voicing->set("strumStyle", "guitar");
      return true;
    });
    if (written) log::info(kTarget, "[strum-style] flagged {} strumStyle=guitar", debug_quote(path));
  }
}

void sync_slide_style(const fs::path& root) { sync_slide_style(root, walk_instrument_folders(root)); }

void sync_slide_style(const fs::path& root, const InstrumentFolders& folders) {
  for (const InstrumentFolder& entry : folders) {
    const fs::path path = entry.folder / "instrument.json";
    std::string_view style;
    const bool written = rewrite_instrument_json(path, "[slide-style] ", [&](json::Value& document) {
      // style is captured outside the edit so the log line can show it; it is logged only when the
      // file was rewritten.
      style = slide_style_for(folder_type(document, entry, root));
      if (style.empty()) return false;
      json::Value* behavior = container_mut(document, "behavior");
      if (behavior == nullptr || behavior->contains("slideStyle")) return false;
      behavior->set("slideStyle", style);
      return true;
    });
    if (written) log::info(kTarget, "[slide-style] seeded {} slideStyle={}", debug_quote(path), style);
  }
}

}  // namespace quiravo::catalogue
