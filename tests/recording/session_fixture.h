// A recorder over a fresh voice manager and control channel whose takes go to
// a scratch folder, a stand-in for the audio callback's side of the capture,
// and passes built from queued messages, shared by the recording tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "recording/recording_session.h"
#include "recording/wav_test_support.h"
#include "support/scratch.h"

namespace quiravo::recording::testing {

// What the audio callback does with the control channel and the RecorderTap.
struct CallbackSide {
  Recorder& recorder;
  std::optional<voice_manager::StemTap> master;

  // Drains the control channel, keeping the last message.
  void drain() {
    while (auto message = recorder.control()->try_pop()) master = std::move(*message);
  }
  // One block: drain, then `frames` frames of `value` to the master tap.
  void block(float value, std::size_t frames = 256) {
    drain();
    if (!master) return;
    for (std::size_t i = 0; i < frames; ++i) master->send_frame(value, value);
  }
  bool stem_taps_installed() {
    auto vm = recorder.voices()->read();
    if (!vm->recorder_tap) return false;
    for (const auto& slot : *vm->recorder_tap)
      if (slot) return true;
    return false;
  }
};

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : recorder(voice_manager::new_voice_manager(), audio_output::new_tap_channel()) {
    recorder.recordings_dir = [this] { return dir.path(); };
    recorder.engine_rate = [] { return 48000u; };
    recorder.stop_delay = std::chrono::milliseconds(100);
  }
  ~RecorderTest() override { stop_take_capture(recorder); }

  quiravo::testing::TempDir dir;
  quiravo::testing::RecordingLogger logs{log::Level::Info};
  Recorder recorder;
  CallbackSide callback{recorder, std::nullopt};
};

struct QueuedStem {
  std::string stem;
  std::vector<voice_manager::StemFrameMessage> messages;
  std::uint64_t dropped_total = 0;
  std::uint32_t cap = kWavFrameCap;
  std::optional<std::filesystem::path> path = std::nullopt;  // default: the pass folder's <stem>.wav
};

// A pass whose writers run over queued messages with no tap left: each ends
// once it has written them.
inline RecordingPass queued_pass(const std::filesystem::path& folder, std::vector<QueuedStem> stems,
                                 std::uint32_t rate = 48000) {
  std::filesystem::create_directories(folder);
  RecordingPass pass;
  pass.folder = folder;
  pass.sample_rate = rate;
  for (QueuedStem& q : stems) {
    StemWriter writer;
    writer.stem = q.stem;
    writer.path = q.path.value_or(folder / (q.stem + ".wav"));
    writer.channel = std::make_shared<voice_manager::StemChannelState>(q.messages.size() + 1);
    for (const auto& m : q.messages) writer.channel->ring.try_push(m);
    writer.channel->total_dropped.store(q.dropped_total);
    writer.outcome = std::make_shared<std::optional<Result<StemStats>>>();
    writer.thread = std::thread([inputs = StemWriterInputs{writer.channel, writer.path, pass.stop, rate, q.cap},
                                 outcome = writer.outcome]() mutable { *outcome = stem_wav_writer(std::move(inputs)); });
    pass.stems.push_back(q.stem);
    pass.writers.push_back(std::move(writer));
  }
  return pass;
}

inline std::vector<voice_manager::StemFrameMessage> constant_frames(float value, std::size_t count) {
  return std::vector<voice_manager::StemFrameMessage>(count, frame(value, value));
}

inline RecordingSession session_with(const std::filesystem::path& recordings, const std::string& name,
                                     RecordingPass pass) {
  return RecordingSession{recordings, name, name, "", std::nullopt, std::move(pass)};
}

}  // namespace quiravo::recording::testing
