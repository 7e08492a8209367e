// Credit files: the `_credit.txt` beside an instrument or a shared-credit
// folder that says where its sounds come from. A key line starts (after white
// space) with one of NAME, DESCRIPTION, AUTHOR, SOURCE, NOTE or LICENSE in any
// ASCII case, then optional white space and ":"; its value runs over the
// following lines up to the next key line. A file that cannot be read or is not
// valid UTF-8 counts as missing.
//
// Pure functions of the file system: nothing is cached, so an edited file shows
// on the next call. Any thread but the audio thread; no locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quiravo::catalogue::credit_file {

inline constexpr const char* kCreditFileName = "_credit.txt";

// The value of `key` in a credit text: from its first key line up to the first
// key line of another key (a repeated key line before that starts the value
// afresh), lines joined with "\n", trimmed, leading "#" marks removed. None
// when the key is absent, not one of the six, or its value is empty.
std::optional<std::string> parse_credit_field(std::string_view text, std::string_view key);

// parse_credit_field of folder/_credit.txt; every line of the value.
std::optional<std::string> read_credit_field(const std::filesystem::path& folder, std::string_view key);

// A Creative Commons tag such as "CC BY-NC-SA 4.0" from the first line of
// LICENSE; none for licence texts that do not begin with "cc by" or "cc-by".
std::optional<std::string> credit_licence_tag(const std::filesystem::path& folder);

// The first line of DESCRIPTION without a trailing licence note in
// parentheses ("Felt piano (CC BY 4.0)" gives "Felt piano"). The menu order
// files use a different reading that keeps parentheses (preset_order.h).
std::optional<std::string> credit_description(const std::filesystem::path& folder);

// AUTHOR's first non-blank line, else the words after " by " in the first line
// of DESCRIPTION.
std::optional<std::string> credit_author(const std::filesystem::path& folder);

struct TrailingParenthesis {
  std::string before;  // untrimmed
  std::string inside;
  friend bool operator==(const TrailingParenthesis&, const TrailingParenthesis&) = default;
};

// When the line (trailing white space aside) ends with ")" and holds a "(":
// the text before the last "(" and the text between it and the final ")".
std::optional<TrailingParenthesis> split_trailing_parenthesis(std::string_view line);

// One shared credit as the credit commands list it.
struct CreditEntry {
  std::string category;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> licence_tag;
  std::string credit_path;  // folder/_credit.txt as text, invalid UTF-8 replaced
  friend bool operator==(const CreditEntry&, const CreditEntry&) = default;
};

// Never fails: without a NAME the folder's name stands in, with its leading
// "_" removed and "-" and "_" read as spaces.
CreditEntry read_shared_credit(std::string_view category, const std::filesystem::path& folder);

}  // namespace quiravo::catalogue::credit_file
