// The solfège voice set: which file names count and how they file, loading a
// library's solfege folders into 16-bit sets shared across the four layers
// (missing folders and broken files left out), the entry and byte counts, a
// load that finishes after the switch-off, and the enable switch.
#include "sample_store/solfege.h"

#include <gtest/gtest.h>

#include <set>

#include "support/audio_fixtures.h"
#include "sample_store/decode_pool.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/sample_library.h"
#include "sample_store/store_memory.h"
#include "support/pack_writer.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

using Alt = SolfegeAlteration;

// The cases fix the stem rules: a note counts only as exactly three digits or "+" and two digits,
// from 0 to 255, so "60_Do", "256_Do", "+6", "06", "-60_Do" and a stem ending in a stray byte give
// no note. The alteration follows the syllable after the last underscore and is case-sensitive, so
// "060_Me" is lowered but "060_me", and "060_Me_x", are plain.
TEST(SolfegeNames, NoteAndAlterationOfAStem) {
  struct Case {
    const char* stem;
    std::optional<std::uint8_t> note;
    Alt alteration;
  };
  const Case cases[] = {
      {"060_Me", 60, Alt::Lowered}, {"060_me", 60, Alt::Plain},  {"060_Do", 60, Alt::Plain},
      {"+61_Di", 61, Alt::Raised},  {"062_Ri", 62, Alt::Raised}, {"066_Fi", 66, Alt::Raised},
      {"068_Si", 68, Alt::Raised},  {"061_Ra", 61, Alt::Lowered}, {"066_Se", 66, Alt::Lowered},
      {"068_Le", 68, Alt::Lowered}, {"060_x_Me", 60, Alt::Lowered}, {"060_Me_x", 60, Alt::Plain},
      {"255_Do", 255, Alt::Plain},  {"000", 0, Alt::Plain},       {"+99", 99, Alt::Plain},
      {"60_Do", std::nullopt, Alt::Plain},  {"256_Do", std::nullopt, Alt::Plain},
      {"+6", std::nullopt, Alt::Plain},     {"+6x_Do", std::nullopt, Alt::Plain},
      {"06", std::nullopt, Alt::Plain},     {"-60_Do", std::nullopt, Alt::Plain},
      {"060_Do\xff", std::nullopt, Alt::Plain},
  };
  // The alteration is compared only for stems that yield a note, so the Plain given to rejected
  // stems is never checked.
  for (const auto& c : cases) {
    EXPECT_EQ(solfege_note_from_stem(c.stem), c.note) << c.stem;
    if (c.note) {
      EXPECT_EQ(solfege_alteration_from_stem(c.stem), c.alteration) << c.stem;
    }
  }
}

// A library root with solfege folders of small generated WAV files; some
// folders are missing and some files are broken or do not count.
class SolfegeFolders : public ::testing::Test {
 protected:
  // The layout covers three keys (C with hi and lo, E and Gs with hi only) and AH with hi and lo,
  // so the loader meets good, ignored, undecodable and missing inputs in one run.
  void SetUp() override {
    replace_registry({});
    wav("C/hi/060_Do.wav", 100);
    wav("C/hi/060_Ti.wav", 110);  // same key as 060_Do, later in name order
    wav("C/hi/061_Di.wav", 120);
    wav("C/hi/063_Me.wav", 130);
    wav("C/hi/+62_Re.wav", 140);
    wav("C/hi/60_Do.wav", 150);   // does not count
    wav("C/hi/256_Do.wav", 160);  // does not count
    testing::write_file(root / "solfege/C/hi/064_Mi.wav", "RIFF");  // cannot be decoded
    testing::write_file(root / "solfege/C/hi/readme.txt", "not audio");
    wav("C/lo/048_Do.wav", 170);
    wav("E/hi/064_Mi.wav", 180);
    wav("Gs/hi/068_Do.wav", 190);
    // E/lo and Gs/lo are missing.
    wav("AH/hi/060.wav", 200);
    wav("AH/hi/+61_ah.wav", 210);
    wav("AH/lo/048.wav", 220);
    // A header-only AH file, to draw the AH-specific decode warning.
    testing::write_file(root / "solfege/AH/lo/050.wav", "RIFF");
  }

  // Writes a mono 16-bit 48 kHz file whose samples ramp from 0 to 9500 every 20 frames; the frame
  // count is the only thing that differs between files.
  void wav(const std::string& relative, std::size_t frames) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>((i % 20) * 500);
    const auto path = root / "solfege" / relative;
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, test::wav_pcm16(1, 48000, samples));
  }

  // Without this flag a finished load is dropped, as the switch-off test shows.
  void enable(SampleStoreLock& store) { store.write()->solfege_enabled = true; }

  testing::TempDir dir;
  std::filesystem::path root = dir.path();
  testing::RecordingLogger logger;
};

// Gives "-" for a null sample so a missing entry fails the comparison readably.
std::string name_of(const SharedSample& s) { return s ? s->name : "-"; }

TEST_F(SolfegeFolders, LoadsEveryFolderIntoSharedSixteenBitSets) {
  SampleStoreLock store;
  enable(store);
  // Starts from a 44100 Hz, non-16-bit thread setting, so the checks below show the load restores
  // it after forcing 16-bit storage.
  const DecodeSettings before{std::uint32_t{44100}, false};
  set_thread_decode_settings(before);
  load_solfege_set(store, root);
  EXPECT_EQ(thread_decode_settings().resample_target, before.resample_target);
  EXPECT_FALSE(thread_decode_settings().store_16bit);
  set_thread_decode_settings({});

  auto view = store.read();
  EXPECT_TRUE(view->preload_status.at(kSolfegeTone).is_complete());
  // Indexed as [key folder][hi = 0, lo = 1][layer 0..3], each a map from (note, alteration) to a
  // sample.
  const auto& c_hi = view->solfege_syllable_sets[0][0];
  for (const auto& layer : c_hi) {
    // Four keys survive: 060 (Ti), 061 Di, 063 Me and +62 Re; "60_Do", "256_Do", the broken 064_Mi
    // and readme.txt are left out.
    EXPECT_EQ(layer.size(), 4u);
    // 060_Do and 060_Ti share a key; the later file in name order replaces the earlier.
    EXPECT_EQ(name_of(layer.at({60, Alt::Plain})), "hi/060_Ti.wav");
    EXPECT_EQ(name_of(layer.at({61, Alt::Raised})), "hi/061_Di.wav");
    EXPECT_EQ(name_of(layer.at({63, Alt::Lowered})), "hi/063_Me.wav");
    EXPECT_EQ(name_of(layer.at({62, Alt::Plain})), "hi/+62_Re.wav");
    // One object per file, shared by the four layers.
    EXPECT_EQ(layer.at({61, Alt::Raised}), c_hi[0].at({61, Alt::Raised}));
  }
  // Different layer indexes are probed here to show every layer carries the same entries.
  EXPECT_EQ(name_of(view->solfege_syllable_sets[0][1][2].at({48, Alt::Plain})), "lo/048_Do.wav");
  EXPECT_EQ(name_of(view->solfege_syllable_sets[1][0][3].at({64, Alt::Plain})), "hi/064_Mi.wav");
  EXPECT_TRUE(view->solfege_syllable_sets[1][1][0].empty());
  EXPECT_EQ(name_of(view->solfege_syllable_sets[2][0][1].at({68, Alt::Plain})), "hi/068_Do.wav");
  EXPECT_TRUE(view->solfege_syllable_sets[2][1][0].empty());
  EXPECT_EQ(name_of(view->solfege_ah_sets[0][0].at(60)), "hi/060.wav");
  EXPECT_EQ(name_of(view->solfege_ah_sets[0][3].at(61)), "hi/+61_ah.wav");
  EXPECT_EQ(view->solfege_ah_sets[1][2].size(), 1u);

  // Every sample in 16-bit form; the byte count counts each object once.
  std::set<const LoadedSample*> objects;
  // Frames are added once per distinct object, so a sample shared by four layers counts once.
  std::uint64_t frames = 0;
  auto visit = [&](const SharedSample& s) {
    EXPECT_TRUE(s->left.is_i16());
    EXPECT_EQ(s->sample_rate, 44100u);  // the thread's rate setting stays; only the storage changes
    if (objects.insert(s.get()).second) frames += s->frame_count();
  };
  for (const auto& key_set : view->solfege_syllable_sets)
    for (const auto& set : key_set)
      for (const auto& layer : set)
        for (const auto& [key, s] : layer) visit(s);
  for (const auto& set : view->solfege_ah_sets)
    for (const auto& layer : set)
      for (const auto& [key, s] : layer) visit(s);
  // C/hi 4, C/lo 1, E/hi 1, Gs/hi 1, AH/hi 2 and AH/lo 1 make 10 files.
  EXPECT_EQ(objects.size(), 10u);
  // Mono 16-bit storage is two bytes per frame.
  EXPECT_EQ(solfege_sample_bytes(*view), frames * 2);

  // Seven (note, alteration) keys in the syllable folders, three AH notes, four layers each.
  EXPECT_EQ(logger.count("[solfege] loaded 28 syllable + 12 AH layer entries (16-bit, 0.0 MB) in "), 1u);
  // A missing folder logs a read_dir failure with its full path; a broken file logs its own path.
  EXPECT_EQ(logger.count("Failed to load solfege/E/lo: read_dir " + (root / "solfege/E/lo").string()), 1u);
  EXPECT_EQ(logger.count("Failed to load solfege/Gs/lo: read_dir "), 1u);
  EXPECT_EQ(logger.count("Failed to load solfege sample " + (root / "solfege/C/hi/064_Mi.wav").string() + ": "), 1u);
  EXPECT_EQ(logger.count("Failed to load solfege AH sample " + (root / "solfege/AH/lo/050.wav").string() + ": "), 1u);
  // Per-file warnings come from the scan target; folder failures and summary lines come from the
  // loading target.
  for (const auto& r : logger.records()) {
    const bool file_warning = r.message.starts_with("Failed to load solfege sample") ||
                              r.message.starts_with("Failed to load solfege AH sample");
    if (file_warning) {
      EXPECT_EQ(r.target, "quiravo::sample_loader::scan");
    } else if (r.message.starts_with("Failed to load solfege") || r.message.starts_with("[solfege]")) {
      EXPECT_EQ(r.target, "quiravo::sample_loader::loading");
    }
  }
}

// Once a set is installed, a second call neither reads the disk nor logs, even with the folders
// gone.
TEST_F(SolfegeFolders, AnInstalledSetIsNotLoadedAgain) {
  SampleStoreLock store;
  enable(store);
  load_solfege_set(store, root);
  std::filesystem::remove_all(root / "solfege");
  logger.clear();
  load_solfege_set(store, root);
  EXPECT_EQ(store.read()->solfege_syllable_sets[0][0][0].size(), 4u);
  EXPECT_TRUE(logger.records().empty());
}

// The store was never enabled, so the finished load leaves the sets empty, sets no status and logs
// one line.
TEST_F(SolfegeFolders, ALoadFinishingAfterTheSwitchOffIsDropped) {
  SampleStoreLock store;  // solfège never switched on, or switched off while the load ran
  load_solfege_set(store, root);
  auto view = store.read();
  EXPECT_TRUE(view->solfege_syllable_sets[0][0][0].empty());
  EXPECT_TRUE(view->solfege_ah_sets[0][0].empty());
  EXPECT_FALSE(view->preload_status.contains(kSolfegeTone));
  EXPECT_EQ(logger.count("[solfege] load finished after solfege was switched off — dropped"), 1u);
}

// With no solfege folder the load still completes, with empty sets; the 8 failures are C, E, Gs
// and AH, each with hi and lo.
TEST_F(SolfegeFolders, ALibraryWithoutSolfegeInstallsEmptySets) {
  SampleStoreLock store;
  enable(store);
  load_solfege_set(store, root / "elsewhere");
  EXPECT_TRUE(store.read()->preload_status.at(kSolfegeTone).is_complete());
  EXPECT_EQ(logger.count("[solfege] loaded 0 syllable + 0 AH layer entries (16-bit, 0.0 MB) in "), 1u);
  EXPECT_EQ(logger.count("Failed to load solfege/"), 8u);
}

// The library is built while the fixture is constructed, before SetUp writes the folders.
class SolfegeSwitch : public SolfegeFolders {
 protected:
  void SetUp() override {
    SolfegeFolders::SetUp();
    logger.clear();  // the library's start-up lines
  }

  BuiltSampleLibrary built = build_sample_library(root, nullptr);
  SampleLibrary& library = *built.library;

  // Drains the loader queue without putting commands back, so each call counts only requests since
  // the previous one.
  std::size_t solfege_requests() {
    std::size_t n = 0;
    while (auto cmd = built.loader_rx.try_recv()) n += cmd->kind == LoaderCommand::Kind::LoadSolfege;
    return n;
  }
};

TEST_F(SolfegeSwitch, OffBeforeAnythingWasRequestedChangesNothing) {
  // Switching off when nothing was requested sends no command and logs only the command line.
  set_solfege_enabled(&library, false);
  EXPECT_EQ(solfege_requests(), 0u);
  EXPECT_FALSE(library.store().read()->solfege_enabled);
  ASSERT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(logger.records()[0].message, "[CORE] set_solfege_enabled: false");
  EXPECT_EQ(logger.records()[0].target, "quiravo::commands::instrument");
}

// Two enables and two lookups still produce a single request; partial(0) marks the load as
// pending.
TEST_F(SolfegeSwitch, OnRequestsOnceThenOffUnloads) {
  set_solfege_enabled(&library, true);
  set_solfege_enabled(&library, true);
  library.solfege_sample(0, 0, 60, 100, 0);
  library.solfege_ah_sample(0, 60, 100);
  EXPECT_EQ(solfege_requests(), 1u);
  EXPECT_EQ(logger.count("[solfege] load requested"), 1u);
  {
    auto view = library.store().read();
    EXPECT_TRUE(view->solfege_enabled);
    EXPECT_EQ(view->preload_status.at(kSolfegeTone), PreloadStatus::partial(0));
  }

  // Runs the load directly in place of the loader thread.
  load_solfege_set(library.store(), library.audio_root());  // what the loader does with the request
  SharedSample sounding = library.store().read()->solfege_ah_sets[0][0].at(60);
  // The weak pointer shows when the last holder lets the sample go.
  std::weak_ptr<const LoadedSample> watch = sounding;

  // Switching off clears the sets and the status, leaving zero bytes counted, while the held
  // pointer keeps its sample alive.
  set_solfege_enabled(&library, false);
  {
    auto view = library.store().read();
    EXPECT_FALSE(view->solfege_enabled);
    EXPECT_FALSE(view->preload_status.contains(kSolfegeTone));
    EXPECT_EQ(solfege_sample_bytes(*view), 0u);
  }
  EXPECT_EQ(logger.count("[solfege] switched off — unloaded (0.0 MB freed)"), 1u);
  EXPECT_EQ(sounding->name, "hi/060.wav");  // a voice keeps its sample
  sounding.reset();
  EXPECT_TRUE(watch.expired());

  // The next use asks again.
  library.solfege_sample(0, 0, 60, 100, 0);
  // The earlier requests were already drained, so this 1 is the new request made after the
  // switch-off.
  EXPECT_EQ(solfege_requests(), 1u);
}

// A null library still logs the command but sends nothing.
TEST_F(SolfegeSwitch, WithoutALibraryOnlyTheCommandLogs) {
  set_solfege_enabled(nullptr, true);
  EXPECT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(solfege_requests(), 0u);
}

}  // namespace
}  // namespace quiravo::sample_store
