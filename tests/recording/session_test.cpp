// The recording session: take names, channel sizes, starting (stems, the pass
// folder, retiring an open take, a writer that cannot start), cancelling, the
// armed start and its race with a stop, and the render side never waiting on
// a recorder lock.
#include "recording/recording_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio_output/audio_engine.h"
#include "recording/session_fixture.h"
#include "support/alloc_counter.h"
#include "support/lock_counter.h"
#include "support/eventually.h"

namespace quiravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace quiravo::recording::testing;
using quiravo::testing::read_file;

// The cases show the rules. An empty name, or one of only dots and spaces, becomes take. Leading
// and trailing spaces and dots are trimmed. Each tested ASCII symbol, and each non-ASCII character
// whatever its byte length, becomes one underscore. Names are capped at 150 bytes.
TEST(TakeNames, SanitizeAndShorten) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In the last case, the cut at 150 bytes leaves 149 x's and a space. Trimming the space leaves
  // 149 x's.
  const Case cases[] = {
      {"", "take"},
      {" . .. ", "take"},
      {"H\xC3\xA9llo/W\xC3\xB6rld", "H_llo_W_rld"},
      {std::string(200, 'a'), std::string(150, 'a')},
      {"  .Jam session.  ", "Jam session"},
      {"a\tb", "a_b"},
      {"Riff #1 (final)", "Riff _1 _final_"},
      {"\xF0\x9F\x8E\xB8 solo", "_ solo"},
      {std::string(149, 'x') + " . yz", std::string(149, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_take_name(c.in), c.out) << c.in;

  // A cut never splits a character: 79 letters then a two-byte letter.
  const std::string label = std::string(79, 'b') + "\xC3\xA9";
  // The label is 79 + 2 = 81 bytes. A cut at 80 would fall inside the two-byte letter, so the
  // letter is dropped whole.
  EXPECT_EQ(shorten_take_name(label, 80), std::string(79, 'b'));
  // Cut to two dots and then trimmed to nothing, the name falls back to take.
  EXPECT_EQ(shorten_take_name("...", 2), "take");
  EXPECT_EQ(shorten_take_name("ab", 2), "ab");
}

// The cases fit the smallest power of two at or above the rate: 44,100 and 48,000 both give
// 65,536. A rate of 0 gives 1.
TEST(StemChannel, CapacityFollowsTheRate) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {44100, 65536}, {48000, 65536}, {88200, 131072}, {96000, 131072}, {192000, 262144}, {1, 1}, {0, 1}, {2, 2}};
  for (const auto& [rate, capacity] : cases) EXPECT_EQ(stem_channel_capacity(rate), capacity) << rate;
  EXPECT_EQ(stem_rank("master"), 0);
  EXPECT_EQ(stem_rank("drums"), 4);
  EXPECT_EQ(stem_rank("other"), 5);
}

using Session = RecorderTest;

// A take started unarmed hands the master tap to the callback at once, so the first block's 256
// frames are recorded.
TEST_F(Session, StartRecordsOnlyTheMasterStemIntoItsPassFolder) {
  ASSERT_TRUE(start_audio_recording(recorder, "Jam", false).ok());
  EXPECT_EQ(logs.count("[rec] started take Jam stems [\"master\"] @ 48000 Hz"), 1u);
  callback.block(0.5f);
  ASSERT_TRUE(callback.master.has_value());
  EXPECT_FALSE(callback.stem_taps_installed());  // slots main/melody/bass stay empty
  {
    auto vm = recorder.voices()->read();
    EXPECT_TRUE(vm->recorder_tap.has_value());
  }
  const fs::path pass = dir / ".rec_Jam_0";
  EXPECT_TRUE(is_active_take_folder(pass));
  EXPECT_TRUE(quiravo::testing::eventually([&] { return fs::exists(pass / "master.wav"); }));
  // Only master.wav is written into the pass folder, since no other stem is recorded.
  EXPECT_EQ(std::distance(fs::directory_iterator(pass), fs::directory_iterator()), 1);
  // The writer, running for a while now, still takes what the callback sends.
  callback.block(0.5f, 480);
  const auto take = stop_audio_recording(recorder, StopArguments{});
  ASSERT_TRUE(take.ok()) << take.error().message;
  EXPECT_TRUE(take.value().warnings.empty());
  // On stop the file leaves the pass folder as name_stem.wav. Its size is 44 + (256 + 480) × 6 =
  // 4,460 bytes, so both blocks' frames are kept and none are lost.
  EXPECT_EQ(read_file(dir / "Jam_master.wav").size(), 44u + (256 + 480) * 6);
}

// Numbering starts at _2 after the bare id and skips numbers already taken. With _0 and _0_2
// present, the take gets _0_3.
TEST_F(Session, ATakeIdWhosePassFolderExistsGetsANumber) {
  fs::create_directories(dir / ".rec_Jam_0");
  fs::create_directories(dir / ".rec_Jam_0_2");
  ASSERT_TRUE(start_audio_recording(recorder, "Jam", false).ok());
  EXPECT_TRUE(fs::is_directory(dir / ".rec_Jam_0_3"));
  std::lock_guard lock(recorder.session_mutex);
  EXPECT_EQ(recorder.session->pass->folder, dir / ".rec_Jam_0_3");
}

// Starting a second take finalises the first in its pass folder instead of moving it. Its 4,800
// frames give a file of 44 + 28,800 bytes and a data size of 28,800.
TEST_F(Session, StartingAgainRetiresTheOpenTakeKeepingItsAudio) {
  ASSERT_TRUE(start_audio_recording(recorder, "One", false).ok());
  callback.block(0.5f, 4800);
  ASSERT_TRUE(start_audio_recording(recorder, "Two", false).ok());
  EXPECT_EQ(logs.count("[rec] retiring stale recording session before new take"), 1u);
  const std::string first = read_file(dir / ".rec_One_0" / "master.wav");
  ASSERT_EQ(first.size(), 44u + 4800u * 6);
  EXPECT_EQ(u32_at(first, 40), 4800u * 6);
  std::lock_guard lock(recorder.session_mutex);
  EXPECT_EQ(recorder.session->name, "Two");
}

// start_thread is the hook through which the recorder creates writer threads, and here it fails.
// Its error comes back prefixed with start recording:, no pass folder remains, and no session is
// left set.
TEST_F(Session, AWriterThatCannotStartFailsTheStartAndLeavesNoFolder) {
  recorder.start_thread = [](std::function<void()>) -> Result<std::thread> {
    return Error("Resource temporarily unavailable (os error 11)");
  };
  const auto started = start_audio_recording(recorder, "Jam", false);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "start recording: Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(fs::exists(dir / ".rec_Jam_0"));
  std::lock_guard lock(recorder.session_mutex);
  EXPECT_FALSE(recorder.session.has_value());
}

// A regular file where a parent folder should be makes folder creation fail with ENOTDIR. That
// error is the start error, in its os error form.
TEST_F(Session, APassFolderThatCannotBeMadeIsTheStartError) {
  quiravo::testing::write_file(dir / "blocked", "x");
  recorder.recordings_dir = [this] { return dir / "blocked" / "rec"; };
  const auto started = start_audio_recording(recorder, "Jam", false);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "start recording: Not a directory (os error 20)");
}

// The 1,000 frames at 6 bytes each give the expected data size of 6,000.
TEST_F(Session, CancelKeepsThePassAudioAndEndsTheWritersWithoutACallback) {
  ASSERT_TRUE(start_audio_recording(recorder, "Jam", false).ok());
  callback.block(0.25f, 1000);
  cancel_audio_recording(recorder);
  EXPECT_EQ(logs.count("[rec] cancelled take"), 1u);
  // The callback never drains again: the stop timer still ends the writer.
  const fs::path file = dir / ".rec_Jam_0" / "master.wav";
  std::string bytes;
  // This polls up to 1,000 × 5 ms, about five seconds, until the header's data size is filled in.
  for (int i = 0; i < 1000; ++i) {
    bytes = read_file(file);
    if (bytes.size() >= 44 && u32_at(bytes, 40) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(u32_at(bytes, 40), 6000u) << bytes.size();
  logs.clear();
  // A second cancel finds no session and logs nothing.
  cancel_audio_recording(recorder);
  EXPECT_EQ(logs.records().size(), 0u);
}

// An armed start hands no tap to the callback and installs no recorder tap until start_armed_take
// runs. A second call hands nothing over. A stop before the call disarms the take, so the later
// call hands nothing either.
TEST_F(Session, AnArmedTakeWaitsForTheFirstNotesAndAStopDisarmsIt) {
  ASSERT_TRUE(start_audio_recording(recorder, "Armed", true).ok());
  EXPECT_EQ(logs.count("[rec] started take Armed stems [\"master\"] @ 48000 Hz (armed)"), 1u);
  callback.drain();
  EXPECT_FALSE(callback.master.has_value());
  {
    auto vm = recorder.voices()->read();
    EXPECT_FALSE(vm->recorder_tap.has_value());
  }
  start_armed_take(recorder);
  callback.drain();
  EXPECT_TRUE(callback.master.has_value());
  start_armed_take(recorder);  // nothing armed any more: no second hand-over
  EXPECT_FALSE(recorder.control()->try_pop().has_value());

  ASSERT_TRUE(start_audio_recording(recorder, "Again", true).ok());
  stop_take_capture(recorder);
  start_armed_take(recorder);
  callback.drain();
  EXPECT_FALSE(callback.master.has_value());
}

// Each of fifty rounds races the armed hand-over on one thread against a stop on this one.
// Whichever wins, no tap reaches the callback and none stays installed.
TEST_F(Session, AStopRacingTheArmedHandOverNeverLeavesTapsInstalled) {
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(start_audio_recording(recorder, "Race", true).ok());
    std::thread player([&] { start_armed_take(recorder); });
    stop_take_capture(recorder);
    player.join();
    callback.drain();
    EXPECT_FALSE(callback.master.has_value()) << round;
    {
      auto vm = recorder.voices()->read();
      EXPECT_FALSE(vm->recorder_tap.has_value()) << round;
    }
    // Cancelling clears the take so the next round starts afresh.
    cancel_audio_recording(recorder);
  }
}

TEST_F(Session, TheJoinEndsWhileAProducerKeepsSending) {
  ASSERT_TRUE(start_audio_recording(recorder, "Busy", false).ok());
  callback.drain();
  ASSERT_TRUE(callback.master.has_value());
  // A producer that keeps its tap and never pauses, as a callback that missed
  // the stop would.
  std::atomic<bool> run{true};
  // The producer owns a copy of the tap, so resetting the callback's copy does not end its sends.
  std::thread producer([&, tap = *callback.master]() mutable {
    while (run.load()) {
      tap.send_frame(0.5f, 0.5f);
      std::this_thread::yield();
    }
  });
  callback.master.reset();
  // With a 400 ms stop delay, the whole stop must still finish under 900 ms although the producer
  // never stops sending.
  recorder.stop_delay = std::chrono::milliseconds(400);
  const auto begun = std::chrono::steady_clock::now();
  const auto take = stop_audio_recording(recorder, StopArguments{});
  const auto took = std::chrono::steady_clock::now() - begun;
  run.store(false);
  producer.join();
  ASSERT_TRUE(take.ok()) << take.error().message;
  EXPECT_LT(took, std::chrono::milliseconds(900));
  EXPECT_EQ(take.value().files, std::vector<std::string>{"Busy_master.wav"});
}

// This thread holds every recorder lock while another thread runs a render block, and the block
// must still complete.
TEST_F(Session, ARenderBlockCompletesWhileEveryRecorderLockIsHeld) {
  ASSERT_TRUE(start_audio_recording(recorder, "Locks", false).ok());
  audio_output::CallbackState state(recorder.voices(), audio_output::FxShared::create(), recorder.control(), 48000,
                                    256);
  std::vector<float> out(512);
  // The first block drains the control channel and takes the master tap.
  audio_output::audio_data_callback(out, 2, state);  // takes the master tap
  ASSERT_TRUE(state.master_tap.has_value());
  std::atomic<bool> done{false};
  // The count starts above the bound checked below, so a render thread that never stored its count
  // fails the check.
  std::size_t locks = 99;
  {
    std::lock_guard session(recorder.session_mutex);
    std::lock_guard armed(armed_take_start_mutex());
    std::lock_guard active(active_take_folders_mutex());
    std::thread render([&] {
      test_support::CountLocks counted;
      audio_output::audio_data_callback(out, 2, state);
      locks = counted.locks();
      done.store(true);
    });
    quiravo::testing::eventually([&] { return done.load(); });
    EXPECT_TRUE(done.load()) << "the block waited on a recorder lock";
    render.join();
  }
  // The block's only lock calls are the voice manager's and the effects host's.
  EXPECT_LE(locks, 4u);

  // The take ends while the block still holds the master tap; the writer is
  // gone when the next block drops that tap, yet the block frees nothing.
  ASSERT_TRUE(stop_audio_recording(recorder, StopArguments{}).ok());
  // Counting starts after the stop, so only this block is measured. Dropping the master tap here
  // must neither allocate nor free.
  test_support::CountAllocations counted;
  audio_output::audio_data_callback(out, 2, state);
  EXPECT_FALSE(state.master_tap.has_value());
  EXPECT_EQ(counted.counts().frees, 0u);
  EXPECT_EQ(counted.counts().allocations, 0u);
}

}  // namespace
}  // namespace quiravo::recording
