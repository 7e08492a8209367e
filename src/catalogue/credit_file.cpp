/*
 * Reads a folder's `_credit.txt` and picks fields out of its text. parse_credit_field does the
 * core work: it splits the text into lines, finds key lines among the six known keys and gathers
 * one key's value. licence_tag_of, description_of and author_of then reshape that value for
 * display. The public per-field readers reread the file on every call. read_shared_credit reads it
 * once and fills a whole CreditEntry, using the folder's name when there is no NAME.
 */
#include "catalogue/credit_file.h"

#include <array>
#include <vector>

#include "common/read_file.h"
#include "common/unicode.h"

namespace quiravo::catalogue::credit_file {
namespace fs = std::filesystem;
namespace {

// A key's index here is what KeyLine::key holds and what parse_credit_field compares, so
// reordering the array changes nothing outside this file.
constexpr std::array<std::string_view, 6> kKeys = {"NAME", "DESCRIPTION", "AUTHOR", "SOURCE", "NOTE", "LICENSE"};

using unicode::equals_ignore_ascii_case;
using unicode::starts_with_ignore_ascii_case;

// The lines of a text: split at "\n", a "\r" before it dropped, no empty line
// after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop ends when start reaches the end. So empty text gives no lines, and a text ending in
  // "\n" gives no trailing empty line; "a\r\nb" gives "a" and "b".
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

struct KeyLine {
  std::size_t key = 0;         // index into kKeys
  std::string_view rest;       // after the ":"
};

// `trimmed` has its leading white space removed already.
std::optional<KeyLine> key_line(std::string_view trimmed) {
  // The key match is a case-insensitive prefix, and white space may come before the ":". So "
  // Author : Jo" gives AUTHOR with rest " Jo". "NAMESAKE: x" is no key line, because "SAKE"
  // follows "NAME" instead of ":".
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (!starts_with_ignore_ascii_case(trimmed, kKeys[k])) continue;
    const std::string_view after = unicode::trim_start(trimmed.substr(kKeys[k].size()));
    // The rest keeps its leading white space; parse_credit_field trims the joined value later.
    if (!after.empty() && after.front() == ':') return KeyLine{k, after.substr(1)};
  }
  return std::nullopt;
}

std::string_view first_line(std::string_view text) {
  const std::size_t nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Removes trailing white space, ",", "-", ":", ";", en and em dashes, in any mix.
std::string_view trim_end_punctuation(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kMarks = {",", "-", ":", ";", "\u2013", "\u2014"};
  // The loop alternates a white-space trim with the removal of one mark until neither applies. So
  // "Piano -- ," becomes "Piano". The dashes are multi-byte UTF-8, so they are compared as
  // strings, not chars.
  for (;;) {
    text = unicode::trim_end(text);
    bool cut = false;
    for (std::string_view mark : kMarks) {
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        cut = true;
        break;
      }
    }
    if (!cut) return text;
  }
}

bool is_licence_note(std::string_view inside) {
  // Matching is by substring on the lowered text, so "licen" catches both "licence" and "license",
  // and "GPLv3" matches "gpl".
  const std::string lower = unicode::to_lower(unicode::trim(inside));
  if (lower.starts_with("cc")) return true;
  static constexpr std::array<std::string_view, 10> kWords = {
      "by", "wtfpl", "public domain", "pd", "mit", "gpl", "licen", "free for", "no resale", "proprietary"};
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> parse_credit_field(std::string_view text, std::string_view key) {
  // A key that is not one of the six leaves wanted empty, and the result is none before the text
  // is scanned.
  std::optional<std::size_t> wanted;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (equals_ignore_ascii_case(key, kKeys[k])) wanted = k;
  }
  if (!wanted) return std::nullopt;

  std::vector<std::string_view> value;
  bool started = false;
  for (std::string_view line : split_lines(text)) {
    const std::optional<KeyLine> kl = key_line(unicode::trim_start(line));
    if (kl && kl->key == *wanted) {
      // A repeated key line before any other key starts the value afresh.
      value.assign(1, kl->rest);
      started = true;
    } else if (kl) {
      // Another key's line ends the value only once ours has started; key lines before our first
      // one are passed over.
      if (started) break;
    } else if (started) {
      // Continuation lines are kept as they stand, leading white space included. Only the joined
      // value's ends are trimmed below.
      value.push_back(line);
    }
  }
  if (!started) return std::nullopt;

  std::string joined;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += value[i];
  }
  std::string_view v = unicode::trim(joined);
  while (!v.empty() && v.front() == '#') v.remove_prefix(1);
  return non_empty(unicode::trim(v));
}

namespace {

// The text of folder/_credit.txt; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_credit_text(const fs::path& folder) {
  auto text = read_file(folder / kCreditFileName);
  // A file that is not UTF-8 counts as missing, like an unreadable one, so every caller gets none.
  if (!text.ok() || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::string> licence_tag_of(std::string_view text) {
  const std::optional<std::string> licence = parse_credit_field(text, "LICENSE");
  if (!licence) return std::nullopt;
  const std::string_view t = unicode::trim(first_line(*licence));
  // Fewer than five characters cannot hold "cc by", and the substr below needs five.
  if (t.size() < 5) return std::nullopt;
  const std::string lower = unicode::ascii_lower(t.substr(0, 5));
  if (lower != "cc by" && lower != "cc-by") return std::nullopt;

  std::string tag = "CC BY";
  if (t.size() == 5) return tag;
  std::string_view rest;
  // Letters and "-" after a dash form the variant, uppercased. "cc-by-nc-sa 4.0 International"
  // gives "CC BY-NC-SA", then the version gives "CC BY-NC-SA 4.0". "CC BY" itself is always
  // written uppercase, whatever the input case.
  if (t[5] == '-') {
    std::size_t end = 6;
    while (end < t.size() && (is_ascii_letter(t[end]) || t[end] == '-')) ++end;
    tag += '-';
    for (char c : t.substr(6, end - 6)) tag += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    rest = t.substr(end);
  } else {
    rest = t.substr(5);
  }
  rest = unicode::trim_start(rest);
  std::size_t digits = 0;
  while (digits < rest.size() && ((rest[digits] >= '0' && rest[digits] <= '9') || rest[digits] == '.')) ++digits;
  if (digits > 0) {
    std::string_view version = rest.substr(0, digits);
    while (!version.empty() && version.back() == '.') version.remove_suffix(1);
    tag += ' ';
    tag += version;
  }
  return tag;
}

std::optional<std::string> description_of(std::string_view text) {
  const std::optional<std::string> description = parse_credit_field(text, "DESCRIPTION");
  if (!description) return std::nullopt;
  std::string line(first_line(*description));
  // Only a parenthesis that reads as a licence note is cut. "Felt piano - (CC BY 4.0)" gives "Felt
  // piano", while "Grand (88 keys)" is kept whole.
  if (auto split = split_trailing_parenthesis(line); split && is_licence_note(split->inside)) {
    line = std::string(trim_end_punctuation(split->before));
  }
  return non_empty(unicode::trim(line));
}

std::optional<std::string> author_of(std::string_view text) {
  if (const std::optional<std::string> author = parse_credit_field(text, "AUTHOR")) {
    std::string_view rest = *author;
    for (;;) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = unicode::trim(rest.substr(0, nl));
      // parse_credit_field has already trimmed the value, so the first line is normally non-blank;
      // the loop still skips blank lines.
      if (!line.empty()) return std::string(line);
      if (nl == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(nl + 1);
    }
  }
  const std::optional<std::string> description = parse_credit_field(text, "DESCRIPTION");
  if (!description) return std::nullopt;
  const std::string_view line = first_line(*description);
  // Only the first " by " counts, and its offset is used on the original line, so the author keeps
  // its case. "Piano recorded by Jo Smith (CC BY 4.0)" gives "Jo Smith".
  const std::size_t by = unicode::ascii_lower(line).find(" by ");
  if (by == std::string::npos) return std::nullopt;
  std::string author(line.substr(by + 4));
  // Here any trailing parenthesis is dropped, licence note or not, unlike in description_of.
  if (auto split = split_trailing_parenthesis(author)) author = std::move(split->before);
  return non_empty(unicode::trim(trim_end_punctuation(author)));
}

}  // namespace

std::optional<std::string> read_credit_field(const fs::path& folder, std::string_view key) {
  // Each of these four readers reads the file anew, so an edit shows on the next call; a missing
  // file gives none.
  const auto text = read_credit_text(folder);
  if (!text) return std::nullopt;
  return parse_credit_field(*text, key);
}

std::optional<std::string> credit_licence_tag(const fs::path& folder) {
  const auto text = read_credit_text(folder);
  if (!text) return std::nullopt;
  return licence_tag_of(*text);
}

std::optional<std::string> credit_description(const fs::path& folder) {
  const auto text = read_credit_text(folder);
  if (!text) return std::nullopt;
  return description_of(*text);
}

std::optional<std::string> credit_author(const fs::path& folder) {
  const auto text = read_credit_text(folder);
  if (!text) return std::nullopt;
  return author_of(*text);
}

std::optional<TrailingParenthesis> split_trailing_parenthesis(std::string_view line) {
  const std::string_view trimmed = unicode::trim_end(line);
  if (!trimmed.ends_with(')')) return std::nullopt;
  // rfind takes the last "(". The inside runs up to, but not including, the final ")". "Felt piano
  // (CC BY 4.0)  " gives before "Felt piano " and inside "CC BY 4.0".
  const std::size_t open = trimmed.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  return TrailingParenthesis{std::string(trimmed.substr(0, open)),
                             std::string(trimmed.substr(open + 1, trimmed.size() - 1 - (open + 1)))};
}

CreditEntry read_shared_credit(std::string_view category, const fs::path& folder) {
  CreditEntry entry;
  entry.category = std::string(category);
  // One read of the file serves every field.
  const std::string text = read_credit_text(folder).value_or(std::string());
  if (const auto name = parse_credit_field(text, "NAME")) {
    // Only NAME's first line is used as the name.
    entry.name = std::string(unicode::trim(first_line(*name)));
  }
  if (entry.name.empty()) {
    fs::path last = folder.filename();
    if (last.empty()) last = folder.parent_path().filename();  // "a/b/" names b
    std::string base = last.native();
    // A folder name that is not UTF-8 leaves the name empty rather than carrying bad bytes into
    // the entry.
    if (!unicode::is_valid_utf8(base)) base.clear();
    // Leading underscores are stripped, and "-" and "_" become spaces: "_felt-piano_v2" gives
    // "felt piano v2". A name of only underscores gives an empty name.
    const std::size_t first = base.find_first_not_of('_');
    base = first == std::string::npos ? std::string() : base.substr(first);
    for (char& c : base) {
      if (c == '-' || c == '_') c = ' ';
    }
    entry.name = std::move(base);
  }
  entry.description = description_of(text);
  entry.author = author_of(text);
  entry.licence_tag = licence_tag_of(text);
  // credit_path is set even when the file does not exist.
  entry.credit_path = unicode::from_utf8_lossy((folder / kCreditFileName).native());
  return entry;
}

}  // namespace quiravo::catalogue::credit_file
