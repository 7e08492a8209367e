// A chord held while the output reopens at a new rate, on the scripted audio
// layer: the stream keeps silent while the voices that were playing fade, and
// nothing of them comes out afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>

#include "audio_output/fx_host.h"
#include "audio_output/output_stream.h"
#include "platform/audio_fake.h"
#include "support/scratch.h"
#include "voice_manager/note_start.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::audio_output {
namespace {

using platform::AudioConfigRange;
using platform::AudioCurrentConfig;
using platform::FakeAudioBackend;
using platform::FakeAudioDevice;
using platform::FakeAudioScript;

const catalogue::ToneId kSynthTone{catalogue::ToneKind::SynthEngine, 0};

FakeAudioDevice fixed_rate_device(std::string name, std::uint32_t rate) {
  return FakeAudioDevice{std::move(name), {AudioConfigRange{rate, rate, 2}}, AudioCurrentConfig{rate, 2, true, std::nullopt}};
}

struct ChosenOutputReset {
  ~ChosenOutputReset() { output_device_preference.set(std::nullopt); }
};

std::vector<float> pull_seconds(FakeAudioBackend& backend, double seconds, std::uint32_t rate) {
  std::vector<float> out;
  while (out.size() < static_cast<std::size_t>(seconds * rate) * 2) {
    const std::vector<float> block = backend.last_stream()->pull();
    if (block.empty()) break;
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// The loudest sample, in dBFS (-inf for silence).
double peak_dbfs(const std::vector<float>& samples, std::size_t from = 0) {
  float peak = 0.0f;
  for (std::size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(samples[i]));
  return 20.0 * std::log10(static_cast<double>(peak));
}

// The synth's chords with its own patch (delay and reverb in its chain) held
// on an output at 48 kHz; the chosen output runs at 44.1 kHz and the stream
// reopens there. Nothing of the chord comes out on the new stream: its voices
// were set up for the old rate, and neither they nor what they fed into the
// chains sound (a silenced fade still fed the chains, whose echo came out
// for half a second once the silence ended). A key struck on the new stream
// sounds.
TEST(RateReopen, NothingOfTheChordAtThePreviousRateSoundsOnTheNewStream) {
  ChosenOutputReset reset;
  FakeAudioBackend backend(FakeAudioScript{{fixed_rate_device("A48", 48000), fixed_rate_device("B44", 44100)}, "A48"});
  OpenHandles h{new_tap_channel(), voice_manager::new_voice_manager(), FxShared::create(),
                std::make_shared<SupervisorSignal>()};
  set_start_bypass(h.fx);
  auto first = open_output_stream(backend, h);
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  const auto press = [&h] {
    auto vm = h.voices->write();
    vm->apply_synth_fx_params(0, vm->synth_params[0]);
    for (std::uint8_t note : {60, 64, 67}) voice_manager::note_on_internal(*vm, kSynthTone, note, 100, 0);
  };
  press();
  EXPECT_GT(peak_dbfs(pull_seconds(backend, 0.5, 48000)), -30.0) << "the chord sounds at 48 kHz";

  output_device_preference.set("B44");
  first->stream.reset();
  auto second = open_output_stream(backend, h);
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  ASSERT_EQ(second->sample_rate, 44100u);
  EXPECT_LT(peak_dbfs(pull_seconds(backend, 2.0, 44100)), -120.0) << "the new stream's first two seconds";

  press();
  EXPECT_GT(peak_dbfs(pull_seconds(backend, 0.5, 44100)), -30.0) << "a chord struck at 44.1 kHz sounds";
}

}  // namespace
}  // namespace quiravo::audio_output
