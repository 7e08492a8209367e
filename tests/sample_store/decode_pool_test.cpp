// The parallel decode pool: how many "sample-decode" workers a batch gets for a
// given processor count (proved by workers that must all be running at once),
// cancellation, batched inserts, failures of single files with real WAV
// files, reloading the same files, and the per-thread decode settings.
#include "sample_store/decode_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "support/audio_fixtures.h"
#include "common/named_thread.h"
#include "catalogue/instrument_registry.h"
#include "support/pack_writer.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

// Every pool run in this file loads into this one tone.
const ToneId kTone{ToneKind::Piano, 0};

// Notes wrap every 128 entries into the next layer, so layer 0 holds at most 128 of them.
std::vector<ClassifiedSample> fake_entries(std::size_t n) {
  std::vector<ClassifiedSample> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].note = static_cast<std::uint8_t>(i % 128);
    out[i].layer = static_cast<std::uint8_t>(i / 128);
    out[i].path = "/fake/" + std::to_string(i) + ".wav";
  }
  return out;
}

// A two-frame float sample named after the entry's file.
LoadedSample fake_sample(const ClassifiedSample& entry) {
  LoadedSample s;
  s.name = entry.path.filename().string();
  s.left = SampleBuffer::from_f32({0.0f, 0.5f});
  return s;
}

// A decoder that holds every call until `expected` distinct threads have
// called it, so a run proves how many workers were running side by side.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t expected) : expected_(expected) {}
  // Each call records its thread and that thread's name, then waits up to 10 s for the expected
  // number of distinct threads. With fewer workers, calls return after the timeout and threads()
  // shows the shortfall. The lambda captures this, so the Rendezvous must outlive the pool run.
  DecodeFunction decoder() {
    return [this](const ClassifiedSample& entry, const DecodeSettings&) -> Result<LoadedSample> {
      std::unique_lock lock(mutex_);
      threads_.insert(std::this_thread::get_id());
      names_.insert(current_thread_name());
      // Notifying before waiting wakes earlier arrivals, so each one rechecks the count.
      arrived_.notify_all();
      arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return threads_.size() >= expected_; });
      return fake_sample(entry);
    };
  }
  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  std::set<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::size_t expected_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::set<std::thread::id> threads_;
  std::set<std::string> names_;
};

// Counts the notes in one layer while holding the store's read lock.
std::size_t layer_entries(const SampleStoreLock& store, const ToneId& tone, std::uint8_t layer) {
  return layer_note_count(*store.read(), tone, layer);
}

TEST(DecodePool, WorkerCount) {
  struct Case {
    std::size_t files;
    unsigned processors;
    std::size_t workers;
  };
  // The count is the least of the file count, the processor count (4 when given as 0) and 8. So
  // 100 files on 10 processors get 8, on 0 processors 4, and 2 files on 0 processors get 2.
  const Case cases[] = {{0, 10, 0}, {3, 10, 3}, {100, 10, 8}, {100, 0, 4}, {2, 0, 2},
                        {100, 6, 6}, {5, 1, 1},  {8, 8, 8},    {9, 64, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(decode_worker_count(c.files, c.processors), c.workers) << c.files << " files, " << c.processors;
}

TEST(DecodePool, StartsAsManyWorkersAsTheProcessorCountAllows) {
  struct Case {
    std::size_t files;
    unsigned processors;
    std::size_t workers;
  };
  for (const Case c : {Case{3, 10, 3}, Case{100, 10, 8}, Case{40, 0, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.files << " files on " << c.processors << " processors");
    SampleStoreLock store;
    Rendezvous rendezvous(c.workers);
    const auto report = run_decode_pool(store, make_load_cancel_flag(), kTone, fake_entries(c.files), {},
                                        DecodePoolOptions{c.processors, rendezvous.decoder()});
    EXPECT_EQ(report.workers, c.workers);
    // No call returns until c.workers threads have arrived, so reaching that count proves they
    // were all decoding at once.
    EXPECT_EQ(rendezvous.threads(), c.workers);  // all of them ran at once, and no more
    EXPECT_EQ(rendezvous.names(), std::set<std::string>{"sample-decode"});
    EXPECT_EQ(report.inserted, c.files);
    // Inserts are grouped at most kInsertBatch at a time, so there are at least that many batches,
    // rounded up.
    EXPECT_GE(report.batches, (c.files + kInsertBatch - 1) / kInsertBatch);
    // Only notes 0 to 127 land in layer 0.
    EXPECT_EQ(layer_entries(store, kTone, 0), std::min<std::size_t>(c.files, 128));
  }
}

TEST(DecodePool, NoEntriesStartsNothing) {
  SampleStoreLock store;
  bool called = false;
  const auto report = run_decode_pool(store, make_load_cancel_flag(), kTone, {}, {},
                                      DecodePoolOptions{4, [&](const ClassifiedSample& e, const DecodeSettings&) {
                                                          called = true;
                                                          return Result<LoadedSample>(fake_sample(e));
                                                        }});
  EXPECT_EQ(report.inserted, 0u);
  EXPECT_EQ(report.workers, 0u);
  // With no entries no worker starts and the decoder is never called.
  EXPECT_FALSE(called);
}

TEST(DecodePool, ASetCancelFlagDecodesAndInsertsNothing) {
  SampleStoreLock store;
  auto cancel = make_load_cancel_flag();
  // The flag is set before the run, so no decode happens and the tone gets no layer map at all.
  cancel->store(true);
  std::atomic<int> calls{0};
  const auto report = run_decode_pool(store, cancel, kTone, fake_entries(50), {},
                                      DecodePoolOptions{8, [&](const ClassifiedSample& e, const DecodeSettings&) {
                                                          ++calls;
                                                          return Result<LoadedSample>(fake_sample(e));
                                                        }});
  EXPECT_EQ(report.inserted, 0u);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_FALSE(store.read()->dyn_layers.contains(kTone));
}

TEST(DecodePool, CancellingMidwayDropsTheRestButStoresWhatWasDecoded) {
  SampleStoreLock store;
  auto cancel = make_load_cancel_flag();
  std::atomic<int> calls{0};
  const auto report = run_decode_pool(store, cancel, kTone, fake_entries(100), {},
                                      DecodePoolOptions{2, [&](const ClassifiedSample& e, const DecodeSettings&) {
                                                          // The flag is raised on the tenth call. The rest of
                                                          // the queue is dropped, but every decode that
                                                          // finished, including those still in flight, is
                                                          // inserted.
                                                          if (++calls == 10) cancel->store(true);
                                                          return Result<LoadedSample>(fake_sample(e));
                                                        }});
  EXPECT_LT(calls.load(), 100);
  EXPECT_EQ(report.inserted, static_cast<std::size_t>(calls.load()));
  EXPECT_EQ(layer_entries(store, kTone, 0), report.inserted);
}

TEST(DecodePool, PassesTheSettingsToEveryDecode) {
  SampleStoreLock store;
  std::mutex mutex;
  std::vector<DecodeSettings> seen;
  DecodeSettings settings;
  settings.resample_target = 22050;
  settings.store_16bit = true;
  // Every decode, on whichever worker, receives these settings unchanged.
  run_decode_pool(store, make_load_cancel_flag(), kTone, fake_entries(5), settings,
                  DecodePoolOptions{3, [&](const ClassifiedSample& e, const DecodeSettings& s) {
                                      std::lock_guard lock(mutex);
                                      seen.push_back(s);
                                      return Result<LoadedSample>(fake_sample(e));
                                    }});
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.resample_target, std::optional<std::uint32_t>(22050));
    EXPECT_TRUE(s.store_16bit);
  }
}

// A small instrument of real WAV files, one of them broken.
class DecodePoolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the shared registry before each test.
    replace_registry({});
    for (int i = 0; i < 10; ++i) {
      const auto path = dir / ("0" + std::to_string(60 + i) + "_dyn1.wav");
      // File 064 is a truncated RIFF header and cannot decode.
      if (i == 4) {
        test::write_file(path, test::Bytes{'R', 'I', 'F', 'F', 0, 0});
        broken = path;
        continue;
      }
      std::vector<std::int16_t> frames(480);
      // Frame k holds (k mod 50) × 100 + i, so frame 1 of file 061 is 101.
      for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = static_cast<std::int16_t>((k % 50) * 100 + i);
      test::write_file(path, test::wav_pcm16(1, 48000, frames));
    }
    for (int i = 0; i < 10; ++i) {
      ClassifiedSample e;
      e.note = static_cast<std::uint8_t>(60 + i);
      e.layer = 0;
      e.path = dir / ("0" + std::to_string(60 + i) + "_dyn1.wav");
      entries.push_back(e);
    }
  }
  TempDir dir;
  fs::path broken;
  std::vector<ClassifiedSample> entries;
};

TEST_F(DecodePoolFiles, OneUndecodableFileInTenInsertsNineAndWarnsOnce) {
  RecordingLogger logger;
  SampleStoreLock store;
  // The one failure is skipped rather than fatal, so nine samples go in.
  const std::size_t inserted = spawn_decode_pool(store, make_load_cancel_flag(), kTone, entries, {});
  EXPECT_EQ(inserted, 9u);
  EXPECT_EQ(layer_entries(store, kTone, 0), 9u);
  std::vector<std::string> warnings;
  for (const auto& r : logger.records())
    if (r.level == log::Level::Warn && r.target == "quiravo::sample_loader::decode") warnings.push_back(r.message);
  ASSERT_EQ(warnings.size(), 1u);
  // The warning starts with this prefix and continues with the decoder's reason.
  EXPECT_EQ(warnings[0].rfind("[loader] Failed to decode " + broken.string() + ": ", 0), 0u) << warnings[0];

  const auto maps = store.read();
  const auto& layer0 = maps->dyn_layers.at(kTone)[0];
  EXPECT_FALSE(layer0.contains(64));
  ASSERT_TRUE(layer0.contains(61));
  const auto& s = *layer0.at(61).sample;
  EXPECT_EQ(s.frame_count(), 480u);
  EXPECT_EQ(s.note, 61);
  // 101 / 32768, as read from 16-bit PCM.
  EXPECT_FLOAT_EQ(s.left.value(1), 101.0f / 32768.0f);
}

TEST_F(DecodePoolFiles, DecodingTheSameFilesTwiceReplacesEntriesWithoutGrowingLists) {
  SampleStoreLock store;
  ASSERT_EQ(spawn_decode_pool(store, make_load_cancel_flag(), kTone, entries, {}), 9u);
  std::vector<SharedSample> first;
  {
    const auto maps = store.read();
    for (const auto& [key, list] : maps->variant_lists.at(kTone)) {
      EXPECT_EQ(list.size(), 1u);
      first.push_back(list.samples()[0]);
    }
  }
  DecodeSettings sixteen;
  sixteen.store_16bit = true;
  // Reloading replaces each entry in its variant list instead of adding to it, this time in 16-bit
  // form.
  ASSERT_EQ(spawn_decode_pool(store, make_load_cancel_flag(), kTone, entries, sixteen), 9u);
  const auto maps = store.read();
  const auto& variants = maps->variant_lists.at(kTone);
  ASSERT_EQ(variants.size(), 9u);
  std::size_t i = 0;
  for (const auto& [key, list] : variants) {
    ASSERT_EQ(list.size(), 1u);
    // Each new sample is a different object from the first load's, paired with it by key order.
    EXPECT_NE(list.samples()[0], first[i++]);
    EXPECT_TRUE(list.samples()[0]->left.is_i16());
  }
  for (std::size_t layer = 0; layer < 3; ++layer)
    for (const auto& [note, held] : maps->dyn_layers.at(kTone)[layer]) EXPECT_TRUE(held.sample->left.is_i16());
  // Only first still holds the earlier samples, so the store kept no references to them.
  for (const auto& s : first) EXPECT_EQ(s.use_count(), 1);  // the first decodes are all let go
}

TEST_F(DecodePoolFiles, ExternalSamplesDecodeWithTheirMapFoldersData) {
  const fs::path inst = dir / "inst";
  quiravo::testing::write_file(inst / "samples.json", R"({"calc": "w", "060_C4_dyn1": {"start_trim": 100}})");
  ClassifiedSample e = entries[0];
  // An external reference takes its sidecar entry from the referenced folder and stem, not from
  // the file's own folder.
  e.external = ExternalSampleRef{inst, "060_C4_dyn1"};
  auto external = load_queued_sample(e, {});
  ASSERT_TRUE(external.ok()) << external.error().full_text();
  EXPECT_EQ(external->start_trim, 100u);
  auto local = load_queued_sample(entries[0], {});
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->start_trim, 0u);
}

TEST_F(DecodePoolFiles, ThreadDecodeSettingsAreScopedAndPerThread) {
  EXPECT_FALSE(thread_decode_settings().resample_target.has_value());
  EXPECT_FALSE(thread_decode_settings().store_16bit);
  {
    // Scoped settings apply to load_sample_job on this thread: the 48 kHz file is downsampled to
    // 24 kHz and stored as 16-bit.
    ScopedDecodeSettings scoped(DecodeSettings{24000, true});
    auto job = load_sample_job(entries[1].path, std::nullopt, 61);
    ASSERT_TRUE(job.ok()) << job.error().full_text();
    EXPECT_EQ(job->sample_rate, 24000u);
    EXPECT_TRUE(job->left.is_i16());
    EXPECT_EQ(job->note, 61);
    bool other_thread_default = false;
    // A new thread still sees the default settings.
    std::thread([&] {
      const auto s = thread_decode_settings();
      other_thread_default = !s.resample_target && !s.store_16bit;
    }).join();
    EXPECT_TRUE(other_thread_default);
  }
  // Leaving the scope restores the defaults, so the file loads at its own 48 kHz in float.
  EXPECT_FALSE(thread_decode_settings().store_16bit);
  auto job = load_sample_job(entries[1].path, std::nullopt, 61);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->sample_rate, 48000u);
  EXPECT_FALSE(job->left.is_i16());
}

}  // namespace
}  // namespace quiravo::sample_store
