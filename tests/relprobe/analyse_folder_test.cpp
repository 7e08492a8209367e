// The analysis of whole generated instrument folders: results written to
// samples.json and instrument.json, the report lines, existing data, release-sample
// folders, unreadable sidecars, undecodable and unnameable files, folders that
// another program keeps locked.
#include "analyse_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "shapes.h"

namespace relprobe {
namespace {

using namespace test;
using namespace test::shapes;
using Json = nlohmann::json;

// The keys are unsorted and one value is nested. The rewritten file must keep this order and
// layout, with only maxGain added right after gain.
const char* const kInstrumentJson = "{\n  \"name\": \"Test\",\n  \"gain\": 0,\n  \"behavior\": {\n    \"a\": 1\n  }\n}\n";

// Eight samples whose envelopes imply their results; 072 repeats 060 with a loop
// that ends one window after the drop.
class EnvelopeFolder : public ::testing::Test {
 protected:
  // Of the eight samples, 069 is one second of silence and 071 is stereo with the right channel
  // the exact negative of the left. 064 checks that an upper-case extension is still found.
  void SetUp() override {
    write_mono_wav(dir / "060.wav", drop_and_decay());
    write_mono_wav(dir / "062.wav", abrupt_stop());
    write_mono_wav(dir / "064.WAV", held_to_end());  // upper-case extension
    write_mono_wav(dir / "065.wav", loud_tail());
    write_mono_wav(dir / "067.wav", very_short());
    write_mono_wav(dir / "069.wav", std::vector<float>(kRate, 0.0f));
    const auto drop = drop_and_decay();
    std::vector<float> negated(drop.size());
    for (std::size_t i = 0; i < drop.size(); ++i) negated[i] = -drop[i];
    write_wav(dir / "071.wav", interleave({drop, negated}), 2);
    write_mono_wav(dir / "072.wav", drop_and_decay());
    // The trailing comma inside 072's entry is accepted: the expected result keeps 072's loop and
    // the top-level fade.
    write_text(dir / "samples.json", "{\n  \"072\": {\"loop_start\": 24000, \"loop_end\": " +
                                         std::to_string(kLoopEnd) + ",},\n  \"fade\": true\n}\n");
    write_text(dir / "instrument.json", kInstrumentJson);
  }

  static constexpr std::size_t kLoopEnd = kDropAt + kWindow;
  // This is 0.3 s in frames, the point before the end cut against which the fallback's loop end is
  // compared.
  const std::size_t kFallbackBackOff = static_cast<std::size_t>(0.3f * kRate);

  // nlohmann::json objects keep their keys sorted, so the dump lists entries in key order whatever
  // order they are set in. 060's release point is two windows before the drop, and 067 trims a
  // single frame at its start.
  Json expected_samples() const {
    Json j = Json::object();
    j["060"] = {{"calc", "w"}, {"release_point", kDropAt - 2 * kWindow}, {"start_trim", kStartTrim},
                {"end_trim", kDropCut}};
    j["062"] = {{"calc", "w"}, {"start_trim", kStartTrim}, {"end_trim", kAbruptCut}};
    j["064"] = {{"calc", "w"}, {"start_trim", kStartTrim}, {"end_trim", kHeldFrames}};
    j["065"] = {{"calc", "w"}, {"start_trim", kStartTrim}, {"end_trim", kLoudCut}};
    j["067"] = {{"calc", "w"}, {"start_trim", 1}, {"end_trim", kShortCut}};
    j["069"] = {{"calc", "w"}};
    j["071"] = {{"calc", "w"}};
    // The loop hides the drop; the release falls back to the loop end, which
    // is later than 0.3 s before the end point.
    j["072"] = {{"calc", "w"},          {"loop_start", 24000},       {"loop_end", kLoopEnd},
                {"release_point", kLoopEnd}, {"start_trim", kStartTrim}, {"end_trim", kDropCut}};
    j["calc"] = "w";
    j["fade"] = true;
    return j;
  }

  TempDir dir;
};

TEST_F(EnvelopeFolder, WritesTheResultsTheEnvelopesImply) {
  // This guards the premise of 072's expected result: the loop end lies after the point 0.3 s
  // before the end cut.
  ASSERT_GT(kLoopEnd, kDropCut - kFallbackBackOff);
  CapturedOutput output;
  analyse_folder(dir.path(), false, false, output);
  const std::string text = read_text(dir / "samples.json");
  EXPECT_EQ(text, expected_samples().dump(2) + "\n");
  EXPECT_EQ(read_text(dir / "instrument.json"),
            "{\n  \"name\": \"Test\",\n  \"gain\": 0,\n  \"maxGain\": 6,\n  \"behavior\": {\n    \"a\": 1\n  }\n}\n");
  // The count of six skipped covers every skip reason, not only hard-end. 062, 064, 069 and 071
  // are hard_end skips, 065 and 067 are skipped for other reasons, and the two detected are 060
  // and 072, the latter by fallback.
  EXPECT_EQ(output.out_lines(),
            std::vector<std::string>{"  " + dir.path().string() + ": 2/8 detected (1 fallback), 6 skipped (hard-end)\n"});
  EXPECT_EQ(output.err_text(), "");
}

// A dry run lists each sample in stem order and then the folder's gain line. It leaves both files
// exactly as they were.
TEST_F(EnvelopeFolder, DryRunPrintsResultsAndWritesNothing) {
  const std::string samples_before = read_text(dir / "samples.json");
  CapturedOutput output;
  analyse_folder(dir.path(), false, true, output);
  const std::string d = dir.path().string();
  const std::vector<std::string> expected{
      "  " + d + " (dry-run): 2/8 detected (1 fallback), 6 skipped (hard-end)\n",
      "    060 -> release_point=" + std::to_string(kDropAt - 2 * kWindow) + " end_trim=" + std::to_string(kDropCut) + "\n",
      "    062 -> skip=hard_end end_trim=" + std::to_string(kAbruptCut) + "\n",
      "    064 -> skip=hard_end end_trim=" + std::to_string(kHeldFrames) + "\n",
      "    065 -> skip=sustained_tail end_trim=" + std::to_string(kLoudCut) + "\n",
      "    067 -> skip=too_short end_trim=" + std::to_string(kShortCut) + "\n",
      "    069 -> skip=hard_end\n",
      "    071 -> skip=hard_end\n",
      "    072 -> release_point=" + std::to_string(kLoopEnd) + " end_trim=" + std::to_string(kDropCut) + "\n",
      "    " + d + " -> maxGain=6 (peak 0.500)\n",
  };
  EXPECT_EQ(output.out_lines(), expected);
  EXPECT_EQ(read_text(dir / "samples.json"), samples_before);
  EXPECT_EQ(read_text(dir / "instrument.json"), kInstrumentJson);
}

// A second unforced run sees the first run's results and writes nothing. A skip_folder mark also
// counts as existing data: unforced, the marked file stays as it is; forced, it is rewritten
// exactly as the first run wrote it, without the mark.
TEST_F(EnvelopeFolder, ExistingResultsAreKeptUnlessForced) {
  CapturedOutput first;
  analyse_folder(dir.path(), false, false, first);
  const std::string written = read_text(dir / "samples.json");

  CapturedOutput second;
  analyse_folder(dir.path(), false, false, second);
  EXPECT_EQ(second.out_lines(),
            std::vector<std::string>{"  [skip exists] " + dir.path().string() + " (use --force to overwrite)\n"});

  // Forced, a folder marked as a release-sample folder is analysed and unmarked.
  Json marked = Json::parse(written);
  marked["skip_folder"] = "has_rel_samples";
  write_text(dir / "samples.json", marked.dump(2) + "\n");
  CapturedOutput skipped;
  analyse_folder(dir.path(), false, false, skipped);
  EXPECT_EQ(read_text(dir / "samples.json"), marked.dump(2) + "\n");
  CapturedOutput forced;
  analyse_folder(dir.path(), true, false, forced);
  EXPECT_EQ(read_text(dir / "samples.json"), written);
}

// Stems are ordered by bytes, not by number, so 100 comes before 60 because 1 sorts before 6.
TEST(AnalyseFolder, DryRunLinesComeInStemByteOrder) {
  TempDir dir;
  write_mono_wav(dir / "60.wav", abrupt_stop());
  write_mono_wav(dir / "100.wav", held_to_end());
  CapturedOutput output;
  analyse_folder(dir.path(), false, true, output);
  const std::vector<std::string> expected{
      "  " + dir.path().string() + " (dry-run): 0/2 detected (0 fallback), 2 skipped (hard-end)\n",
      "    100 -> skip=hard_end end_trim=" + std::to_string(kHeldFrames) + "\n",
      "    60 -> skip=hard_end end_trim=" + std::to_string(kAbruptCut) + "\n"};
  EXPECT_EQ(output.out_lines(), expected);
}

// Only two things count as existing data: a string skip_folder at the top level, or a non-negative
// integer release_point or end_trim inside an entry. Floats, negatives, loop fields and a
// top-level release_point do not count.
TEST(HasExistingReleaseData, OnlyNonNegativeIntegersOrASkipMark) {
  EXPECT_TRUE(has_existing_release_data(Json::parse(R"({"skip_folder": "anything"})")));
  EXPECT_FALSE(has_existing_release_data(Json::parse(R"({"skip_folder": 1})")));
  EXPECT_TRUE(has_existing_release_data(Json::parse(R"({"060": {"release_point": 0}})")));
  EXPECT_TRUE(has_existing_release_data(Json::parse(R"({"060": {"end_trim": 9}})")));
  EXPECT_FALSE(has_existing_release_data(Json::parse(R"({"060": {"release_point": 1.5}})")));
  EXPECT_FALSE(has_existing_release_data(Json::parse(R"({"060": {"release_point": -3}})")));
  EXPECT_FALSE(has_existing_release_data(Json::parse(R"({"060": {"loop_end": 3}, "release_point": 4})")));
}

// Only a and e are kept, with e clamped to the uint32 maximum. b is dropped because its end equals
// its start, c because it has no start, and d because its end is a float.
TEST(LoopEnds, OnlyLoopsThatEndAfterTheyStart) {
  const auto ends = loop_ends(Json::parse(R"({"a": {"loop_start": 10, "loop_end": 90},
                                              "b": {"loop_start": 5000, "loop_end": 5000},
                                              "c": {"loop_end": 90},
                                              "d": {"loop_start": 1, "loop_end": 9.0},
                                              "e": {"loop_start": 1, "loop_end": 99999999999}})"));
  EXPECT_EQ(ends, (std::map<std::string, std::uint32_t>{{"a", 90}, {"e", 4294967295u}}));
}

// The _rel file marks this as a release-sample folder. Forced, the analysis strips release_point,
// start_trim and end_trim from the entries, so 061, whose only field was end_trim, disappears.
// Loops, the fade object and calc m survive, the mark is added, and the gain still goes into
// instrument.json.
TEST(AnalyseFolder, ReleaseSampleFolderIsMarkedAndOnlyGetsItsGain) {
  TempDir dir;
  write_mono_wav(dir / "060.wav", drop_and_decay());
  auto quieter = abrupt_stop();
  for (float& x : quieter) x *= 0.5f;
  write_mono_wav(dir / "060_rel.wav", quieter);
  write_text(dir / "samples.json", R"({"060": {"release_point": 5, "start_trim": 1, "loop_start": 2, "loop_end": 9},
    "061": {"end_trim": 3}, "fade": {"release_point": 1}, "calc": "m"})");
  write_text(dir / "instrument.json", kInstrumentJson);

  CapturedOutput dry;
  analyse_folder(dir.path(), true, true, dry);
  EXPECT_EQ(dry.out_lines(), (std::vector<std::string>{
                                 "  " + dir.path().string() + " (dry-run): skip_folder=has_rel_samples\n",
                                 "    " + dir.path().string() + " -> maxGain=6 (peak 0.500)\n"}));

  CapturedOutput output;
  analyse_folder(dir.path(), true, false, output);
  EXPECT_EQ(Json::parse(read_text(dir / "samples.json")),
            Json::parse(R"({"060": {"loop_start": 2, "loop_end": 9}, "fade": {"release_point": 1}, "calc": "m",
                            "skip_folder": "has_rel_samples"})"));
  EXPECT_EQ(output.out_lines(), (std::vector<std::string>{"  " + dir.path().string() +
                                                          ": skip_folder=has_rel_samples -> " +
                                                          (dir / "samples.json").string() + "\n"}));
  EXPECT_NE(read_text(dir / "instrument.json").find("\"maxGain\": 6,"), std::string::npos);
}

// The sidecar is missing a comma. In a normal or release-sample folder, forced or not, both files
// stay unchanged, one error line goes to stderr, and nothing goes to stdout.
TEST(AnalyseFolder, UnreadableSamplesJsonIsLeftUntouched) {
  for (const bool release_folder : {false, true}) {
    TempDir dir;
    write_mono_wav(dir / "060.wav", drop_and_decay());
    if (release_folder) write_mono_wav(dir / "060_rel.wav", abrupt_stop());
    const std::string corrupt = "{\"060\": {\"loop_start\": 100, \"loop_end\": 900 \"tune_cents\": 5}}";
    write_text(dir / "samples.json", corrupt);
    write_text(dir / "instrument.json", kInstrumentJson);
    for (const bool force : {false, true}) {
      CapturedOutput output;
      analyse_folder(dir.path(), force, false, output);
      EXPECT_EQ(read_text(dir / "samples.json"), corrupt);
      EXPECT_EQ(read_text(dir / "instrument.json"), kInstrumentJson);
      ASSERT_EQ(output.err_lines().size(), 1u);
      EXPECT_TRUE(output.err_lines()[0].starts_with("  ERROR reading " + (dir / "samples.json").string() + ": "));
      EXPECT_EQ(output.out_text(), "");
    }
  }
}

// Both .wav names, whatever their case, count as samples and fail to decode, which gives 0/2.
// notes.txt is not counted. With nothing decoded there is no peak, so instrument.json gets no
// gain.
TEST(AnalyseFolder, UndecodableFilesCountButGetNothing) {
  TempDir dir;
  write_text(dir / "._060.wav", "\x00\x05\x16\x07 AppleDouble resource fork");
  write_text(dir / "061.WAV", "");
  write_text(dir / "notes.txt", "not a sample");
  write_text(dir / "samples.json", R"({"skip_folder": "has_rel_samples", "061": {"tune_cents": 3}})");
  write_text(dir / "instrument.json", kInstrumentJson);
  CapturedOutput output;
  analyse_folder(dir.path(), true, false, output);
  const auto errors = output.err_lines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("    [decode fail] " + (dir / "._060.wav").string() + ": "));
  EXPECT_TRUE(errors[1].starts_with("    [decode fail] " + (dir / "061.WAV").string() + ": "));
  EXPECT_EQ(output.out_lines(),
            std::vector<std::string>{"  " + dir.path().string() + ": 0/2 detected (0 fallback), 0 skipped (hard-end)\n"});
  // The mark goes, the folder code is set, the entries keep what they had; no peak, no gain.
  EXPECT_EQ(Json::parse(read_text(dir / "samples.json")), Json::parse(R"({"061": {"tune_cents": 3}, "calc": "w"})"));
  EXPECT_EQ(read_text(dir / "instrument.json"), kInstrumentJson);
}

// The two names that are not valid UTF-8 are skipped before analysis and never become entries, not
// even an empty key. Each warning shows the name starting with the replacement character, and the
// summary counts only 060, as 1/1.
TEST(AnalyseFolder, FilesWithoutAUtf8NameAreSkippedWithAWarning) {
  TempDir dir;
  write_mono_wav(dir / "\xff\xfe.wav", drop_and_decay());
  write_mono_wav(dir / "\xff\xfd.wav", held_to_end());
  write_mono_wav(dir / "060.wav", drop_and_decay());
  CapturedOutput output;
  analyse_folder(dir.path(), false, false, output);
  const Json written = Json::parse(read_text(dir / "samples.json"));
  EXPECT_FALSE(written.contains(""));
  EXPECT_TRUE(written.contains("060"));
  const auto errors = output.err_lines();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& line : errors) {
    EXPECT_TRUE(line.starts_with("    [skip] " + dir.path().string() + "/\xEF\xBF\xBD")) << line;
    EXPECT_TRUE(line.ends_with(": file name is not valid UTF-8\n")) << line;
  }
  EXPECT_EQ(output.out_lines(),
            std::vector<std::string>{"  " + dir.path().string() + ": 1/1 detected (0 fallback), 0 skipped (hard-end)\n"});
}

// A missing folder gives one error line. A folder with no samples prints nothing and creates no
// samples.json.
TEST(AnalyseFolder, MissingOrEmptyFolders) {
  TempDir dir;
  CapturedOutput missing;
  analyse_folder(dir / "nope", false, false, missing);
  ASSERT_EQ(missing.err_lines().size(), 1u);
  EXPECT_TRUE(missing.err_lines()[0].starts_with("  ERROR reading " + (dir / "nope").string() + ": "));

  write_text(dir / "notes.txt", "x");
  CapturedOutput empty;
  analyse_folder(dir.path(), false, false, empty);
  EXPECT_EQ(empty.out_text() + empty.err_text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "samples.json"));
}

TEST(AnalyseFolder, FitLineBeforeTheSummary) {
  // Five equal drops at notes 60..68; 068 carries 100000 more frames of silence,
  // so its tail is far longer than the others' and is pulled back to the line.
  TempDir dir;
  for (const char* stem : {"060", "062", "064", "066"}) {
    write_mono_wav(dir / (std::string(stem) + ".wav"), drop_and_decay());
  }
  auto longer = drop_and_decay();
  longer.resize(longer.size() + 100000, 0.0f);
  write_mono_wav(dir / "068.wav", longer);
  write_text(dir / "069.wav", "broken");
  CapturedOutput output;
  analyse_folder(dir.path(), false, false, output);
  // release matches 060's release point, two windows before the drop. tail = kDropCut + kTrailing
  // − release is the fitted tail length, and 068's corrected release point is its own length minus
  // that tail.
  const std::size_t release = kDropAt - 2 * kWindow;
  const std::size_t tail = kDropCut + kTrailing - release;
  const auto lines = output.out_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The fitted line has slope 0.0 because every drop is equal. It reports fit_n=4 though five
  // samples are detected, and the FIT line is printed before the summary.
  EXPECT_EQ(lines[0], "  [FIT] " + dir.path().string() + ": corrected 1 sample(s) (line: tail=" +
                          std::to_string(tail) + " + 0.0\u00b7midi, fit_n=4)\n");
  // 069 fails to decode, so it counts in the six samples but not in the five detected.
  EXPECT_EQ(lines[1], "  " + dir.path().string() + ": 5/6 detected (0 fallback), 0 skipped (hard-end)\n");
  const Json written = Json::parse(read_text(dir / "samples.json"));
  EXPECT_EQ(written["068"]["release_point"], longer.size() - tail);
  EXPECT_EQ(written["060"]["release_point"], release);
  ASSERT_EQ(output.err_lines().size(), 1u);
  EXPECT_TRUE(output.err_lines()[0].starts_with("    [decode fail] " + (dir / "069.wav").string()));
}

// The folder lock as another program holds it: a description of its own, so
// the lock conflicts with relprobe's as another process's would.
class HeldFolderLock {
 public:
  // Opening the folder separately gives this lock its own open file description. flock therefore
  // conflicts with the tool's lock on the folder even inside one process. The checks are EXPECT
  // because a constructor cannot return early from the test.
  explicit HeldFolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor releases the lock.
  ~HeldFolderLock() { ::close(fd_); }
  // Copying is deleted so the descriptor is closed only once.
  HeldFolderLock(const HeldFolderLock&) = delete;
  HeldFolderLock& operator=(const HeldFolderLock&) = delete;

 private:
  int fd_;
};

// A folder another program keeps locked is left after one wait, whatever it
// would have written (samples.json and the gain, or the release-sample mark
// and the gain), with one error line; once the lock is free, both are written.
TEST(AnalyseFolder, LockedFolderCostsOneWaitAndOneLine) {
  const struct {
    const char* label;
    std::vector<const char*> samples;
  } cases[] = {
      {"three samples", {"060.wav", "062.wav", "064.wav"}},
      {"release samples", {"060.wav", "060_rel.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const char* name : c.samples) write_mono_wav(dir / name, drop_and_decay());
    write_text(dir / "instrument.json", kInstrumentJson);
    CapturedOutput locked;
    {
      const HeldFolderLock held(dir.path());
      // The lock attempt waits at most 100 ms. The held lock ends at the closing brace, before the
      // second run.
      analyse_folder(open_folder(dir.path()), true, false, locked, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(locked.out_lines(), std::vector<std::string>{});
    // Exactly one line is printed, and it names samples.json in both cases. Neither samples.json
    // nor the gain is written.
    EXPECT_EQ(locked.err_lines(),
              std::vector<std::string>{"  ERROR writing " + (dir / "samples.json").string() +
                                       ": another program is changing the files in " + dir.path().string() +
                                       " (left unchanged)\n"});
    EXPECT_FALSE(fs::exists(dir / "samples.json"));
    EXPECT_EQ(read_text(dir / "instrument.json"), kInstrumentJson);

    CapturedOutput free;
    // With the lock free, the same call writes samples.json and adds maxGain.
    analyse_folder(open_folder(dir.path()), true, false, free, std::chrono::milliseconds(100));
    EXPECT_EQ(free.err_text(), "");
    EXPECT_TRUE(fs::exists(dir / "samples.json"));
    EXPECT_NE(read_text(dir / "instrument.json").find("maxGain"), std::string::npos);
  }
}

}  // namespace
}  // namespace relprobe
