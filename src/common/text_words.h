#pragma once
// Splitting a line of a text format (event scripts, recordings) into its
// words. Any thread.

#include <string_view>
#include <vector>

namespace quiravo {

// The words of `text`, separated by runs of blanks and tabs; the views point
// into `text`.
inline std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace quiravo
