// Joining a pass's writers and committing a take: drop and cap warnings,
// silent stems, failed writers, file names and folders, the chord file, name
// collisions, the idle-stop trim, stop and finalize, and interrupted or
// abandoned takes.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "recording/recording_session.h"
#include "recording/session_fixture.h"
#include "support/file_call_journal.h"

namespace quiravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace quiravo::recording::testing;
using quiravo::testing::read_file;
using quiravo::testing::write_file;

using Join = RecorderTest;

TEST_F(Join, WarningsForDroppedFramesAndTheFrameCap) {
  // Three written frames and 24000 frames dropped but never reported; the expected "500 ms" below
  // means 24000 frames make half a second at this pass's rate.
  RecordingPass pass = queued_pass(dir / ".rec_p_0", {{"master", constant_frames(0.5f, 3), 24000}});
  join_stem_writers(pass, std::chrono::milliseconds(50));
  EXPECT_EQ(logs.count("[rec] stem master dropped 24000 frames (500 ms)"), 1u);
  ASSERT_EQ(pass.warnings.size(), 1u);
  EXPECT_EQ(pass.warnings[0], "master: 500 ms dropped (disk too slow), padded with silence");
  // A stem that lost frames still counts as a stem of the take; the gap is reported, not fatal.
  EXPECT_EQ(pass.stems, std::vector<std::string>{"master"});

  // A cap of 14,913 frames at 1 Hz stops the file at 4 h 08 min.
  RecordingPass capped =
      queued_pass(dir / ".rec_q_0", {{"master", {frame(0.5f, 0.5f), dropped(20000)}, 0, 14913}}, 1);
  join_stem_writers(capped, std::chrono::milliseconds(50));
  ASSERT_EQ(capped.warnings.size(), 1u);
  EXPECT_EQ(capped.warnings[0], "master reached the 4 GB WAV limit at 4:08; later audio not saved");
  EXPECT_EQ(capped.stats.at("master").frames, 14913u);
}

TEST_F(Join, SilentStemsLeaveTheTakeAndFailuresAreRepairedAndRecorded) {
  fs::create_directories(dir / ".rec_p_0");
  // Writes through this link go to /dev/full, so the melody writer fails with ENOSPC while the
  // other stems write normally.
  fs::create_symlink("/dev/full", dir / ".rec_p_0" / "melody.wav");
  // 2.9e-5 and 3.0e-5 sit on either side of the audible mark: drums is treated as silent and main
  // as audible, though both are tiny.
  RecordingPass pass = queued_pass(dir / ".rec_p_0", {
                                                         {"bass", constant_frames(0.1f, 10)},
                                                         {"drums", constant_frames(2.9e-5f, 10)},
                                                         {"melody", constant_frames(0.5f, 10)},
                                                         {"master", {}},
                                                         {"main", constant_frames(3.0e-5f, 4)},
                                                     });
  join_stem_writers(pass, std::chrono::milliseconds(50));
  // Silent stems (drums, and master with no frames) and the failed melody are left out; main comes
  // first although it was queued last.
  EXPECT_EQ(pass.stems, (std::vector<std::string>{"main", "bass"}));
  EXPECT_FALSE(fs::exists(dir / ".rec_p_0" / "drums.wav"));
  EXPECT_FALSE(fs::exists(dir / ".rec_p_0" / "master.wav"));
  ASSERT_EQ(pass.failures.size(), 1u);
  EXPECT_EQ(pass.failures[0].stem, "melody");
  EXPECT_EQ(pass.failures[0].error, "No space left on device (os error 28)");
  EXPECT_EQ(logs.count("[rec] stem melody writer error: No space left on device (os error 28)"), 1u);
  // The melody partial cannot be repaired because its path still leads to /dev/full, and that is
  // logged once.
  EXPECT_EQ(logs.count("[rec] could not repair partial"), 1u);

  // A writer whose thread ended by an exception leaves no result.
  RecordingPass panicked = queued_pass(dir / ".rec_r_0", {{"master", constant_frames(0.5f, 48)}});
  // Joining the thread and clearing its outcome leaves the pass exactly as a writer thread that
  // ended by an exception would, with no result to collect.
  panicked.writers[0].thread.join();
  panicked.writers[0].outcome->reset();
  join_stem_writers(panicked, std::chrono::milliseconds(50));
  ASSERT_EQ(panicked.failures.size(), 1u);
  EXPECT_EQ(panicked.failures[0].error, "writer thread panicked");
  EXPECT_EQ(logs.count("[rec] stem master writer panicked"), 1u);
  // The partial file left by the vanished writer gets its size fields repaired.
  EXPECT_EQ(logs.count("[rec] repaired partial"), 1u);
}

// One commit scenario: its stop arguments, the files expected relative to the recordings root, the
// take id, and whether the session keeps a take folder afterwards.
struct CommitCase {
  std::string label;
  StopArguments arguments;
  std::vector<std::string> files;
  std::string take_id;
  bool take_folder;
};

TEST_F(Join, CommitNamesAndPlacesTheFiles) {
  const std::vector<std::uint8_t> midi = {'M', 'T', 'h', 'd'};
  // A tempo adds "_(Nbpm)" to the take id (zero included) but not to a flat WAV's name; MIDI or
  // looping moves the take into its own folder, while chords alone keep it flat.
  const CommitCase cases[] = {
      {"single file", {120, {}, {}, false, {}, {}}, {"Jam_master.wav"}, "Jam_(120bpm)", false},
      {"no tempo", {{}, {}, {}, false, {}, {}}, {"Jam_master.wav"}, "Jam", false},
      {"zero tempo", {0, {}, {}, false, {}, {}}, {"Jam_master.wav"}, "Jam_(0bpm)", false},
      {"with MIDI",
       {120, {}, midi, false, {}, {}},
       {"Jam_(120bpm)/Jam_master.wav", "Jam_(120bpm)/Jam_(120bpm).mid"},
       "Jam_(120bpm)",
       true},
      {"with chords",
       {120, {}, midi, false, {" C ", "", "G7"}, {}},
       {"Jam_(120bpm)/Jam_master.wav", "Jam_(120bpm)/Jam_(120bpm).mid", "Jam_(120bpm)/Jam_(chord_progression).txt"},
       "Jam_(120bpm)",
       true},
      {"single file with chords", {{}, {}, {}, false, {"Am"}, {}}, {"Jam_master.wav", "Jam_(chord_progression).txt"},
       "Jam", false},
      {"looping", {{}, {}, {}, true, {}, {}}, {"Jam/Jam_master.wav"}, "Jam", true},
  };
  for (const CommitCase& c : cases) {
    quiravo::testing::TempDir root;
    // A fresh root per case, so files left by an earlier case cannot cause a name collision and a
    // TAKE number.
    RecordingSession session = session_with(root.path(), "Jam", queued_pass(root / ".rec_Jam_0",
                                                                             {{"master", constant_frames(0.5f, 100)}}));
    const auto take = commit_pass(session, c.arguments, std::chrono::milliseconds(50));
    ASSERT_TRUE(take.ok()) << c.label << ": " << take.error().message;
    EXPECT_EQ(take.value().files, c.files) << c.label;
    EXPECT_EQ(take.value().take_id, c.take_id) << c.label;
    EXPECT_EQ(take.value().stems, std::vector<std::string>{"master"}) << c.label;
    EXPECT_EQ(session.take_folder.has_value(), c.take_folder) << c.label;
    for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(root / f)) << c.label << " " << f;
    // The staging folder is gone once the take is committed.
    EXPECT_FALSE(fs::exists(root / ".rec_Jam_0")) << c.label;
    if (c.arguments.midi_bytes) {
      EXPECT_EQ(read_file(root / c.files[1]), "MThd");
    }
    if (c.label == "with chords") {
      // The chord file trims each chord and skips empty ones: " C ", "", "G7" become "C\nG7\n".
      EXPECT_EQ(read_file(root / c.files[2]), "C\nG7\n");
    }
  }
}

// A take is reported saved only once it would survive a power cut: each stem's
// bytes flushed once (not per block), a copied stem flushed with its name
// before its source goes, and the recordings folder flushed after the renames.
TEST_F(Join, TheCommitPutsTheTakeOnTheDiskBeforeItAnswers) {
  const std::vector<std::uint8_t> midi = {'M', 'T', 'h', 'd'};
  // The second round refuses renames out of the staging folder, forcing each stem to be copied
  // into place instead of renamed.
  for (const bool across_file_systems : {false, true}) {
    SCOPED_TRACE(across_file_systems);
    quiravo::testing::TempDir scratch;
    const fs::path root = fs::canonical(scratch.path());
    // The journal has to be in place before the writers start, or their fdatasync calls would go
    // unrecorded.
    test_support::JournalFileCalls journal;  // before the writers start
    if (across_file_systems) journal.refuse_renames_from((root / ".rec_Jam_0").string());
    // Far more frames than one write buffer holds.
    RecordingSession session = session_with(
        root, "Jam", queued_pass(root / ".rec_Jam_0", {{"master", constant_frames(0.5f, 20000)}, {"bass", constant_frames(0.25f, 20000)}}));
    const auto take = commit_pass(session, {120, {}, midi, false, {}, {}}, std::chrono::milliseconds(50));
    ASSERT_TRUE(take.ok()) << take.error().message;
    const auto calls = journal.calls();
    // Index of the final rename in the journal; both folder flushes checked at the end must come
    // after it.
    std::size_t last_rename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call == "rename") last_rename = i;
    for (const std::string stem : {"master", "bass"}) {
      SCOPED_TRACE(stem);
      const std::string source = (root / ".rec_Jam_0" / (stem + ".wav")).string();
      const std::string dest = (root / "Jam_(120bpm)" / ("Jam_" + stem + ".wav")).string();
      // Exactly one fdatasync of each stem's staged file, however many blocks it took to write.
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [&](const auto& c) { return c.call == "fdatasync" && c.path == source; }),
                1);
      const std::size_t written = test_support::find_call(calls, "fdatasync", source);
      const std::size_t named = test_support::find_call(calls, "rename", dest);
      ASSERT_LT(named, calls.size());
      // The stem's bytes reach the disk before the file gets its final name.
      EXPECT_LT(written, named);
      if (across_file_systems) {
        // On the copy path, the file recorded by the rename call must be flushed before that
        // rename happens.
        const std::size_t copy_flushed = test_support::find_call(calls, "fsync", calls[named].path);
        const std::size_t folder_flushed =
            test_support::find_call(calls, "fsync", (root / "Jam_(120bpm)").string(), named + 1);
        const std::size_t removed = test_support::find_call(calls, "remove", source);
        ASSERT_LT(removed, calls.size());
        EXPECT_LT(copy_flushed, named);
        // The take folder, and with it the new name, is flushed before the staged source is
        // removed, so some durable copy exists at every step.
        EXPECT_LT(folder_flushed, removed);
      }
    }
    // The take's own folder and the recordings folder, after every rename.
    for (const fs::path& folder : {root / "Jam_(120bpm)", root}) {
      std::size_t flushed = calls.size();
      // Scans backward for the last fsync of this folder; calls.size() stays the value meaning
      // "never flushed".
      for (std::size_t i = calls.size(); i-- > 0;) {
        if (calls[i].call == "fsync" && calls[i].path == folder.string()) {
          flushed = i;
          break;
        }
      }
      ASSERT_LT(flushed, calls.size()) << folder;
      EXPECT_GT(flushed, last_rename) << folder;
    }
  }
}

TEST_F(Join, LabelsFailedStemsAndSilence) {
  // Labels name the stems; a failed stem's partial file is kept as FAILED.
  fs::create_directories(dir / ".rec_Jam_0");
  // As above, the bass writer fails writing into /dev/full.
  fs::create_symlink("/dev/full", dir / ".rec_Jam_0" / "bass.wav");
  StopArguments labelled;
  // The first label names the main stem, which is filed as "chords" with the slash replaced:
  // "Jam_chords_(Warm Pad_2).wav"; bass's "Sub" label gives way to the FAILED name.
  labelled.labels = StemLabels{"Warm Pad/2", std::nullopt, std::string("Sub"), std::nullopt};
  RecordingSession session = session_with(
      dir.path(), "Jam",
      queued_pass(dir / ".rec_Jam_0", {{"main", constant_frames(0.5f, 10)}, {"bass", constant_frames(0.5f, 10)}}));
  const auto failed = commit_pass(session, labelled, std::chrono::milliseconds(50));
  ASSERT_FALSE(failed.ok());
  // A failed stem fails the whole commit, but the message says where the partial audio went.
  EXPECT_EQ(failed.error().message,
            "stem writer failed (bass: No space left on device (os error 28)) \u2014 partial audio kept as "
            "*_(FAILED).wav");
  EXPECT_TRUE(fs::is_regular_file(dir / "Jam" / "Jam_chords_(Warm Pad_2).wav"));
  // The failed stem's staged entry is moved into the take folder as it is; it is still the
  // symlink, not a copy.
  EXPECT_TRUE(fs::is_symlink(dir / "Jam" / "Jam_bass_(FAILED).wav"));
  EXPECT_EQ(session.take_folder, dir / "Jam");

  // A silent take with no MIDI commits nothing.
  RecordingSession silent =
      session_with(dir.path(), "Quiet", queued_pass(dir / ".rec_Quiet_0", {{"master", constant_frames(0.0f, 480)}}));
  const auto take = commit_pass(silent, StopArguments{}, std::chrono::milliseconds(50));
  ASSERT_TRUE(take.ok());
  EXPECT_TRUE(take.value().files.empty());
  EXPECT_TRUE(take.value().stems.empty());
  EXPECT_FALSE(fs::exists(dir / ".rec_Quiet_0"));
}

TEST_F(Join, ACollisionCommitsUnderATakeNumber) {
  // Both "Jam" and "Jam_TAKE2" are taken, so the next free number is 3.
  write_file(dir / "Jam_master.wav", "old");
  write_file(dir / "Jam_TAKE2_master.wav", "older");
  RecordingSession session =
      session_with(dir.path(), "Jam", queued_pass(dir / ".rec_Jam_0", {{"master", constant_frames(0.5f, 10)}}));
  const auto take = commit_pass(session, StopArguments{}, std::chrono::milliseconds(50));
  ASSERT_TRUE(take.ok());
  EXPECT_EQ(take.value().files, std::vector<std::string>{"Jam_TAKE3_master.wav"});
  EXPECT_EQ(logs.count("[rec] Jam already on disk \u2014 committing as Jam_TAKE3"), 1u);
  // The existing file is left untouched; the session itself is renamed to the numbered take.
  EXPECT_EQ(read_file(dir / "Jam_master.wav"), "old");
  EXPECT_EQ(session.name, "Jam_TAKE3");
}

TEST_F(Join, IdleStopTrimCutsAfterTheLastAudibleFrameWithAFade) {
  struct Case {
    std::optional<double> trim_ms;
    std::size_t frames_after;
  };
  // Audio fills frames 0..96000 of 480000 at 48 kHz. 5000 ms lands in the silence, so one second
  // is kept past the last audible frame: 96000 + 48000 + 1 = 144001. 20000 ms and 1e300 reach past
  // the end and keep all 480000. 2000 ms (96000 frames) cuts inside the audio. Zero and negative
  // values keep one frame.
  const Case cases[] = {{5000.0, 144001}, {20000.0, 480000}, {1e300, 480000}, {0.0, 1}, {-3.0, 1}, {2000.0, 96000}};
  std::vector<voice_manager::StemFrameMessage> messages(480000, frame(0.0f, 0.0f));
  for (std::size_t i = 0; i <= 96000; ++i) messages[i] = frame(0.5f, -0.5f);
  for (const Case& c : cases) {
    quiravo::testing::TempDir root;
    RecordingSession session = session_with(root.path(), "T", queued_pass(root / ".rec_T_0", {{"master", messages}}));
    StopArguments arguments;
    arguments.trim_to_ms = c.trim_ms;
    ASSERT_TRUE(commit_pass(session, arguments, std::chrono::milliseconds(50)).ok());
    const std::string bytes = read_file(root / "T_master.wav");
    // A 44-byte header plus 6 bytes per frame: two channels of 24-bit samples.
    ASSERT_EQ(bytes.size(), 44 + 6 * c.frames_after) << *c.trim_ms;
    EXPECT_EQ(u32_at(bytes, 40), 6 * c.frames_after);
    if (c.frames_after == 144001) {
      const WavFrames f = read_frames(root / "T_master.wav");
      // The fade covers the last 12000 frames, so frame 132000 lies before it and stays at zero.
      EXPECT_EQ(f.left[144001 - 12001], 0);   // silence before the fade stays silent
      EXPECT_EQ(f.left[96000], 4194304);      // the last audible frame is untouched
      EXPECT_EQ(f.left.back(), 0);
    }
    if (c.frames_after == 96000) {
      // The cut falls inside the audible part: the fade shapes it.
      const WavFrames f = read_frames(root / "T_master.wav");
      EXPECT_EQ(f.left[96000 - 12001], 4194304);
      // 6000 frames before the end of a 12000-frame fade the gain is 1 - 6001/12000, applied to
      // 0.5 scaled to 4194304; the right channel mirrors it with the opposite sign.
      EXPECT_EQ(f.left[96000 - 6000], static_cast<std::int32_t>(std::round(4194304 * (1.0 - 6001.0 / 12000.0))));
      EXPECT_EQ(f.right[96000 - 6000], -f.left[96000 - 6000]);
      EXPECT_EQ(f.left.back(), 0);
    }
  }
  // The log gives each trimmed stem's frame count before and after.
  EXPECT_GE(logs.count("[rec] idle-stop trim master: 480000 \u2192 144001 frames"), 1u);
}

TEST_F(Join, StopAndAnotherStopOfALoopingTake) {
  EXPECT_EQ(stop_audio_recording(recorder, StopArguments{}).error().message, "no active audio recording");
  ASSERT_TRUE(start_audio_recording(recorder, "Loop", false).ok());
  // Feeds 4800 frames of 0.5 through the fixture's audio callback into the open pass.
  callback.block(0.5f, 4800);
  StopArguments looping;
  looping.looping = true;
  // A looping stop commits the pass but keeps the session open, with its take folder remembered
  // for later passes and the finalize.
  const auto take = stop_audio_recording(recorder, looping);
  ASSERT_TRUE(take.ok()) << take.error().message;
  EXPECT_EQ(take.value().files, std::vector<std::string>{"Loop/Loop_master.wav"});
  EXPECT_EQ(logs.count("[rec] main pass committed: Loop"), 1u);
  {
    std::lock_guard lock(recorder.session_mutex);
    ASSERT_TRUE(recorder.session.has_value());
    EXPECT_EQ(recorder.session->take_folder, dir / "Loop");
  }
  // The session is still open but has no pass to commit, which differs from having no session at
  // all.
  EXPECT_EQ(stop_audio_recording(recorder, looping).error().message, "commit main pass: no active pass");
  EXPECT_EQ(stop_audio_recording(recorder, StopArguments{}).error().message, "commit main pass: no active pass");
  // The non-looping stop before this one closed the session even though its commit failed, so now
  // there is no recording at all.
  EXPECT_EQ(stop_audio_recording(recorder, StopArguments{}).error().message, "no active audio recording");
}

// A session left open by a looping stop, its folder holding these files.
RecordingSession open_take(const fs::path& root, const std::string& name, const std::vector<std::string>& files) {
  // An open session whose take folder is root/name + "_(90bpm)"; each file written into it holds
  // its own name as content.
  RecordingSession session{root, name, "Jam", "_(90bpm)", root / (name + "_(90bpm)"), std::nullopt};
  for (const std::string& f : files) write_file(*session.take_folder / f, f);
  return session;
}

TEST_F(Join, FinalizeRenamesAndDrops) {
  struct Case {
    std::string label;
    std::string current;
    std::string name;
    std::vector<std::string> drop;
    std::string folder;
    std::vector<std::string> left;
  };
  const std::vector<std::string> files = {"Jam_master.wav", "Jam_(90bpm).mid", "Jam_(chord_progression).txt"};
  const Case cases[] = {
      {"rename", "Jam", "Blues!", {}, "Blues__(90bpm)",
       {"Blues__(90bpm).mid", "Blues__(chord_progression).txt", "Blues__master.wav"}},
      {"starting name keeps the take number", "Jam_TAKE2", "Jam", {"midi"}, "Jam_TAKE2_(90bpm)",
       {"Jam_TAKE2_(chord_progression).txt", "Jam_TAKE2_master.wav"}},
      {"only WAV kept", "Jam", "Jam", {"master", "midi"}, "Jam_(90bpm)",
       {"Jam_(chord_progression).txt", "Jam_master.wav"}},
  };
  for (const Case& c : cases) {
    quiravo::testing::TempDir root;
    std::vector<std::string> named;
    // Strips the three-letter "Jam" prefix, so the files start with the session's current name.
    for (const std::string& f : files) named.push_back(c.current + f.substr(3));
    {
      std::lock_guard lock(recorder.session_mutex);
      recorder.session = open_take(root.path(), c.current, named);
    }
    const auto finalized = finalize_audio_take(recorder, c.name, c.drop);
    ASSERT_TRUE(finalized.ok()) << c.label << ": " << finalized.error().message;
    EXPECT_EQ(finalized.value(), (root / c.folder).string()) << c.label;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / c.folder)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.label;
    std::lock_guard lock(recorder.session_mutex);
    // A successful finalize ends the session.
    EXPECT_FALSE(recorder.session.has_value());
  }
  EXPECT_EQ(logs.count("[rec] not dropping Jam_master.wav: it is the take's only WAV"), 1u);
  // With no session open, finalize succeeds with nothing to report.
  EXPECT_EQ(finalize_audio_take(recorder, "x", {}).value(), std::nullopt);
}

TEST_F(Join, AFinalizeRenameThatFailsRollsBackAndKeepsTheSession) {
  {
    std::lock_guard lock(recorder.session_mutex);
    recorder.session = open_take(dir.path(), "Jam", {"Jam_a.wav", "Jam_b.wav"});
  }
  // The new folder name is free, but a file of the new name already waits
  // inside the take folder.
  write_file(dir / "Jam_(90bpm)" / "New_b.wav", "in the way");
  const auto finalized = finalize_audio_take(recorder, "New", {});
  ASSERT_FALSE(finalized.ok());
  EXPECT_EQ(finalized.error().message, "finalize take: " + (dir / "Jam_(90bpm)" / "New_b.wav").string() + " already exists");
  // Every file already renamed goes back to its old name, and the file in the way is left as it
  // was.
  EXPECT_TRUE(fs::exists(dir / "Jam_(90bpm)" / "Jam_a.wav"));
  EXPECT_TRUE(fs::exists(dir / "Jam_(90bpm)" / "Jam_b.wav"));
  EXPECT_EQ(read_file(dir / "Jam_(90bpm)" / "New_b.wav"), "in the way");
  std::lock_guard lock(recorder.session_mutex);
  ASSERT_TRUE(recorder.session.has_value());
  // The session survives under its old name, so finalize can be tried again.
  EXPECT_EQ(recorder.session->name, "Jam");
}

TEST_F(Join, InterruptedTakes) {
  EXPECT_FALSE(finish_interrupted_recording(recorder).has_value());

  ASSERT_TRUE(start_audio_recording(recorder, "Jam", false).ok());
  {
    std::lock_guard busy(recorder.session_mutex);
    std::optional<Result<CommittedTake>> outcome;
    // Called from another thread while this one holds the session mutex: it returns at once with
    // nothing rather than waiting.
    std::thread([&] { outcome = finish_interrupted_recording(recorder); }).join();
    EXPECT_FALSE(outcome.has_value()) << "a busy session is left to its command";
  }
  callback.block(0.5f, 4800);
  auto outcome = finish_interrupted_recording(recorder);
  ASSERT_TRUE(outcome.has_value());
  const InterruptedTake saved = interrupted_take_of(*outcome);
  EXPECT_EQ(saved.take_id, "Jam");
  EXPECT_EQ(saved.files, std::vector<std::string>{"Jam_master.wav"});
  EXPECT_EQ(saved.error, std::nullopt);
  EXPECT_EQ(logs.count("[rec] take ended: the audio device was rebuilt mid-recording"), 1u);
  // The interrupted take was committed and the session closed, so a second call finds nothing.
  EXPECT_FALSE(finish_interrupted_recording(recorder).has_value());

  // An armed take whose notes never started: only silence.
  ASSERT_TRUE(start_audio_recording(recorder, "Armed", true).ok());
  outcome = finish_interrupted_recording(recorder);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(interrupted_take_of(*outcome).take_id, "Armed");
  EXPECT_TRUE(interrupted_take_of(*outcome).files.empty());

  // A failed commit maps to an interrupted take with no id, no files and the commit's message.
  const InterruptedTake failed = interrupted_take_of(Result<CommittedTake>(Error("commit interrupted take: x")));
  EXPECT_EQ(failed.take_id, std::nullopt);
  EXPECT_TRUE(failed.files.empty());
  EXPECT_EQ(failed.error, "commit interrupted take: x");
}

TEST_F(Join, AnAbandonedOpenTakeListsItsFolder) {
  RecordingSession session = open_take(dir.path(), "Jam", {"Jam_master.wav", "Jam_(90bpm).mid"});
  const auto take = abandon_recording_session(std::move(session));
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->take_id, "Jam_(90bpm)");
  // The .mid is listed first though it was written second; each path carries the folder name.
  EXPECT_EQ(take->files, (std::vector<std::string>{"Jam_(90bpm)/Jam_(90bpm).mid", "Jam_(90bpm)/Jam_master.wav"}));
  EXPECT_EQ(logs.count("[rec] stale take Jam_(90bpm) kept on disk (2 files)"), 1u);
}

TEST_F(Join, ExitJoinsTheOpenPassSoItsSizesAreWritten) {
  ASSERT_TRUE(start_audio_recording(recorder, "Quit", false).ok());
  callback.block(0.5f, 2400);
  close_recording_at_exit(recorder);
  const std::string bytes = read_file(dir / ".rec_Quit_0" / "master.wav");
  // Joining the writer at exit writes the sizes: 2400 frames × 6 bytes after the 44-byte header.
  ASSERT_EQ(bytes.size(), 44u + 2400u * 6);
  EXPECT_EQ(u32_at(bytes, 40), 2400u * 6);
  EXPECT_FALSE(fs::exists(dir / "Quit_master.wav")) << "nothing is committed at exit";
}

}  // namespace
}  // namespace quiravo::recording
