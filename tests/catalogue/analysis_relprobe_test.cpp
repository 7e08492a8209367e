// The analysis pool with the real relprobe over a generated instrument folder:
// the release run fills samples.json, the sample loader sees the release points
// once the file's stamp has changed, and loop data from an older loops.json
// survives the run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/analysis_fixture.h"
#include "catalogue/analysis_admission.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/sidecar_edit.h"

#ifdef QUIRAVO_RELPROBE_PROGRAM

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::float_wav;
using testing::TempDir;
using testing::write_file;

// A held 480 Hz tone that drops by 20 dB and decays before it ends: a sound
// with a clear release.
std::vector<float> held_then_released(double level) {
  constexpr std::size_t kLead = 4800, kDrop = 96000, kEnd = 110426, kTail = 24000;
  std::vector<float> out(kEnd + kTail, 0.0f);
  for (std::size_t n = kLead; n < kEnd; ++n) {
    const double t = static_cast<double>(n - kLead) / 48000.0;
    const double envelope =
        n < kDrop ? level : 0.1 * level * std::exp(-static_cast<double>(n - kDrop) / (0.15 * 48000.0));
    out[n] = static_cast<float>(envelope * std::sin(2.0 * 3.141592653589793 * 480.0 * t));
  }
  return out;
}

TEST(AnalysisRelprobe, ReleaseRunFillsSamplesJson) {
  TempDir dir;
  const fs::path root = dir / "audio";
  const fs::path folder = root / "chords" / "keys" / "Generated";
  write_file(folder / "instrument.json", R"({"behavior": {"gainAnalyzed": true}, "coreTone": 300, "id": "gen"})");
  for (const char* name : {"048_a.wav", "060_a.wav", "072_a.wav"}) write_file(folder / name, float_wav(held_then_released(0.5)));
  write_file(folder / "loops.json", R"({"060_a.wav": {"start": 20000, "end": 60000}})");

  const SamplesSidecarPtr before = load_folder_sidecars(folder);
  ASSERT_EQ(before->entries.size(), 1u);
  EXPECT_FALSE(before->entries.at("060_a").release_point);
  const auto loop_before = sample_meta_for_file(*before, "060_a.wav", folder / "060_a.wav");

  ASSERT_TRUE(folder_analysis_needs(folder).release);
  auto queue = std::make_shared<AnalysisQueue>(root, fs::path(QUIRAVO_RELPROBE_PROGRAM), std::nullopt);
  admit_instrument_folder(*queue, folder, false);
  spawn_analysis_pool(queue, 1);
  queue->wait_until_drained();

  EXPECT_FALSE(folder_analysis_needs(folder).release) << "not queued again";
  const SamplesSidecarPtr after = load_folder_sidecars(folder);
  ASSERT_NE(after, before) << "a new stamp, a new reading";
  for (const char* stem : {"048_a", "060_a", "072_a"}) {
    ASSERT_TRUE(after->entries.contains(stem)) << stem;
    const SampleMeta& meta = after->entries.at(stem);
    ASSERT_TRUE(meta.release_point) << stem;
    EXPECT_GT(*meta.release_point, 80000u) << stem;
    EXPECT_LT(*meta.release_point, 110426u) << stem;
  }
  const auto loop_after = sample_meta_for_file(*after, "060_a.wav", folder / "060_a.wav");
  ASSERT_TRUE(loop_after && loop_after->loop_start);
  EXPECT_EQ(loop_after->loop_start, loop_before->loop_start);
  EXPECT_EQ(loop_after->loop_end, loop_before->loop_end);
}

}  // namespace
}  // namespace quiravo::catalogue

#endif
