// Free play over a recording stand-in for the voice engine: every action list
// that reaches the voices, written as short texts ("Start 60 64 / 100 80",
// "Stop 60", "ChordChangeStop 67", "SynthChordChange"), with the common-tone
// context; a settable clock; and a recording MIDI-out sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "free_chords/free_midi_out.h"
#include "free_chords/voices.h"

namespace quiravo::testing {

inline std::string describe(const free_chords::FreeVoiceAction& action) {
  using namespace free_chords;
  auto list = [](const std::vector<std::uint8_t>& notes) {
    std::string out;
    for (const std::uint8_t n : notes) out += " " + std::to_string(n);
    return out;
  };
  if (const auto* start = std::get_if<StartNotes>(&action)) return "Start" + list(start->notes) + " /" + list(start->velocities);
  if (const auto* stop = std::get_if<StopNotes>(&action)) return "Stop" + list(stop->notes);
  if (const auto* change = std::get_if<ChordChangeStop>(&action)) return "ChordChangeStop" + list(change->notes);
  return "SynthChordChange";
}

class RecordingPlayback final : public free_chords::FreePlayback {
 public:
  struct Call {
    std::vector<std::string> actions;
    std::optional<free_chords::CommonToneContext> context;
  };

  void play(free_chords::TakeRecorder&, std::vector<free_chords::FreeVoiceAction> actions,
            std::optional<free_chords::CommonToneContext> context) override {
    Call call;
    for (const auto& a : actions) call.actions.push_back(describe(a));
    call.context = std::move(context);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  bool keep_common_tone(std::uint8_t note, const free_chords::CommonToneContext&) override {
    return kept_tones.contains(note);
  }
  void stop_all() override { ++stop_all_calls; }

  // Every action text since the last take, in order; empties the record.
  std::vector<std::string> take_actions() {
    std::vector<std::string> out;
    for (const Call& c : take_calls()) out.insert(out.end(), c.actions.begin(), c.actions.end());
    return out;
  }
  std::vector<Call> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::set<std::uint8_t> kept_tones;  // notes keep_common_tone keeps
  std::atomic<int> stop_all_calls{0};

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

struct SettableClock {
  std::atomic<std::uint64_t> now{1000};
  std::function<std::uint64_t()> function() {
    return [this] { return now.load(); };
  }
};

// Installs a sink that records every packed message into `sent`.
inline void record_midi_out(free_chords::LockedFreeMidiOut& out, std::vector<std::uint32_t>& sent) {
  free_chords::install_midi_out_sink(out, [&sent](std::uint32_t message) { sent.push_back(message); });
}

}  // namespace quiravo::testing
