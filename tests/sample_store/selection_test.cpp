// One instrument selected from nothing to fully playable, headless, over a
// generated instrument (sines every third semitone from 36 to 93 in four
// layers of distinct amplitudes, with "_rel" and "_rr" files): the first
// lookup asks for exactly one load and finds nothing yet; the loader thread's
// first 20 files follow the load queue and the tone ends Complete; lookups
// answer the nearest loaded note of the velocity's layer; a note above the top
// is rendered by the gap-fill worker and found by a later lookup; the next
// selection unloads the first tone unless it is protected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "sample_store/gap_fill.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/load_queue.h"
#include "sample_store/loading.h"
#include "sample_store/sample_library.h"
#include "support/generated_instrument.h"
#include "support/pack_writer.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quiravo::testing::every_third;
using quiravo::testing::layer_amplitude;
using quiravo::testing::record_for;
using quiravo::testing::TempDir;

const ToneId kFirst = tone_from_id(300);
const ToneId kSecond = tone_from_id(301);

float peak(const LoadedSample& sample) {
  float p = 0;
  for (std::size_t i = 0; i < sample.left.size(); ++i) p = std::max(p, std::abs(sample.left.value(i)));
  return p;
}

class Selection : public ::testing::Test {
 protected:
  Selection() {
    RecordMap records;
    records[kFirst] = record_for("keys/First");
    records[kSecond] = record_for("keys/Second");
    replace_registry(records);
    quiravo::testing::write_generated_instrument(
        dir / "keys/First",
        {.notes = every_third(36, 93), .layers = 4, .releases = true, .round_robins = true, .frames = 4800});
    quiravo::testing::write_generated_instrument(dir / "keys/Second", {.notes = {48, 60, 72}, .layers = 1});
    if (auto started = sample_store::gap_fill::start_gap_fill_worker(std::move(built.gap_fill_rx), library.shared_store());
        !started) {
      ADD_FAILURE() << started.error().message;
    }
  }
  ~Selection() override { replace_registry({}); }

  // The loader as start-up runs it, over a decoder that notes the order of decodes.
  SampleLoader& loader() {
    if (!loader_) {
      LoaderOptions options;
      options.decode = [this](const ClassifiedSample& entry, const DecodeSettings& settings) {
        {
          std::lock_guard lock(mutex);
          decoded.push_back(entry.path);
        }
        return load_queued_sample(entry, settings);
      };
      loader_ = std::make_unique<SampleLoader>(built.library, std::move(built.loader_rx), std::move(options));
    }
    return *loader_;
  }
  std::vector<LoaderCommand> waiting() {
    std::vector<LoaderCommand> out;
    while (auto cmd = built.loader_rx.try_recv()) out.push_back(*cmd);
    for (const auto& cmd : out) library.send_to_loader(cmd);  // put back for the loader
    return out;
  }
  std::optional<PreloadStatus> status(const ToneId& tone) {
    auto view = library.store().read();
    const auto it = view->preload_status.find(tone);
    return it == view->preload_status.end() ? std::nullopt : std::optional(it->second);
  }

  TempDir dir;
  BuiltSampleLibrary built = build_sample_library(dir.path(), nullptr);
  SampleLibrary& library = *built.library;
  std::mutex mutex;
  std::vector<fs::path> decoded;

 private:
  std::unique_ptr<SampleLoader> loader_;
};

TEST_F(Selection, FromFirstLookupToGapFilledInstrument) {
  // The first lookup finds nothing and asks once; a second asks nothing more.
  EXPECT_EQ(library.sample_for_note_vel(kFirst, 60, 100), nullptr);
  EXPECT_EQ(library.sample_for_note_default(kFirst, 62), nullptr);
  const auto requests = waiting();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, LoaderCommand::Kind::Load);
  EXPECT_EQ(requests[0].tone, kFirst);
  EXPECT_EQ(requests[0].depth, LoadDepth::Full);
  EXPECT_EQ(status(kFirst), PreloadStatus::partial(0));

  ASSERT_TRUE(loader().try_step());
  EXPECT_FALSE(loader().try_step());
  EXPECT_EQ(status(kFirst), PreloadStatus::complete());
  const auto queue = run_load_queue(classify_instrument_samples(dir / "keys/First", std::nullopt), LoadDepth::Full, true);
  ASSERT_EQ(decoded.size(), 20u * 6);
  EXPECT_TRUE(std::equal(queue.begin(), queue.begin() + 20, decoded.begin(),
                         [](const ClassifiedSample& q, const fs::path& d) { return q.path == d; }));

  // Nearest real note of the velocity's layer (each layer has its own amplitude).
  struct Case {
    std::uint8_t note, velocity;
    std::uint8_t found_note;
    int layer;
  };
  const Case cases[] = {{60, 100, 60, 0}, {61, 80, 60, 1}, {62, 60, 63, 2}, {40, 20, 39, 3}, {93, 127, 93, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.note) << " at " << int(c.velocity));
    const SharedSample sample = library.sample_for_note_vel(kFirst, c.note, c.velocity);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->note, c.found_note);
    EXPECT_NEAR(peak(*sample), layer_amplitude(c.layer), 0.01);
  }

  // 96 lies above the top: the press plays 93 and asks for a render, which a
  // later press finds.
  SharedSample above = library.sample_for_note_vel(kFirst, 96, 80);
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(above->note, 93);
  for (int i = 0; i < 500 && !above->name.ends_with("_gen+3"); ++i) {
    std::this_thread::sleep_for(10ms);
    above = library.sample_for_note_vel(kFirst, 96, 80);
  }
  EXPECT_TRUE(above->name.ends_with("093_dyn2.wav_gen+3")) << above->name;
  EXPECT_NEAR(peak(*above), layer_amplitude(1), 0.1);
}

TEST_F(Selection, NextSelectionUnloadsThePreviousToneUnlessProtected) {
  library.send_to_loader(LoaderCommand::load(kFirst, LoadDepth::Full));
  ASSERT_TRUE(loader().try_step());
  ASSERT_EQ(status(kFirst), PreloadStatus::complete());

  // What set_tone sends for the second tone.
  library.load_cancel_flag()->store(true);
  library.send_to_loader(LoaderCommand::load(kSecond, LoadDepth::Full));
  ASSERT_TRUE(loader().try_step());
  EXPECT_EQ(status(kSecond), PreloadStatus::complete());
  EXPECT_FALSE(status(kFirst));
  EXPECT_EQ(library.sample_for_note_vel(kFirst, 60, 100), nullptr);  // and asks again
  EXPECT_EQ(status(kFirst), PreloadStatus::partial(0));  // the Load the next step takes

  *library.protected_tones()->write() = {kSecond};
  ASSERT_TRUE(loader().try_step());
  EXPECT_EQ(status(kFirst), PreloadStatus::complete());
  EXPECT_EQ(status(kSecond), PreloadStatus::complete());
  const SharedSample kept = library.sample_for_note_vel(kSecond, 61, 100);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->note, 60);
}

}  // namespace
}  // namespace quiravo::sample_store
