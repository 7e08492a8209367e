/*
 * Works out the gain that brings a folder's peak to full scale and writes it into instrument.json
 * as a text edit, so every other line keeps its bytes. The text is split into lines, each marked
 * as changed or not. Existing maxGain lines are rewritten in place; otherwise one line is inserted
 * after the first gain line, or after the first behavior line, with commas fixed around it. The
 * joined text must parse before anything is written, and nothing is written when no line changed.
 */
#include "max_gain.h"

#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "atomic_write.h"
#include "file_read.h"
#include "sample_sidecar_io.h"
#include "saturate.h"
#include "text.h"

namespace relprobe {
namespace {

struct Line {
  std::string text;
  bool changed = false;
};

// Splits on LF and drops a CR only when it comes before an LF, so "a\r\nb\n" gives "a" and "b". A
// final line feed yields no empty line; edit_max_gain adds it back.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({std::string(line), false});
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view indentation(std::string_view line) {
  return line.substr(0, line.size() - trim_start_space(line).size());
}

// Only a line whose first non-space text is the quoted key matches, so the key inside a value, or
// after another member on the same line, is not found.
bool starts_with_key(std::string_view line, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  return trim_start_space(line).starts_with(quoted);
}

char last_visible(std::string_view line) {
  const std::string_view content = trim_end_space(line);
  return content.empty() ? '\0' : content.back();
}

std::optional<std::size_t> first_line_with_key(const std::vector<Line>& lines, std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (starts_with_key(lines[i].text, key)) return i;
  }
  return std::nullopt;
}

// Each match keeps its indentation and trailing comma; a line that is already identical stays
// unmarked, so a rerun with the same value changes nothing.
bool replace_existing(std::vector<Line>& lines, std::string_view value_text) {
  bool found = false;
  for (Line& line : lines) {
    if (!starts_with_key(line.text, "maxGain")) continue;
    found = true;
    const bool comma = last_visible(line.text) == ',';
    std::string edited =
        fmt::format("{}\"maxGain\": {}{}", indentation(line.text), value_text, comma ? "," : "");
    if (edited != line.text) line = {std::move(edited), true};
  }
  return found;
}

// Whether the line after `anchor` (blank lines aside) closes the anchor's object,
// i.e. the inserted member will be its last.
bool closes_after(const std::vector<Line>& lines, std::size_t anchor) {
  for (std::size_t i = anchor + 1; i < lines.size(); ++i) {
    const std::string_view content = trim_start_space(lines[i].text);
    if (content.empty()) continue;
    return content.front() == '}' || content.front() == ']';
  }
  return false;
}

void insert_after_anchor(std::vector<Line>& lines, std::string_view value_text) {
  auto anchor = first_line_with_key(lines, "gain");
  std::string indent;
  if (anchor) {
    indent = indentation(lines[*anchor].text);
  } else {
    anchor = first_line_with_key(lines, "behavior");
    // With neither key present nothing is inserted, and the edit reports no change.
    if (!anchor) return;
    // The member goes inside behavior's object, two spaces deeper than the behavior line.
    indent = std::string(indentation(lines[*anchor].text)) + "  ";
  }
  // The new member is followed by a comma, unless it becomes the last member of
  // its object: then the anchor (if it was the last member) takes the comma.
  bool trailing_comma = true;
  if (closes_after(lines, *anchor)) {
    trailing_comma = false;
    Line& a = lines[*anchor];
    const char last = last_visible(a.text);
    // A comma is added to the anchor only after a value, never after one it already has or after
    // an opening bracket.
    if (last != ',' && last != '{' && last != '[' && last != '\0') {
      const std::size_t content = trim_end_space(a.text).size();
      a.text.insert(content, ",");
      a.changed = true;
    }
  }
  Line inserted{fmt::format("{}\"maxGain\": {}{}", indent, value_text, trailing_comma ? "," : ""), true};
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*anchor) + 1, std::move(inserted));
}

}  // namespace

// Example: peak 0.5 gives -20·log10(0.5) ≈ 6.0206, which is 60.206 tenths, rounded to 60, so 6.0.
// A peak above 1 gives a negative gain.
float max_gain_db(float peak) {
  const float tenths = -20.0f * std::log10(peak) * 10.0f;
  return std::round(tenths) / 10.0f;
}

std::string max_gain_value_text(float gain) {
  // Values within a millionth of a whole number print as integers through a saturating cast, so
  // 6.0 prints "6".
  if (std::fabs(gain - std::trunc(gain)) < 0.000001f) {
    return fmt::format("{}", saturating_cast<long long>(std::round(gain)));
  }
  return fmt::format("{}", gain);
}

GainEdit edit_max_gain(std::string_view text, std::string_view value_text) {
  std::vector<Line> lines = split_lines(text);
  if (!replace_existing(lines, value_text)) insert_after_anchor(lines, value_text);
  GainEdit edit;
  for (const Line& line : lines) edit.changed = edit.changed || line.changed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) edit.text += '\n';
    edit.text += lines[i].text;
  }
  if (text.ends_with('\n')) edit.text += '\n';
  return edit;
}

void write_max_gain(const FolderHandle& folder, bool dry_run, float peak, Output& output) {
  // Zero, a negative peak or NaN has no finite gain, so the file is left untouched.
  if (!(peak > 0.0f)) return;
  constexpr const char* kInstrumentJson = "instrument.json";
  const std::filesystem::path path = folder / kInstrumentJson;
  const auto read = read_existing_file(folder.fd(), kInstrumentJson);
  if (!read) {
    output.err(fmt::format("  ERROR reading {}: {} (left unchanged)\n", path_text(path), read.error()));
    return;
  }
  const std::optional<std::string>& bytes = *read;
  // No content, or bytes that are not valid UTF-8: skipped without a message.
  if (!bytes || !is_valid_utf8(*bytes)) return;
  const std::string value_text = max_gain_value_text(max_gain_db(peak));
  const GainEdit edit = edit_max_gain(*bytes, value_text);
  if (!edit.changed) return;
  // A line edit cannot see the JSON structure; never leave a file that no longer parses.
  if (auto parsed = sample_sidecar_io::parse_json(edit.text); !parsed) {
    output.err(fmt::format("  ERROR writing maxGain to {}: the edited file would not be valid JSON ({})\n",
                           path_text(path), parsed.error()));
    return;
  }
  // The dry-run line comes after the parse check, so it shows only edits that would be written.
  if (dry_run) {
    output.out(fmt::format("    {} -> maxGain={} (peak {:.3f})\n", path_text(folder.path()), value_text, peak));
    return;
  }
  if (auto written = write_sidecar_file(folder.fd(), kInstrumentJson, edit.text); !written) {
    output.err(fmt::format("  ERROR writing maxGain to {}: {}\n", path_text(path), written.error()));
  }
}

}  // namespace relprobe
