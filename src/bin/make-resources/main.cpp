// quiravo-make-resources: writes the default library and the sound assets the
// application ships into a resources folder: the factory instruments rendered
// from a General MIDI soundfont, the cabinet and reverb impulse responses, and
// the acoustic-piano noise pack. The build runs it (through
// scripts/build-resources.sh) only when its recipe or its tools change.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "instruments.h"
#include "library_check.h"
#include "solfege.h"
#include "sound_files.h"

namespace quiravo::make_resources {
namespace {

namespace fs = std::filesystem;

// A 12-inch speaker in a closed box, as a short response: a low resonance,
// a presence bump and the cone's roll-off, shaped by a few one-pole stages.
Result<void> write_cabinet(const fs::path& path) {
  constexpr std::size_t kLength = 2048;
  std::vector<float> ir(kLength, 0.0f);
  OnePole roll1(4200.0), roll2(5200.0), roll3(6500.0), box_high(75.0);
  for (std::size_t i = 0; i < kLength; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double impulse = i == 0 ? 1.0 : 0.0;
    const double resonance = 0.06 * std::sin(2.0 * std::numbers::pi * 110.0 * t) * std::exp(-t * 90.0);
    const double presence = 0.05 * std::sin(2.0 * std::numbers::pi * 2400.0 * t) * std::exp(-t * 900.0);
    float y = static_cast<float>(impulse + resonance + presence);
    y = box_high.high(roll3.low(roll2.low(roll1.low(y))));
    ir[i] = y;
  }
  fade_out(ir, 256);
  const float peak = peak_of(ir);
  for (float& v : ir) v *= 0.9f / peak;
  return write_mono(path, ir, FileKind::Wav24);
}

// A long old hall: two independent noise tails decaying over about three
// seconds, losing their highs as they fade.
Result<void> write_hall(const fs::path& path) {
  constexpr double kSeconds = 3.0;
  const auto frames = static_cast<std::size_t>(kSeconds * kRate);
  std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
  for (std::size_t c = 0; c < 2; ++c) {
    Noise noise(17 + c);
    float damp = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double envelope = std::exp(-t * 6.9 / 2.6) * std::min(1.0, t / 0.012);
      // The damping filter closes from 9 kHz to 1.5 kHz over the tail.
      const double cutoff = 1500.0 + 7500.0 * std::exp(-t * 1.5);
      const float a = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / kRate));
      damp += a * (noise.next() - damp);
      channels[c][i] = static_cast<float>(envelope) * damp;
    }
    fade_out(channels[c], kRate / 10);
  }
  const float peak = std::max(peak_of(channels[0]), peak_of(channels[1]));
  for (auto& ch : channels)
    for (float& v : ch) v *= 0.5f / peak;
  return write_sound(path, channels, FileKind::Wav24);
}

// The sustain pedal going down (a felt thump and the dampers lifting) and
// coming up (the dampers landing), from shaped noise and a low knock.
std::vector<float> pedal_noise(bool down) {
  const auto frames = static_cast<std::size_t>((down ? 0.6 : 0.45) * kRate);
  std::vector<float> x(frames);
  Noise noise(down ? 5 : 6);
  OnePole felt(down ? 900.0 : 1400.0), body(60.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double knock = std::sin(2.0 * std::numbers::pi * (down ? 70.0 : 95.0) * t) * std::exp(-t * 28.0);
    const double rustle = std::exp(-t * (down ? 9.0 : 14.0)) * std::min(1.0, t / 0.004);
    x[i] = body.high(static_cast<float>(0.5 * knock + 0.35 * rustle * felt.low(noise.next())));
  }
  fade_out(x, kRate / 20);
  const float peak = peak_of(x);
  for (float& v : x) v *= 0.25f / peak;
  return x;
}

Result<void> write_piano_noises(const fs::path& audio_root, const fs::path& scratch) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const bool down : {true, false}) {
    const std::string name = down ? "pedalDown.flac" : "pedalUp.flac";
    const fs::path file = scratch / name;
    if (auto w = write_mono(file, pedal_noise(down), FileKind::Flac16); !w) return w;
    auto bytes = read_bytes(file);
    if (!bytes) return std::move(bytes).error();
    members.emplace_back(name, std::move(*bytes));
  }
  members.emplace_back("_credit.txt",
                       "NAME: acoustic piano noises\n"
                       "DESCRIPTION: Sustain-pedal noises synthesised by Quiravo\n"
                       "AUTHOR: Quiravo\n"
                       "LICENSE: GPL-3.0-or-later\n");
  const fs::path folder = audio_root / "chords" / "pianos" / "_acoustic-piano-noises";
  return write_text(folder / "_acoustic-piano-noises.quiravo", pack_bytes(members));
}

int usage() {
  std::fputs("usage: quiravo-make-resources OUT --soundfont SF2\n"
             "  writes OUT/audio (the default instruments, impulse responses, piano noises and\n"
             "  the solfege voice, which needs espeak-ng on the PATH)\n",
             stderr);
  return 2;
}

int run(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[2]) != "--soundfont") return usage();
  const fs::path out = argv[1];
  const fs::path soundfont = argv[3];
  const fs::path audio = out / "audio";
  const fs::path scratch = out / ".scratch";
  std::error_code ec;
  fs::create_directories(scratch, ec);

  std::mutex report;
  std::atomic<bool> failed{false};
  auto fail = [&](const std::string& what, const Error& error) {
    std::lock_guard lock(report);
    std::fprintf(stderr, "quiravo-make-resources: %s: %s\n", what.c_str(), error.full_text().c_str());
    failed = true;
  };

  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  // The instruments render beside the assets below; FluidSynth's global
  // set-up runs here first, before any of their threads makes a synth.
  set_up_fluidsynth();
  std::thread instruments([&] {
    render_instruments(instrument_recipes(), soundfont, audio, threads,
                       [&](const InstrumentRecipe& recipe, const Error& error) { fail(recipe.id, error); });
  });
  if (auto w = write_cabinet(audio / "IR" / "cab" / "12inch.wav"); !w) fail("cabinet", w.error());
  if (auto w = write_hall(audio / "IR" / "rev" / "oldhall_long.wav"); !w) fail("hall", w.error());
  if (auto w = write_piano_noises(audio, scratch); !w) fail("piano noises", w.error());
  if (auto w = render_solfege("espeak-ng", audio, scratch, threads); !w) fail("solfege", w.error());
  instruments.join();
  // A library that plays wrong must not be kept: the build step caches it.
  if (!failed) {
    if (auto checked = check_rendered_library(audio); !checked) fail("check", checked.error());
  }
  fs::remove_all(scratch, ec);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace quiravo::make_resources

int main(int argc, char** argv) { return quiravo::make_resources::run(argc, argv); }
