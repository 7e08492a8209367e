// `quiravo-dev render`: argument errors, the written file (32-bit float stereo
// at the engine rate, as long as asked), answers in call order with refused
// and never-reached calls, and end to end over a generated instrument: a
// C-major triad whose spectrum peaks at its three pitches, silence before it
// starts, and the same file from two runs; a take and its loop on rendered
// time, the loop's passes sounding on their deadlines until the save stops
// it, the same bytes from three runs; and, without --library, the library
// the application finds, shipped instruments included.
#include "render_command.h"
#include "common/call_limits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "support/frequency_probe.h"
#include "support/generated_instrument.h"
#include "support/render_child.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::mono;
using quiravo::testing::read_file;
using quiravo::testing::read_wav;
using quiravo::testing::render;
using quiravo::testing::Rendered;
using quiravo::testing::TempDir;
using quiravo::testing::Wav;
using quiravo::testing::write_file;

TEST(RenderCommand, RefusesBadArguments) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no output file given"},
      {{"out.wav"}, "--seconds is required"},
      {{"out.wav", "--seconds"}, "--seconds needs a value"},
      {{"out.wav", "--seconds", "-1"}, "bad seconds: -1"},
      {{"out.wav", "--seconds", "2s"}, "bad seconds: 2s"},
      {{"out.wav", "--seconds", "nan"}, "bad seconds: nan"},
      {{"out.wav", "other.wav", "--seconds", "1"}, "more than one output file given"},
      {{"out.wav", "--seconds", "1", "--rate", "44100"}, "unknown option --rate"},
  };
  for (const auto& [args, problem] : cases) {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(run_render_command(args, in, out, err), 2) << problem;
    EXPECT_NE(err.str().find("render: " + problem + "\n"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RenderCommand, WritesTheAskedLengthAndAnswersInCallOrder) {
  TempDir dir;
  const Rendered run = render(dir.path(),
                         "{\"cmd\": \"get_audio_sample_rate\", \"at_ms\": 100}\n"
                         "{\"cmd\": \"get_buffer_size\", \"at_ms\": \"soon\"}\n"
                         "\n"
                         "{\"cmd\": \"list_output_devices\"}\n"
                         "{\"cmd\": \"get_audio_sample_rate\", \"at_ms\": 2000}\n"
                         "{\"cmd\": \"get_buffer_size\", \"at_ms\": 10}\n",
                         "out.wav --seconds 0.5");
  ASSERT_EQ(run.status, 0) << read_file(dir / "log.txt");
  // The last two lie beyond the end (the second comes after the first).
  ASSERT_EQ(run.answers.size(), 3u);
  EXPECT_EQ(run.answers[0], nlohmann::json({{"ok", 48000}}));
  EXPECT_EQ(run.answers[1]["err"], "malformed request: `at_ms`: expected a non-negative number, found string \"soon\"");
  EXPECT_EQ(run.answers[2], nlohmann::json({{"ok", {kRenderDeviceName}}}));
  EXPECT_NE(read_file(dir / "log.txt").find("Audio engine started at 48000 Hz"), std::string::npos);

  const Wav wav = read_wav(dir / "out.wav");
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.samples.size(), 24000u * 2);
  for (const float v : wav.samples) ASSERT_EQ(v, 0.0f) << "nothing plays";
}

// A script line longer than a call may be is answered with its size in its
// place, unread, and the calls around it run as ever.
TEST(RenderCommand, OverLongLinesAreRefusedInTheirPlace) {
  TempDir dir;
  const std::size_t bytes = call_limits::kMaxCallBytes + 1;
  const std::string head = R"({"cmd": "ui_heartbeat", "args": {"visible": true, "pad": ")";
  const Rendered run = render(dir.path(),
                              "{\"cmd\": \"get_audio_sample_rate\"}\n" + head +
                                  std::string(bytes - head.size() - 3, 'x') + "\"}}\n" +
                                  "{\"cmd\": \"get_audio_sample_rate\", \"at_ms\": 100}\n",
                              "out.wav --seconds 0.2");
  ASSERT_EQ(run.status, 0) << read_file(dir / "log.txt");
  ASSERT_EQ(run.answers.size(), 3u);
  EXPECT_EQ(run.answers[0], nlohmann::json({{"ok", 48000}}));
  EXPECT_EQ(run.answers[1]["err"], "malformed request: " + call_limits::too_large_text(bytes));
  EXPECT_EQ(run.answers[2], nlohmann::json({{"ok", 48000}}));
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

TEST(RenderCommand, TriadOverAGeneratedInstrumentEndToEnd) {
  TempDir dir;
  testing::GeneratedInstrument shape;
  shape.notes = {60, 64, 67};
  shape.frames = 96000;  // 2 s: the notes sound until their release
  testing::write_generated_instrument(dir / "audio" / "chords" / "pianos" / "Test_Piano", shape);
  // The library pipeline gives the instrument its tone number.
  const std::string listing = quiravo::testing::in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM
                              "' library audio --quiet > registry.json 2> library.log";
  fs::create_directories(dir / "home");
  ASSERT_EQ(std::system(listing.c_str()), 0) << read_file(dir / "library.log");
  const nlohmann::json registry = nlohmann::json::parse(read_file(dir / "registry.json"));
  ASSERT_EQ(registry.size(), 1u);
  const int tone = registry[0]["toneId"].get<int>();

  std::string script = "{\"cmd\": \"set_tuning_variation_enabled\", \"args\": {\"enabled\": false}}\n"
                       "{\"cmd\": \"set_tone\", \"args\": {\"tone\": " + std::to_string(tone) + "}, \"at_ms\": 0}\n";
  for (const int note : shape.notes) {
    script += "{\"cmd\": \"free_press\", \"at_ms\": 100, \"args\": {\"id\": " + std::to_string(note) +
              ", \"group\": \"chord\", \"source\": {\"kind\": \"note\", \"note\": " + std::to_string(note) +
              "}, \"velocities\": [100], \"chordChange\": false, \"mono\": false, \"synth\": false}}\n";
  }
  for (const int note : shape.notes) {
    script += "{\"cmd\": \"free_press_end\", \"at_ms\": 1100, \"args\": {\"id\": " + std::to_string(note) +
              ", \"finish\": true, \"synth\": false}}\n";
  }
  const Rendered first = render(dir.path(), script, "first.wav --seconds 1.5 --library audio");
  ASSERT_EQ(first.status, 0) << read_file(dir / "log.txt");
  ASSERT_GE(first.answers.size(), 3u);
  if (first.answers[2] == nlohmann::json({{"err", "command free_press is not available yet"}}))
    GTEST_SKIP() << "no IPC command plays notes yet (free_press is still pending)";
  for (const nlohmann::json& answer : first.answers) EXPECT_EQ(answer, nlohmann::json({{"ok", nullptr}}));

  const Rendered second = render(dir.path(), script, "second.wav --seconds 1.5 --library audio");
  ASSERT_EQ(second.status, 0);
  const Wav wav = read_wav(dir / "first.wav");
  const Wav again = read_wav(dir / "second.wav");
  // Every timer runs on rendered time, releases and minimum holds included,
  // so the same calls give the same file however busy the machine is.
  ASSERT_EQ(again.samples.size(), wav.samples.size());
  const auto differ = std::mismatch(wav.samples.begin(), wav.samples.end(), again.samples.begin());
  EXPECT_EQ(differ.first, wav.samples.end())
      << "the same calls give the same samples; the first difference is at frame "
      << (differ.first - wav.samples.begin()) / 2;

  ASSERT_EQ(wav.samples.size(), 72000u * 2);
  float before = 0.0f;
  for (const float v : mono(wav, 0, 4800)) before = std::max(before, std::abs(v));
  EXPECT_LT(before, std::pow(10.0f, -90.0f / 20.0f)) << "silent before the chord";

  const std::vector<float> held = mono(wav, 14400, 48000);  // 300 to 1,000 ms
  for (const int note : shape.notes) {
    const double pitch = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const double found =
        test::peak_frequency(held, 48000.0, pitch * std::pow(2.0, -20.0 / 1200.0), pitch * std::pow(2.0, 20.0 / 1200.0),
                             pitch * (std::pow(2.0, 0.05 / 1200.0) - 1.0));
    EXPECT_LT(std::abs(cents(found, pitch)), 1.0) << "note " << note << " peaks at " << found << " Hz";
  }
  // Between the pitches there is far less than at them: the peaks are the chord's.
  const double c4 = 440.0 * std::pow(2.0, -9 / 12.0);
  EXPECT_GT(test::power_at(held, c4, 48000.0), 100.0 * test::power_at(held, c4 * std::pow(2.0, 2 / 12.0), 48000.0));
}

std::string press_line(int id, int note, double at_ms) {
  return nlohmann::json({{"cmd", "free_press"},
                         {"at_ms", at_ms},
                         {"args",
                          {{"id", id},
                           {"group", "chord"},
                           {"source", {{"kind", "note"}, {"note", note}}},
                           {"velocities", {100}},
                           {"chordChange", false},
                           {"mono", false},
                           {"synth", false}}}})
             .dump() +
         "\n";
}

std::string call_line(const std::string& name, nlohmann::json args, double at_ms) {
  return nlohmann::json({{"cmd", name}, {"at_ms", at_ms}, {"args", std::move(args)}}).dump() + "\n";
}

// The note events of a format-0 MIDI file: (absolute tick, status, note, velocity).
struct MidiNote {
  std::uint64_t tick;
  std::uint8_t status;
  std::uint8_t note;
  std::uint8_t velocity;
};

std::vector<MidiNote> midi_notes(const std::string& bytes) {
  std::vector<MidiNote> notes;
  std::size_t at = bytes.find("MTrk");
  if (at == std::string::npos) return notes;
  at += 8;
  std::uint64_t tick = 0;
  const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes.at(i)); };
  while (at < bytes.size()) {
    std::uint64_t delta = 0;
    for (;;) {
      const std::uint8_t b = byte(at++);
      delta = (delta << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    tick += delta;
    const std::uint8_t status = byte(at++);
    if (status == 0xFF) {
      const std::uint8_t type = byte(at++);
      const std::uint8_t length = byte(at++);
      at += length;
      if (type == 0x2F) break;
    } else if ((status & 0xF0) == 0x90 || (status & 0xF0) == 0x80) {
      notes.push_back({tick, static_cast<std::uint8_t>(status & 0xF0), byte(at), byte(at + 1)});
      at += 2;
    } else {
      at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    }
  }
  return notes;
}

TEST(RenderCommand, ATakeAndItsLoopRunOnRenderedTime) {
  TempDir dir;
  testing::GeneratedInstrument shape;
  shape.notes = {69};
  shape.frames = 96000;
  testing::write_generated_instrument(dir / "audio" / "chords" / "pianos" / "Test_Piano", shape);
  const std::string listing = quiravo::testing::in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM
                              "' library audio --quiet > registry.json 2> library.log";
  fs::create_directories(dir / "home");
  ASSERT_EQ(std::system(listing.c_str()), 0) << read_file(dir / "library.log");
  const int tone = nlohmann::json::parse(read_file(dir / "registry.json"))[0]["toneId"].get<int>();

  // Pressed at 100 ms and let go at 400 ms: the take starts with the press,
  // so its note-off lies 300 ms (77 ticks at 128 a quarter, 120 a minute) in.
  // Stopped at 700 ms, the take is 600 ms long and loops from 750 ms on (the
  // loop's lead-in), its note sounding the first 300 ms of every pass. Saving
  // stops the loop, so the save comes late, while the third pass sounds.
  constexpr double kPress = 100, kRelease = 400, kTakeStop = 700, kSave = 2000;
  constexpr double kPass = kTakeStop - kPress, kOrigin = kTakeStop + 50;
  const std::string script =
      call_line("set_tone", {{"tone", tone}}, 0) + call_line("free_take_start", nlohmann::json::object(), 50) +
      press_line(1, 69, kPress) +
      call_line("free_press_end", {{"id", 1}, {"finish", true}, {"synth", false}}, kRelease) +
      call_line("free_take_stop", nlohmann::json::object(), kTakeStop) +
      call_line("free_take_save", {{"filename", "Take.mid"}, {"key", "A"}}, kSave);
  std::vector<std::string> wavs, takes;
  for (int run = 0; run < 3; ++run) {
    const fs::path home = dir / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string out = "run" + std::to_string(run) + ".wav";
    const Rendered rendered = render(dir.path(), script, out + " --seconds 3 --library audio");
    ASSERT_EQ(rendered.status, 0) << read_file(dir / "log.txt");
    ASSERT_EQ(rendered.answers.size(), 6u) << read_file(dir / "answers.txt");
    EXPECT_EQ(rendered.answers[4], nlohmann::json({{"ok", true}})) << "the take loops";
    ASSERT_TRUE(rendered.answers[5]["ok"].is_string()) << rendered.answers[5];
    takes.push_back(read_file(rendered.answers[5]["ok"].get<std::string>()));
    wavs.push_back(read_file(dir / out));
  }
  const std::vector<MidiNote> notes = midi_notes(takes[0]);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].tick, 0u);
  EXPECT_EQ(notes[0].status, 0x90);
  EXPECT_EQ(notes[0].note, 69);
  EXPECT_TRUE(notes[1].status == 0x80 || notes[1].velocity == 0);
  EXPECT_EQ(notes[1].tick, 77u) << "300 ms in";
  for (int run = 1; run < 3; ++run) {
    EXPECT_EQ(takes[run], takes[0]) << "run " << run;
    EXPECT_TRUE(wavs[run] == wavs[0]) << "run " << run << " rendered other bytes";
  }

  // The loop sounds on its own: its second pass starts when the take's note
  // and the first pass's have long been released, and it starts on its
  // rendered deadline, out of the first pass's fading release.
  const Wav wav = read_wav(dir / "run0.wav");
  const auto frame = [](double ms) { return static_cast<std::size_t>(ms * 48); };
  const auto peak = [&wav, &frame](double from_ms, double to_ms) {
    float p = 0.0f;
    for (const float v : mono(wav, frame(from_ms), frame(to_ms))) p = std::max(p, std::abs(v));
    return p;
  };
  const double second_pass = kOrigin + kPass;
  const float loop_peak = peak(second_pass, second_pass + (kRelease - kPress));
  EXPECT_GT(loop_peak, 0.001f) << "the loop's second pass sounds";
  EXPECT_GT(peak(second_pass, second_pass + 10), 10.0f * peak(second_pass - 10, second_pass))
      << "the pass starts at " << second_pass << " ms";
  // The save stopped the loop: the fourth pass starts nothing.
  const double fourth_pass = kOrigin + 3 * kPass;
  ASSERT_GT(kSave, kOrigin + 2 * kPass);
  ASSERT_LT(kSave, fourth_pass);
  EXPECT_LT(peak(fourth_pass, fourth_pass + (kRelease - kPress)), 0.01f * loop_peak)
      << "the loop ended with the save";
}

// No --library: the library the application finds, the user's own with the
// shipped instruments seeded into it and settled by start-up's passes. The
// shipped pianos load without a warning, "lo-fi piano" keeps its factory
// name, and a note on it sounds.
TEST(RenderCommand, WithoutALibraryPlaysTheOneTheApplicationFinds) {
  const fs::path shipped = fs::path(QUIRAVO_BUILD_RESOURCES) / "audio";
  ASSERT_TRUE(fs::is_directory(shipped)) << "the build writes " << shipped;
  TempDir dir;
  std::string script = "{\"cmd\": \"list_instruments\"}\n";
  for (const int tone : {13, 26, 8}) {  // the three shipped pianos, lo-fi last
    script += call_line("set_tone", {{"tone", tone}}, 0);
    script += "{\"wait\": \"instrument-loaded\"}\n";
  }
  script += press_line(1, 60, 100);
  const Rendered run = render(dir.path(), script, "out.wav --seconds 1");
  ASSERT_EQ(run.status, 0) << read_file(dir / "log.txt");
  const std::string log = read_file(dir / "log.txt");
  ASSERT_EQ(run.answers.size(), 5u) << read_file(dir / "answers.txt");

  std::optional<std::string> lofi_name;
  for (const nlohmann::json& entry : run.answers[0]["ok"]) {
    if (entry["sidecar"].value("id", "") == "piano.out") lofi_name = entry["sidecar"].value("name", "");
  }
  EXPECT_EQ(lofi_name, "lo-fi piano") << run.answers[0];
  EXPECT_EQ(log.find("Release point out of range"), std::string::npos) << log;
  for (const int tone : {13, 26, 8})
    EXPECT_NE(log.find("set_tone called: tone=" + std::to_string(tone)), std::string::npos) << log;

  // Start-up opens the library step with its line, before the passes' timing lines.
  const std::size_t opening = log.find("Creating sample library with progressive loader");
  const std::size_t first_pass = log.find("[boot]   library:");
  ASSERT_NE(opening, std::string::npos) << log;
  ASSERT_NE(first_pass, std::string::npos) << log;
  EXPECT_LT(opening, first_pass);

  const Wav wav = read_wav(dir / "out.wav");
  float peak = 0.0f;
  for (const float v : mono(wav, 9600, 48000)) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.01f) << "the note on the found library sounds";
}

}  // namespace
}  // namespace quiravo::dev
