/*
 * Creates missing instrument.json and samples.json files for the instrument folders under a
 * library root. ensure_instrument_sidecars merges the root's used identities with the caller's
 * extra ones into a single Generation and passes it each walked folder in turn. That Generation
 * keeps the identity sets and the tone counter, so tones and ids given to one folder count as
 * taken for every later folder. For each folder, instrument_folder first restores sidecars from
 * the pack, then picks one shape from what is on disk: an S/A/T/B set, a hi/lo pair or a flat
 * instrument. Each writer draws tones before it builds ids, writes the instrument.json files, and
 * only then ensures the samples sidecars.
 */
#include "catalogue/sidecar_generation.h"

#include <algorithm>
#include <variant>
#include <optional>
#include <string_view>

#include "common/json_read.h"
#include "common/log.h"
#include "common/read_file.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/generated_sidecars.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/pack_restore.h"
#include "catalogue/sidecar_edit.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSidecarGenerationTarget = "quiravo::sample_loader::sidecar_autogen";
// The member folders of the two split shapes, a hi/lo pair and the four S/A/T/B voices; each one
// that exists is offered to the pack restore along with the instrument folder itself.
constexpr const char* kSubFolders[] = {"hi", "lo", "S", "A", "T", "B"};

// Takes the name by value and edits the copy, so "grand_piano" gives "grand piano" and the
// caller's string is unchanged.
std::string display_name_of(std::string base) {
  std::replace(base.begin(), base.end(), '_', ' ');
  return base;
}

// One run: the identities in use and the tone counter.
class Generation {
 public:
  explicit Generation(UsedIdentities used) : used_(std::move(used)) {}

  void instrument_folder(const InstrumentFolder& entry);
  void restore_solfege(const fs::path& root);

 private:
  // Every tone comes from the run's shared set and counter, which are the same objects handed to
  // restore_sidecars_from_pack, so restored and generated instruments draw from one pool.
  std::uint64_t tone() { return allocate_tone(used_.tones, next_free_tone_); }
  // Needs the tone already allocated, which is why every writer calls tone() before id().
  std::string id(std::string_view base, std::string_view category, std::uint64_t tone) {
    return unique_instrument_id(used_.ids, base, category, tone);
  }

  void flat(const fs::path& folder, const std::string& category, const std::string& base);
  void layer_pair(const fs::path& folder, const std::string& category, const std::string& base);
  void heal_member(const fs::path& folder, const std::string& category, const std::string& base, bool heal_low);
  void satb(const fs::path& folder, const std::string& category, const std::string& base);
  bool satb_is_complete_or_unsafe(const fs::path& soprano_json);

  UsedIdentities used_;
  // Starts at kFirstGeneratedTone for each run and is carried across all folders of that run.
  std::uint64_t next_free_tone_ = kFirstGeneratedTone;
};

void Generation::instrument_folder(const InstrumentFolder& entry) {
  const fs::path& folder = entry.folder;
  const std::string base = folder_base_name(folder);
  std::vector<fs::path> restore_list{folder};
  for (const char* sub : kSubFolders) {
    const std::optional<bool> listed = listed_as_folder(entry, sub);
    // A listing that knows the subfolder decides without touching the disk; only when it has no
    // answer (nullopt) is the path checked, following links.
    if (listed ? *listed : is_directory_followed(folder / sub)) restore_list.push_back(folder / sub);
  }
  // Restore runs before the shape checks below, so a sidecar restored here counts as present and
  // is not generated again.
  restore_sidecars_from_pack(restore_list, entry.category, used_, next_free_tone_);

  // The checks run in a fixed order, S/A/T/B before hi/lo, so a folder that matches both is
  // handled only as a voice set.
  if (is_satb_folder(folder)) return satb(folder, entry.category, base);
  if (is_layer_pair_folder(folder)) return layer_pair(folder, entry.category, base);
  // A flat document is written only when no instrument.json exists anywhere in the folder's tree.
  // This keeps restored files and nested instruments from getting a second, competing sidecar.
  if (!tree_has_instrument_json(folder) && tree_has_numbered_samples(folder)) flat(folder, entry.category, base);
}

void Generation::restore_solfege(const fs::path& root) {
  const fs::path solfege = root / "solfege";
  if (is_directory_followed(solfege)) restore_sidecars_from_pack({solfege}, "solfege", used_, next_free_tone_);
}

void Generation::flat(const fs::path& folder, const std::string& category, const std::string& base) {
  GeneratedIdentity who;
  who.tone = tone();
  who.id = id(base, category, who.tone);
  who.name = display_name_of(base);
  who.category = category;
  const json::Value document = build_flat_sidecar(who, base);
  write_generated_sidecar(folder / "instrument.json", document, "flat (tone " + std::to_string(who.tone) + ")");
  ensure_samples_sidecar(folder);
}

void Generation::layer_pair(const fs::path& folder, const std::string& category, const std::string& base) {
  const bool has_hi = exists_on_disk(folder / "hi" / "instrument.json");
  const bool has_lo = exists_on_disk(folder / "lo" / "instrument.json");
  if (has_hi && has_lo) return;
  // Exactly one member exists. heal_low is has_hi, so when hi survives (true, false) the lo member
  // is the one rebuilt.
  if (has_hi != has_lo) return heal_member(folder, category, base, /*heal_low=*/has_hi);

  // Draws both tones before building either document, because each document names its partner's
  // tone.
  const std::uint64_t lo = tone();
  const std::uint64_t hi = tone();
  GeneratedIdentity high{id(base, category, hi), display_name_of(base), category, hi, false};
  GeneratedIdentity low{id(base + "-lo", category, lo), display_name_of(base) + " lo", category, lo, true};
  // The tones are listed as partner, lo, hi: with lo 10 and hi 11, hi gets {10, 10, 11} and lo
  // gets {11, 10, 11}. The final true gives the split to hi, the member whose menu flag is false.
  write_generated_sidecar(folder / "hi" / "instrument.json", build_layer_sidecar(high, {lo, lo, hi}, true),
                          "hi-partner (tones " + std::to_string(hi) + "/" + std::to_string(lo) + ")");
  write_generated_sidecar(folder / "lo" / "instrument.json", build_layer_sidecar(low, {hi, lo, hi}, false),
                          "lo-partner (tones " + std::to_string(lo) + "/" + std::to_string(hi) + ")");
  ensure_samples_sidecar(folder / "hi");
  ensure_samples_sidecar(folder / "lo");
}

// The missing member of a pair takes the visibility opposite to the
// survivor's; whichever of the two shows in the menu carries the split.
void Generation::heal_member(const fs::path& folder, const std::string& category, const std::string& base,
                             bool heal_low) {
  const fs::path survivor = folder / (heal_low ? "hi" : "lo") / "instrument.json";
  const auto identity = read_sidecar_identity(survivor);
  // An unreadable survivor yields no partner tone, so the pair is left half-built rather than
  // linked to an invented tone.
  if (!identity) return;
  const std::uint64_t partner = identity->core_tone;
  const std::uint64_t own = tone();
  const bool visible_survivor = !identity->menu_hidden;
  GeneratedIdentity who;
  who.tone = own;
  who.category = category;
  who.menu_hidden = visible_survivor;
  who.id = heal_low ? id(base + "-lo", category, own) : id(base, category, own);
  who.name = heal_low ? display_name_of(base) + " lo" : display_name_of(base);
  // This matches the layout in layer_pair. Rebuilding lo (own 12) next to hi (partner 11) gives
  // {11, 12, 11}; rebuilding hi instead gives {partner, partner, own}.
  const LayerPairTones tones{partner, heal_low ? own : partner, heal_low ? partner : own};
  const json::Value document = build_layer_sidecar(who, tones, /*with_layer_split=*/identity->menu_hidden);
  const std::string member = heal_low ? "lo" : "hi";
  const std::string label = "heal-" + member + " (tone " + std::to_string(own) + ", partner " +
                            std::to_string(partner) + ")";
  write_generated_sidecar(folder / member / "instrument.json", document, label);
  ensure_samples_sidecar(folder / member);
}

// True when the soprano already carries the set's ranges, or when its file
// exists but cannot be read or parsed: rewriting the set then would drop the
// user's settings and move tone ids that presets point at.
bool Generation::satb_is_complete_or_unsafe(const fs::path& soprano_json) {
  auto bytes = read_file_bytes(soprano_json);
  if (const auto* failure = std::get_if<FileReadError>(&bytes)) {
    // A missing soprano is the normal case for a fresh set, so generation goes ahead.
    if (failure->not_found()) return false;
    log::warn(kSidecarGenerationTarget, "[auto-sidecar] cannot read {}: {} \u2014 S/A/T/B set left as it is", soprano_json.string(),
              failure->text);
    return true;
  }
  auto document = json::parse(std::get<std::string>(bytes));
  if (!document) {
    log::warn(kSidecarGenerationTarget, "[auto-sidecar] cannot parse {}: {} \u2014 S/A/T/B set left as it is", soprano_json.string(),
              document.error().message);
    return true;
  }
  const json::Value* voicing = document->find("voicing");
  const json::Value* ranges = voicing != nullptr ? voicing->find("satb") : nullptr;
  // A "satb" key holding null counts as missing, so {"voicing":{"satb":null}} lets the whole set
  // be regenerated.
  return ranges != nullptr && !ranges->is_null();
}

void Generation::satb(const fs::path& folder, const std::string& category, const std::string& base) {
  if (satb_is_complete_or_unsafe(folder / "S" / "instrument.json")) return;
  SatbRanges r;
  // Tones are drawn bass first, up to soprano.
  r.b = tone();
  r.t = tone();
  r.a = tone();
  r.s = tone();
  const auto range = [&](const char* voice, std::uint16_t& low, std::uint16_t& high) {
    const auto notes = numbered_note_range(folder / voice);
    low = notes ? notes->low : 0;
    // A voice folder with no numbered note range is given the full 0 to 127 span.
    high = notes ? notes->high : 127;
  };
  range("S", r.s_low, r.s_high);
  range("A", r.a_low, r.a_high);
  range("T", r.t_low, r.t_high);
  range("B", r.b_low, r.b_high);

  const std::string name = display_name_of(base);
  const GeneratedIdentity soprano{id(base, category, r.s), name, category, r.s, false};
  const GeneratedIdentity alto{id(base + "-A", category, r.a), name + " alto", category, r.a, true};
  const GeneratedIdentity tenor{id(base + "-T", category, r.t), name + " tenor", category, r.t, true};
  const GeneratedIdentity bass{id(base + "-B", category, r.b), name + " bass", category, r.b, true};
  // The entries hold references to the four locals above, which stay alive until the loops finish.
  const struct {
    const char* voice;
    const GeneratedIdentity& who;
  } voices[] = {{"S", soprano}, {"A", alto}, {"T", tenor}, {"B", bass}};
  for (const auto& v : voices) {
    const json::Value document =
        build_satb_sidecar(v.who, v.voice == std::string_view("S") ? std::optional(r) : std::nullopt);
    write_generated_sidecar(folder / v.voice / "instrument.json", document,
                            std::string("satb-") + v.voice + " (tone " + std::to_string(v.who.tone) + ")");
  }
  // The samples sidecars come only after all four instrument.json files have been written.
  for (const auto& v : voices) ensure_samples_sidecar(folder / v.voice);
}

}  // namespace

void ensure_instrument_sidecars(const fs::path& root, bool only_category_folders, const UsedIdentities& extra) {
  // Walks the root once and passes the list on to the full form.
  ensure_instrument_sidecars(root, walk_instrument_folders(root), only_category_folders, extra);
}

void ensure_instrument_sidecars(const fs::path& root, const InstrumentFolders& folders, bool only_category_folders,
                                const UsedIdentities& extra) {
  // Adding extra to the root's own identities makes generated tones and ids avoid both libraries.
  UsedIdentities used = collect_used_identities(root);
  used.tones.insert(extra.tones.begin(), extra.tones.end());
  used.ids.insert(extra.ids.begin(), extra.ids.end());
  Generation run(std::move(used));

  for (const InstrumentFolder& entry : folders) {
    if (only_category_folders) {
      const auto relative = path_relative_below(entry.folder, root);
      // A folder that is not below root (nullopt) is skipped along with the ones outside the
      // category folders.
      if (!relative || !starts_in_category_folder(*relative)) continue;
    }
    run.instrument_folder(entry);
  }
  // The solfege restore runs only for the unfiltered primary root.
  if (!only_category_folders) run.restore_solfege(root);
}

}  // namespace quiravo::catalogue
