/*
 * Restores a loose instrument.json and _credit.txt from the packs of one instrument folder and its
 * sub-folders when those files are missing. restore_sidecars_from_pack reads each folder's pack,
 * restores the credit into the group's first folder, and turns each packed instrument.json that
 * parses into a JSON object into a Candidate. If any candidate belongs to a hi/lo or SATB set and
 * any candidate's tone or id is already in `used`, nothing is written. Otherwise each candidate is
 * written as packed when its tone and id are both free, or rewritten with new ones through
 * write_reallocated. Each successful write adds its tone and id to `used`, so later candidates see
 * them.
 */
#include "catalogue/pack_restore.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "catalogue/folder_vocabulary.h"
#include "catalogue/sidecar_files.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPackRestoreTarget = "quiravo::sample_loader::sidecar_autogen";
constexpr std::string_view kCreditMember = "_credit.txt";
constexpr std::string_view kInstrumentMember = "instrument.json";

// raw holds the packed bytes for an unchanged write; document is the parsed copy that
// write_reallocated edits. tone and id come from coreTone and id, and set_member marks a hi/lo or
// SATB member.
struct Candidate {
  fs::path folder;
  std::string raw;
  json::Value document;
  std::optional<std::uint64_t> tone;
  std::optional<std::string> id;
  bool set_member = false;
};

// A member holding JSON null counts as absent.
bool present_not_null(const json::Value* object, std::string_view key) {
  if (object == nullptr) return false;
  const json::Value* v = object->find(key);
  return v != nullptr && !v->is_null();
}

// Nothing happens when the folder's own credit or the target already exists, or the pack has no
// credit member. For sub-folders the target is the first folder's credit, so the first credit
// restored blocks the others.
void restore_credit(const fs::path& folder, const fs::path& target, const file_access::quiravo_pack::Pack& pack) {
  if (exists_on_disk(folder / kCreditMember) || exists_on_disk(target)) return;
  if (pack.find_member(kCreditMember) == nullptr) return;
  auto bytes = file_access::quiravo_pack::read_pack_member(pack, kCreditMember);
  if (!bytes) {
    log::warn(kPackRestoreTarget, "[pack] could not restore {}: {}", target.string(), bytes.error().full_text());
    return;
  }
  auto written = sidecar_files::write_library_file(target, *bytes);
  if (!written) {
    log::warn(kPackRestoreTarget, "[pack] could not restore {}: {}", target.string(), written.error().message);
    return;
  }
  log::info(kPackRestoreTarget, "[pack] restored {} from {}", target.string(), pack.path.string());
}

std::optional<Candidate> read_candidate(const fs::path& folder, const file_access::quiravo_pack::Pack& pack) {
  // A candidate exists only when the loose instrument.json is missing and the pack holds one.
  if (exists_on_disk(folder / kInstrumentMember) || pack.find_member(kInstrumentMember) == nullptr) return std::nullopt;
  auto bytes = file_access::quiravo_pack::read_pack_member(pack, kInstrumentMember);
  if (!bytes) {
    log::warn(kPackRestoreTarget, "[pack] could not read the packed instrument.json in {}: {}", pack.path.string(),
              bytes.error().full_text());
    return std::nullopt;
  }
  auto document = json::parse(*bytes);
  if (!document) {
    log::warn(kPackRestoreTarget,
              "[pack] {}: packed instrument.json does not parse ({}) \u2014 not restored, a default will be generated",
              pack.path.string(), document.error().message);
    return std::nullopt;
  }
  if (!document->is_object()) {
    log::warn(kPackRestoreTarget,
              "[pack] {}: packed instrument.json is not a JSON object \u2014 not restored, a default will be generated",
              pack.path.string());
    return std::nullopt;
  }
  Candidate c{folder, std::move(*bytes), std::move(*document), std::nullopt, std::nullopt, false};
  // coreTone counts only as an unsigned number and id only as a string; anything else leaves them
  // empty.
  if (auto tone = c.document.find("coreTone"); tone != nullptr && tone->is_unsigned()) c.tone = tone->as_unsigned();
  if (auto id = c.document.find("id"); id != nullptr && id->is_string()) c.id = id->as_string();
  c.set_member = present_not_null(c.document.find("behavior"), "layerSplitPartner") ||
                 present_not_null(c.document.find("voicing"), "layerSplit") ||
                 present_not_null(c.document.find("voicing"), "satb");
  return c;
}

// A missing tone or id never counts as taken.
bool tone_taken(const Candidate& c, const UsedIdentities& used) { return c.tone && used.tones.count(*c.tone) != 0; }
bool id_taken(const Candidate& c, const UsedIdentities& used) { return c.id && used.ids.count(*c.id) != 0; }

// Only reached for a candidate that has a tone. The packed bytes are written unchanged, and the
// tone and id are recorded only after the write succeeds.
void write_raw(const Candidate& c, UsedIdentities& used) {
  const fs::path target = c.folder / kInstrumentMember;
  auto written = sidecar_files::write_library_file(target, c.raw);
  if (!written) {
    log::warn(kPackRestoreTarget, "[pack] could not restore {}: {}", target.string(), written.error().message);
    return;
  }
  log::info(kPackRestoreTarget, "[pack] restored {} from the pack (tone {})", target.string(), *c.tone);
  used.tones.insert(*c.tone);
  if (c.id) used.ids.insert(*c.id);
}

// Gives the candidate a free tone and id where its own are taken or missing,
// and writes the edited document.
void write_reallocated(Candidate& c, std::string_view category, UsedIdentities& used, std::uint64_t& next_free_tone) {
  std::uint64_t tone = 0;
  bool keep_id = false;
  // A free tone of its own is kept. Otherwise a new one is allocated, and the old id is kept only
  // if it is free.
  if (c.tone && !tone_taken(c, used)) {
    tone = *c.tone;
    used.tones.insert(tone);
  } else {
    tone = allocate_tone(used.tones, next_free_tone);
    c.document.set("coreTone", tone);
    keep_id = c.id && !id_taken(c, used);
  }
  // When the tone was kept, the caller chose this path because the id was taken, so keep_id stays
  // false and a new id is made. That id is built from the old one, or from the folder name when
  // there was none.
  if (keep_id) {
    used.ids.insert(*c.id);
  } else {
    const std::string base = c.id ? *c.id : folder_base_name(c.folder);
    c.document.set("id", unique_instrument_id(used.ids, base, category, tone));
  }
  const fs::path target = c.folder / kInstrumentMember;
  // The edited document is written through to_pretty_file, not as the packed bytes.
  auto written = sidecar_files::write_library_file(target, json::to_pretty_file(c.document));
  if (!written) {
    log::warn(kPackRestoreTarget, "[pack] could not restore {}: {}", target.string(), written.error().message);
    return;
  }
  log::warn(kPackRestoreTarget,
            "[pack] restored {} from the pack, but its tone/id was already in use here \u2014 reallocated to tone {} "
            "(the pack itself is unchanged)",
            target.string(), tone);
}

}  // namespace

void restore_sidecars_from_pack(const std::vector<fs::path>& folders, std::string_view category, UsedIdentities& used,
                                std::uint64_t& next_free_tone) {
  // An empty list restores nothing and leaves `used` and the counter alone.
  if (folders.empty()) return;
  const fs::path credit_target = folders.front() / kCreditMember;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path& folder = folders[i];
    auto pack = file_access::vfs::pack_for_folder(folder);
    // A folder without a pack is skipped, but the remaining folders are still tried.
    if (!pack) continue;
    restore_credit(folder, i == 0 ? folder / kCreditMember : credit_target, **pack);
    if (auto c = read_candidate(folder, **pack)) candidates.push_back(std::move(*c));
  }

  // Members of a set refer to one another's tones, so a clash in any candidate cancels the whole
  // set. Only candidates that were read take part in this check.
  const bool is_set = std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.set_member; });
  if (is_set) {
    const bool clash = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const Candidate& c) { return tone_taken(c, used) || id_taken(c, used); });
    if (clash) {
      log::warn(kPackRestoreTarget,
                "[pack] {}: the packed default instrument.json of this hi/lo or SATB set carries a tone or id already "
                "in use \u2014 none of the set is restored; a fresh set will be generated",
                folders.front().string());
      return;
    }
  }
  // Candidates are handled in folder order. For example, if two non-set candidates both carry free
  // tone 7, the first is written as packed and the second gets a new tone.
  for (Candidate& c : candidates) {
    if (c.tone && !tone_taken(c, used) && !id_taken(c, used)) {
      write_raw(c, used);
    } else {
      write_reallocated(c, category, used, next_free_tone);
    }
  }
}

}  // namespace quiravo::catalogue
