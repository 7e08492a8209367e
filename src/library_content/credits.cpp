/*
 * Builds the credits the page lists by walking the library folders on each call. Instrument
 * credits come from the catalogue's instrument listing plus the solfège folder, and shared credits
 * from "_"-named folders under the chords categories and the bass and melody groups of each audio
 * root. credit_file_to_open decides which text file the page may open. Credit contents are read
 * through the catalogue's credit-file helpers; the local helpers only pick folders, order them and
 * check paths.
 */
#include "library_content/credits.h"

#include <algorithm>
#include <system_error>

#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_folder.h"
#include "catalogue/instrument_listing.h"
#include "common/unicode.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;
using catalogue::credit_file::CreditEntry;
using catalogue::credit_file::kCreditFileName;

bool holds_credit(const fs::path& folder) { return catalogue::is_regular_file_followed(folder / kCreditFileName); }

std::optional<fs::path> audio_root() {
  auto found = app_paths::find_audio_dir();
  if (!found) return std::nullopt;
  return std::move(found).value();
}

// The folder's own credit, or for a voice-part or layer folder its parent's.
std::optional<fs::path> credit_folder_of(const fs::path& folder) {
  if (holds_credit(folder)) return folder;
  static constexpr std::string_view kPartFolders[] = {"A", "B", "S", "T", "hi", "lo"};
  const std::string last = folder.filename().string();
  // A part folder such as ".../choir/S" with no credit file of its own falls back to ".../choir"
  // when that holds one. Matching is exact, so "s" or "Hi" does not count, and only one level up
  // is tried.
  if (std::find(std::begin(kPartFolders), std::end(kPartFolders), last) == std::end(kPartFolders)) return std::nullopt;
  if (holds_credit(folder.parent_path())) return folder.parent_path();
  return std::nullopt;
}

InstrumentCredit credit_of(std::uint16_t tone, const fs::path& folder) {
  // Every credit field starts absent, which is what an instrument without a credit folder gets
  // back.
  InstrumentCredit credit{tone, {}, {}, {}, {}};
  const auto credited = credit_folder_of(folder);
  if (!credited) return credit;
  credit.description = catalogue::credit_file::credit_description(*credited);
  credit.author = catalogue::credit_file::credit_author(*credited);
  credit.licence_tag = catalogue::credit_file::credit_licence_tag(*credited);
  credit.credit_path = unicode::from_utf8_lossy((*credited / kCreditFileName).native());
  return credit;
}

// The folder's subfolders (links followed), by name byte order.
std::vector<fs::path> sorted_subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (catalogue::is_directory_followed(it->path())) out.push_back(it->path());
  }
  // Byte order on the native name puts "Zed" before "alpha", because uppercase letters sort below
  // lowercase. A folder that cannot be opened gives an empty list, so a missing "chords", "bass"
  // or "melody" adds nothing.
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

std::string name_of(const fs::path& folder) { return folder.filename().native(); }

bool is_credit_folder(const fs::path& folder) {
  const std::string name = name_of(folder);
  return unicode::is_valid_utf8(name) && name.starts_with('_') && holds_credit(folder);
}

void collect_credit_folders(std::string_view category, const fs::path& parent, std::vector<CreditEntry>& out) {
  for (const auto& folder : sorted_subfolders(parent))
    if (is_credit_folder(folder)) out.push_back(catalogue::credit_file::read_shared_credit(category, folder));
}

std::vector<CreditEntry> shared_credits_in(const fs::path& root) {
  std::vector<CreditEntry> out;
  // A chords category's folder name becomes the category of its credits; a "_" name or one that is
  // not valid UTF-8 is skipped.
  for (const auto& category : sorted_subfolders(root / "chords")) {
    const std::string name = name_of(category);
    if (!unicode::is_valid_utf8(name) || name.starts_with('_')) continue;
    collect_credit_folders(name, category, out);
  }
  // For bass and melody the group word itself is the category, both for credit folders directly in
  // the group and for those in its subfolders not beginning with "_".
  for (const char* word : {"bass", "melody"}) {
    const fs::path group = root / word;
    collect_credit_folders(word, group, out);
    for (const auto& sub : sorted_subfolders(group))
      if (!name_of(sub).starts_with('_')) collect_credit_folders(word, sub, out);
  }
  return out;
}

bool has_txt_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // The last dot counts, so "a.txt.bak" fails and "notes.TXT" passes; a dot at the very start
  // marks a hidden name like ".txt", which is refused.
  if (dot == std::string::npos || dot == 0) return false;
  return unicode::equals_ignore_ascii_case(std::string_view(name).substr(dot + 1), "txt");
}

// Compares whole components, so "/lib/audio2/x.txt" is not below "/lib/audio" although the text
// begins the same; a path equal to the root passes.
bool lies_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::vector<fs::path> open_roots() {
  std::vector<fs::path> roots;
  if (auto root = audio_root()) roots.push_back(*root);
  if (auto second = app_paths::second_audio_root()) roots.push_back(*second);
  if (auto licenses = app_paths::resource_path("licenses")) roots.push_back(*licenses);
  return roots;
}

}  // namespace

std::vector<InstrumentCredit> list_instrument_credits() {
  std::vector<InstrumentCredit> out;
  for (const auto& instrument : catalogue::collect_library_instruments())
    if (const auto folder = catalogue::instrument_folder_for_tone(instrument.tone))
      out.push_back(credit_of(instrument.tone, *folder));
  if (const auto root = audio_root(); root && catalogue::is_directory_followed(*root / "solfege"))
    out.push_back(credit_of(kSolfegeTone, *root / "solfege"));
  return out;
}

std::vector<CreditEntry> list_shared_credits() {
  std::vector<fs::path> roots;
  if (auto root = audio_root()) roots.push_back(*root);
  if (auto second = app_paths::second_audio_root()) roots.push_back(*second);
  std::vector<CreditEntry> out;
  for (const auto& root : roots)
    for (auto& entry : shared_credits_in(root)) {
      // Removing any earlier entry with the same category and name before appending lets the later
      // one win at its own place. For example, the second audio location's copy of a folder
      // replaces the library's and appears among the second root's entries.
      std::erase_if(out, [&](const CreditEntry& e) { return e.category == entry.category && e.name == entry.name; });
      out.push_back(std::move(entry));
    }
  return out;
}

Result<fs::path> credit_file_to_open(std::string_view path) {
  const Error refused("not a credit file: " + std::string(path));
  const fs::path given{std::string(path)};
  // A NUL byte would end the text early for the system calls below.
  if (path.empty() || path.find('\0') != std::string_view::npos) return refused;
  // The extension is checked on the name as given, before links are resolved; the resolved target
  // must then lie inside one of the roots.
  if (!catalogue::is_regular_file_followed(given) || !has_txt_extension(given)) return refused;
  std::error_code ec;
  const fs::path canonical = fs::canonical(given, ec);
  if (ec) return refused;
  for (const auto& root : open_roots()) {
    // Each root is resolved too, so both sides are compared in canonical form; a root that cannot
    // be resolved is skipped rather than ending the search.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (!ec && lies_below(canonical, canonical_root)) return canonical;
  }
  return refused;
}

}  // namespace quiravo::library_content
