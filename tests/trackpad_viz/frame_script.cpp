/*
 * Turns a text script of trackpad frames and mode switches into steps, replays them on an engine
 * and logs every UI event as a line headed by its frame number, so tests can compare logs with
 * expected text. parse_frame_script sends each mode line to a set_mode step and every other line
 * through parse_frame_line; replay applies mode steps with set_engine_mode and hands frames to
 * drive_frame. format_frame_line writes what parse_frame_line reads, and parse_ui_event reads what
 * format_ui_event writes. expect_replay compares both logs after with_sorted_releases puts each
 * frame's run of note releases in order.
 */
#include "frame_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "common/text_words.h"
#include "trackpad_viz/src/driver.h"

namespace quiravo::trackpad_viz::testing {

namespace {

// Strips spaces, tabs and carriage returns from both ends; newlines never reach it because
// lines_of splits on them first.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Succeeds only when from_chars consumes the whole word, so 1.5x, an empty word or a value outside
// T's range, as 300 for a byte, gives nullopt.
template <class T>
std::optional<T> number(std::string_view word) {
  T v{};
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return v;
}

// to_chars with no precision writes the shortest text that reads back to the same value, so
// 12500.0 prints as 12500 and 12.5 as 12.5, matching the expected logs' t= fields.
template <class T>
std::string shortest(T v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

Error bad(std::string_view what, std::string_view line) {
  return Error(std::string(what) + " in \"" + std::string(line) + "\"");
}

std::optional<EngineMode> mode_named(std::string_view name) {
  for (std::uint8_t m = 0; m < 4; ++m) {
    if (mode_text(EngineMode{m}) == name) return EngineMode{m};
  }
  return std::nullopt;
}

std::optional<bool> down_word(std::string_view w) {
  if (w == "down") return true;
  if (w == "up") return false;
  return std::nullopt;
}

// Tries indices 0 to 7 and skips any whose text is empty, so an empty word never matches an
// unknown index.
std::optional<std::uint8_t> index_of(std::string_view w, std::string_view (*text)(std::uint8_t)) {
  for (std::uint8_t i = 0; i < 8; ++i) {
    if (!text(i).empty() && text(i) == w) return i;
  }
  return std::nullopt;
}

// v3 gives 3; a missing prefix, no digits after it, or a value above 255 gives nullopt.
std::optional<std::uint8_t> prefixed_byte(std::string_view w, std::string_view prefix) {
  if (!w.starts_with(prefix)) return std::nullopt;
  return number<std::uint8_t>(w.substr(prefix.size()));
}

// Reads the six words from at as id, x, y, size, vy and t or f; the caller has already checked
// that six words remain.
Result<TrackpadContact> parse_contact(const std::vector<std::string_view>& w, std::size_t at, std::string_view line) {
  TrackpadContact c;
  const auto id = number<std::uint32_t>(w[at]);
  const auto x = number<float>(w[at + 1]);
  const auto y = number<float>(w[at + 2]);
  const auto size = number<float>(w[at + 3]);
  const auto vy = number<float>(w[at + 4]);
  const std::string_view touching = w[at + 5];
  if (!id || !x || !y || !size || !vy || (touching != "t" && touching != "f")) return bad("bad contact", line);
  return TrackpadContact{*id, *x, *y, *size, *vy, touching == "t"};
}

}  // namespace

// Words are the time, a clicks word of -, d, u or du, then six-word contacts joined by |; 12.5 - 1
// 0.55 0.5 0.5 0 t is one touching contact at (0.55, 0.5) of size 0.5 with no click. A missing or
// trailing |, or a short contact, ends the parse with an error.
Result<TrackpadFrame> parse_frame_line(std::string_view line) {
  const std::vector<std::string_view> w = split_words(line);
  if (w.size() < 2) return bad("a frame needs a time and clicks", line);
  TrackpadFrame frame;
  const auto t = number<double>(w[0]);
  if (!t) return bad("bad time", line);
  frame.timestamp = *t;
  if (w[1] == "d" || w[1] == "du") frame.click_down = true;
  if (w[1] == "u" || w[1] == "du") frame.click_up = true;
  if (w[1] != "-" && !frame.click_down && !frame.click_up) return bad("bad clicks", line);
  for (std::size_t at = 2; at < w.size();) {
    if (at + 6 > w.size()) return bad("a contact needs six fields", line);
    Result<TrackpadContact> c = parse_contact(w, at, line);
    if (!c) return std::move(c).error();
    frame.contacts.push_back(*c);
    at += 6;
    if (at < w.size()) {
      if (w[at] != "|") return bad("contacts are separated by |", line);
      ++at;
      if (at == w.size()) return bad("a contact must follow |", line);
    }
  }
  return frame;
}

// Uses shortest text for each number, so a formatted line parses back to the same frame.
std::string format_frame_line(const TrackpadFrame& frame) {
  std::string out = shortest(frame.timestamp);
  out += frame.click_down ? (frame.click_up ? " du" : " d") : (frame.click_up ? " u" : " -");
  for (std::size_t i = 0; i < frame.contacts.size(); ++i) {
    const TrackpadContact& c = frame.contacts[i];
    out += i == 0 ? " " : " | ";
    out += std::to_string(c.id) + " " + shortest(c.x) + " " + shortest(c.y) + " " + shortest(c.size) + " " +
           shortest(c.vy) + (c.touching ? " t" : " f");
  }
  return out;
}

// A # starts a comment to the end of the line. A mode line must be exactly two words naming a mode
// and becomes a step with an empty frame; every other line must be a frame, and the first bad line
// fails the whole script.
Result<std::vector<ScriptStep>> parse_frame_script(std::string_view text) {
  std::vector<ScriptStep> steps;
  for (const std::string& raw : lines_of(text)) {
    std::string_view line = raw;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = trim(line.substr(0, hash));
    if (line.empty()) continue;
    if (line.starts_with("mode")) {
      const std::vector<std::string_view> w = split_words(line);
      const std::optional<EngineMode> m = w.size() == 2 ? mode_named(w[1]) : std::nullopt;
      if (!m) return bad("bad mode line", line);
      steps.push_back({m, {}});
      continue;
    }
    Result<TrackpadFrame> frame = parse_frame_line(line);
    if (!frame) return std::move(frame).error();
    steps.push_back({std::nullopt, std::move(*frame)});
  }
  return steps;
}

// Gives text such as note down 1 S+ none v3, where + marks the octave, or spread down 1 z14 v3
// t=12500.
std::string format_ui_event(const TrackpadUiEvent& event) {
  struct Formatter {
    std::string operator()(const NoteUiEvent& e) const {
      return std::string("note ") + (e.down ? "down " : "up ") + std::to_string(e.tid) + " " +
             std::string(button_text(e.button)) + (e.octave ? "+ " : " ") + std::string(cmd_text(e.cmd)) + " v" +
             std::to_string(e.velocity);
    }
    std::string operator()(const AutospreadUiEvent& e) const {
      return std::string("spread ") + (e.down ? "down " : "up ") + std::to_string(e.tid) + " z" +
             std::to_string(e.zone) + " v" + std::to_string(e.velocity) + " t=" + shortest(e.timestamp);
    }
    std::string operator()(const ModeUiEvent& e) const { return "mode " + std::string(mode_text(e.mode)); }
    std::string operator()(const MuteUiEvent&) const { return "mute"; }
  };
  return std::visit(Formatter{}, event);
}

// Each form needs exactly its word count and every field must parse; otherwise the line falls
// through to the error.
Result<TrackpadUiEvent> parse_ui_event(std::string_view line) {
  const std::vector<std::string_view> w = split_words(line);
  if (w.size() == 1 && w[0] == "mute") return TrackpadUiEvent{MuteUiEvent{}};
  if (w.size() == 2 && w[0] == "mode") {
    if (const auto m = mode_named(w[1])) return TrackpadUiEvent{ModeUiEvent{*m}};
  }
  if (w.size() == 6 && w[0] == "note") {
    std::string_view button = w[3];
    const bool octave = button.ends_with('+');
    if (octave) button.remove_suffix(1);
    const auto down = down_word(w[1]);
    const auto tid = number<std::int32_t>(w[2]);
    const auto b = index_of(button, button_text);
    const auto cmd = index_of(w[4], cmd_text);
    const auto v = prefixed_byte(w[5], "v");
    if (down && tid && b && cmd && v) return TrackpadUiEvent{NoteUiEvent{*down, *tid, *b, octave, *cmd, *v}};
  }
  if (w.size() == 6 && w[0] == "spread") {
    const auto down = down_word(w[1]);
    const auto tid = number<std::int32_t>(w[2]);
    const auto zone = prefixed_byte(w[3], "z");
    const auto v = prefixed_byte(w[4], "v");
    const auto ms = w[5].starts_with("t=") ? number<double>(w[5].substr(2)) : std::nullopt;
    if (down && tid && zone && v && ms) return TrackpadUiEvent{AutospreadUiEvent{*down, *tid, *zone, *v, *ms}};
  }
  return bad("not an event", line);
}

// frame_number counts frames only, so a mode step does not advance it and the mode event the
// driver emits shows under the next frame, as 3: mode guitar in the driver tests.
std::vector<std::string> replay(TrackpadEngine& engine, const std::vector<ScriptStep>& steps) {
  std::vector<std::string> log;
  int frame_number = 0;
  for (const ScriptStep& step : steps) {
    if (step.set_mode) {
      set_engine_mode(engine, *step.set_mode);
      continue;
    }
    ++frame_number;
    drive_frame(engine, step.frame, [&](const TrackpadUiEvent& e) {
      log.push_back(std::to_string(frame_number) + ": " + format_ui_event(e));
    });
  }
  return log;
}

std::vector<std::string> replay_script(EngineMode mode, std::string_view script) {
  Result<std::vector<ScriptStep>> steps = parse_frame_script(script);
  // A bad script records a non-fatal test failure and yields an empty log.
  if (!steps) {
    ADD_FAILURE() << steps.error().full_text();
    return {};
  }
  TrackpadEngine engine = engine_for_mode(mode);
  return replay(engine, *steps);
}

// lines_of trims the indentation of the expected raw string, and both logs pass through
// with_sorted_releases, so note releases within one frame may come in any order.
void expect_replay(EngineMode mode, std::string_view script, std::string_view expected) {
  EXPECT_EQ(with_sorted_releases(replay_script(mode, script)), with_sorted_releases(lines_of(expected)))
      << "script:\n" << script;
}

// Times are first + step × i; first 10, step 0.25 and count 3 give 10, 10.25 and 10.5.
std::string repeat_frames(double first, double step, int count, std::string_view rest) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += shortest(first + step * i) + " " + std::string(rest) + "\n";
  }
  return out;
}

// Sorts, in plain string order, each run of consecutive note up lines sharing one frame number;
// spread releases and all other lines keep their order.
std::vector<std::string> with_sorted_releases(std::vector<std::string> log) {
  const auto is_release = [](const std::string& line) { return line.find(": note up ") != std::string::npos; };
  const auto frame_of = [](const std::string& line) { return line.substr(0, line.find(':')); };
  for (auto it = log.begin(); it != log.end();) {
    if (!is_release(*it)) {
      ++it;
      continue;
    }
    auto end = it;
    while (end != log.end() && is_release(*end) && frame_of(*end) == frame_of(*it)) ++end;
    std::sort(it, end);
    it = end;
  }
  return log;
}

// The <= bound lets a last piece without a trailing newline through; empty pieces are dropped, so
// empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace quiravo::trackpad_viz::testing
