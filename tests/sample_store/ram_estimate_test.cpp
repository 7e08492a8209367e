// The memory estimate of an instrument: the decision table over injected
// figures (policy, total and available memory, output rate), the header probe
// of WAV and NCW files and its size-based guess, the file sums of an
// instrument folder with its gap-fill renders, the per-tone cache, the plan
// decided once, the confirmation event sent once, approvals, the JSON of an
// estimate, and that the forced policy makes the decoder store 16-bit frames.
#include "sample_store/ram_estimate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "support/audio_fixtures.h"
#include "sample_store/decode.h"
#include "catalogue/instrument_registry.h"
#include "support/pack_writer.h"
#include "file_access/vfs.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

constexpr std::uint64_t GiB = 1ull << 30;
// kCustom is custom tone 205, which is also its wire id.
const ToneId kTone{ToneKind::Piano, 0};
const ToneId kPartner{ToneKind::Wurli, 0};
const ToneId kCustom{ToneKind::Dynamic, 205};

// A 16-bit PCM WAV file of silence.
void write_wav(const fs::path& path, std::uint16_t channels, std::uint32_t rate, std::size_t frames) {
  fs::create_directories(path.parent_path());
  test::write_file(path, test::wav_bytes(1, channels, rate, 16, test::Bytes(frames * channels * 2, 0)));
}

// Builds a 120-byte header: fixed leading bytes, then the channel count, two zero bytes, the rate
// and the frame count, all little-endian. magic_b switches the fifth byte between the two values
// the probe accepts.
void write_ncw_header(const fs::path& path, bool magic_b, std::uint16_t channels, std::uint32_t rate,
                      std::uint32_t frames) {
  test::Bytes b = {0x01, 0xA8, 0x9E, 0xD6, static_cast<std::uint8_t>(magic_b ? 0x31 : 0x30), 0x01, 0x00, 0x00};
  test::put_le(b, channels, 2);
  test::put_le(b, 0, 2);
  test::put_le(b, rate, 4);
  test::put_le(b, frames, 4);
  b.resize(120, 0);
  test::write_file(path, b);
}

// file_count is the number of rate entries, so each entry stands for one file in the decision
// table. Gap bytes are kept apart from native_bytes.
RamEstimateSums sums_of(std::vector<RateBytes> rates, std::uint64_t gap_bytes = 0) {
  RamEstimateSums s;
  s.file_rates = std::move(rates);
  for (const auto& r : s.file_rates) s.native_bytes += r.bytes;
  s.file_count = s.file_rates.size();
  s.gap_fill_bytes = gap_bytes;
  return s;
}

// Traced examples: Auto with limit + 1 bytes at 48000 halves to (limit + 1) / 2. Gap bytes push
// limit − 10 + 20 over the limit but are not halved themselves: 20 + (limit − 10) / 2. Force
// halves 44.1k bytes and quarters 96k ones: 10 + 500 + 1000 = 1510, and 3 bytes at 96k become 0.
// Every case also checks that the inputs are echoed and that store_i16 is set exactly when a
// downsample rate is.
TEST(RamDecision, TableOverInjectedMemoryAndRate) {
  struct Case {
    const char* what;
    RamPolicy policy;
    RamEstimateSums sums;
    SystemRam ram;
    std::uint32_t rate;
    std::uint64_t after;
    std::optional<std::uint32_t> downsample;
    bool confirm;
  };
  const std::uint64_t limit = kAutoConvertBytes;
  const Case cases[] = {
      {"auto: exactly 1.5 GiB stays native", RamPolicy::Auto, sums_of({{48000, limit}}), {16 * GiB, 4 * GiB}, 48000,
       limit, std::nullopt, false},
      {"auto: one byte more converts (halved)", RamPolicy::Auto, sums_of({{48000, limit + 1}}), {16 * GiB, 4 * GiB},
       48000, (limit + 1) / 2, 48000, false},
      {"auto: gap-fill bytes count towards the limit and stay 16-bit", RamPolicy::Auto,
       sums_of({{48000, limit - 10}}, 20), {16 * GiB, 4 * GiB}, 48000, 20 + (limit - 10) / 2, 48000, false},
      {"auto: 8 GiB free never converts", RamPolicy::Auto, sums_of({{96000, 6 * GiB}}), {32 * GiB, 8 * GiB}, 48000,
       6 * GiB, std::nullopt, false},
      {"auto: unreadable memory never converts", RamPolicy::Auto, sums_of({{96000, 6 * GiB}}), {0, 0}, 48000,
       6 * GiB, std::nullopt, false},
      {"auto: rate 0 never converts", RamPolicy::Auto, sums_of({{96000, 3 * GiB}}), {16 * GiB, 4 * GiB}, 0, 3 * GiB,
       std::nullopt, false},
      {"auto: larger than the free memory asks even unconverted", RamPolicy::Auto, sums_of({{48000, 12 * GiB}}),
       {32 * GiB, 10 * GiB}, 48000, 12 * GiB, std::nullopt, true},
      {"auto: converted but still larger than the free memory asks", RamPolicy::Auto, sums_of({{48000, 3 * GiB}}),
       {8 * GiB, 1 * GiB}, 48000, 3 * GiB / 2, 48000, true},
      {"auto: converted above 2 GiB asks", RamPolicy::Auto, sums_of({{48000, 5 * GiB}}), {16 * GiB, 7 * GiB}, 48000,
       5 * GiB / 2, 48000, true},
      {"force: 44.1k only halves, 96k counts a quarter", RamPolicy::Force, sums_of({{44100, 1000}, {96000, 4000}}, 10),
       {64 * GiB, 60 * GiB}, 48000, 10 + (1000 + 2000) / 2, 48000, false},
      {"force: exactly 2 GiB after conversion does not ask", RamPolicy::Force, sums_of({{48000, 4 * GiB}}),
       {64 * GiB, 60 * GiB}, 48000, 2 * GiB, 48000, false},
      {"force: one byte more asks", RamPolicy::Force, sums_of({{48000, 4 * GiB + 2}}), {64 * GiB, 60 * GiB}, 48000,
       2 * GiB + 1, 48000, true},
      {"force: rate 0 never converts", RamPolicy::Force, sums_of({{48000, 4 * GiB}}), {64 * GiB, 60 * GiB}, 0,
       4 * GiB, std::nullopt, false},
      {"force: the 96k share rounds down", RamPolicy::Force, sums_of({{96000, 3}}), {64 * GiB, 60 * GiB}, 44100, 0,
       44100, false},
      {"off: never converts or asks", RamPolicy::Off, sums_of({{96000, 100 * GiB}}), {16 * GiB, 1 * GiB}, 48000,
       100 * GiB, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RamEstimate e = decide_ram(c.sums, RamInputs{c.policy, c.ram, c.rate});
    EXPECT_EQ(e.bytes_native_f32, c.sums.native_bytes + c.sums.gap_fill_bytes);
    EXPECT_EQ(e.bytes_after, c.after);
    EXPECT_EQ(e.downsample_to, c.downsample);
    EXPECT_EQ(e.store_i16, c.downsample.has_value());
    EXPECT_EQ(e.needs_confirm, c.confirm);
    EXPECT_EQ(e.total_ram_bytes, c.ram.total);
    EXPECT_EQ(e.available_ram_bytes, c.ram.available);
    EXPECT_EQ(e.device_rate, c.rate);
    EXPECT_EQ(e.mode, c.policy);
    EXPECT_EQ(e.file_rates, c.sums.file_rates);
    EXPECT_EQ(e.file_count, c.sums.file_count);
  }
}

// 10,000,000 frames are capped at 2,646,000, one minute at 44100 Hz. Bytes count 4 per frame and
// channel, giving 10,584,000. Six channels count as two: 1000 × 2 × 4 = 8000. The extension
// matches in either case.
TEST(RamProbe, ReadsNcwHeadersAndCapsThemAtAMinute) {
  TempDir dir;
  write_ncw_header(dir / "a.ncw", false, 1, 44100, 10000000);
  DecodedSizeProbe p = probe_decoded_size(dir / "a.ncw");
  EXPECT_TRUE(p.probed);
  EXPECT_EQ(p.frames, 2646000u);
  EXPECT_EQ(p.bytes, 10584000u);
  EXPECT_EQ(p.rate, 44100u);
  EXPECT_EQ(p.channels, 1);

  write_ncw_header(dir / "b.NCW", true, 6, 48000, 1000);  // more than one channel counts as two
  p = probe_decoded_size(dir / "b.NCW");
  EXPECT_TRUE(p.probed);
  EXPECT_EQ(p.frames, 1000u);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.bytes, 8000u);

  // A wrong magic, a zero rate or a short header fall back to the size: 120 bytes, 30 frames.
  write_ncw_header(dir / "c.ncw", false, 1, 0, 1000);
  test::Bytes bad(120, 0x7);
  test::write_file(dir / "d.ncw", bad);
  // Both files fall back to a size guess at 44100 Hz stereo: 120 / 4 = 30 frames, and 30 × 2 × 4 =
  // 240 bytes.
  for (const char* name : {"c.ncw", "d.ncw"}) {
    p = probe_decoded_size(dir / name);
    EXPECT_FALSE(p.probed) << name;
    EXPECT_EQ(p.frames, 30u) << name;
    EXPECT_EQ(p.bytes, 240u) << name;
    EXPECT_EQ(p.rate, 44100u) << name;
    EXPECT_EQ(p.channels, 2) << name;
  }
}

// 1000 mono frames at 16 bits count as 4000 bytes of floats.
TEST(RamProbe, ReadsAudioHeadersWithoutDecoding) {
  TempDir dir;
  write_wav(dir / "mono.wav", 1, 44100, 1000);
  DecodedSizeProbe p = probe_decoded_size(dir / "mono.wav");
  EXPECT_TRUE(p.probed);
  EXPECT_EQ(p.frames, 1000u);
  EXPECT_EQ(p.bytes, 4000u);
  EXPECT_EQ(p.rate, 44100u);
  EXPECT_EQ(p.channels, 1);

  // 200 s of 96 kHz stereo, as a sparse file: only the header is read.
  const std::uint64_t data = 200ull * 96000 * 2 * 2;
  test::Bytes header = test::wav_bytes(1, 2, 96000, 16, {});
  // RIFF and data sizes of the full file.
  const std::uint64_t riff = 36 + data;
  // The size fields sit at offsets 4 and 40 of the 44-byte header, little-endian. resize_file then
  // gives the file its full length without writing the data.
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<std::uint8_t>(data >> (8 * i));
  test::write_file(dir / "long.wav", header);
  fs::resize_file(dir / "long.wav", header.size() + data);
  p = probe_decoded_size(dir / "long.wav");
  EXPECT_TRUE(p.probed);
  // 200 s of frames is capped at one minute: 60 × 96000 = 5,760,000 frames, and × 2 channels × 4 =
  // 46,080,000 bytes.
  EXPECT_EQ(p.frames, 5760000u);
  EXPECT_EQ(p.bytes, 46080000u);
  EXPECT_EQ(p.channels, 2);
}

// For unreadable content, 4000 bytes are guessed as 1000 frames and 8000 bytes. 100,000,000 bytes
// would give 25,000,000 frames, capped at 2,646,000. A missing file counts zero.
TEST(RamProbe, GuessesFromTheSizeWhenTheFileCannotBeProbed) {
  TempDir dir;
  test::write_file(dir / "junk.wav", test::Bytes(4000, 0x55));
  DecodedSizeProbe p = probe_decoded_size(dir / "junk.wav");
  EXPECT_FALSE(p.probed);
  EXPECT_EQ(p.frames, 1000u);
  EXPECT_EQ(p.bytes, 8000u);

  test::write_file(dir / "huge.flac", test::Bytes(16, 0x55));
  fs::resize_file(dir / "huge.flac", 100'000'000);
  EXPECT_EQ(probe_decoded_size(dir / "huge.flac").frames, 2646000u);

  p = probe_decoded_size(dir / "absent.wav");
  EXPECT_FALSE(p.probed);
  EXPECT_EQ(p.frames, 0u);
  EXPECT_EQ(p.bytes, 0u);
}

// A library root with registered instruments and a store.
class RamEstimateFixture : public ::testing::Test {
 protected:
  // Mounts and the policy variable are reset so earlier tests cannot change sums or policy. inputs
  // is read through a lambda on every call, so a test may change it between estimates, and
  // confirmation payloads land in events.
  void SetUp() override {
    file_access::vfs::vfs_clear_mounts();
    ::unsetenv(sample_store::system_ram::kPolicyVariable);
    context.root = root.path();
    context.inputs = [this] { return inputs; };
    context.send_confirm = [this](std::string payload) { events.push_back(std::move(payload)); };
  }
  void TearDown() override {
    replace_registry({});
    ::unsetenv(sample_store::system_ram::kPolicyVariable);
  }

  fs::path folder(const char* relative = "chords/keys/Test") { return root / relative; }

  // exclude_first_layer sets dyn1_staccato, which the gap-fill test uses to keep layer 0 apart.
  void register_tone(const ToneId& tone, const char* relative, ToneId partner = ToneId::none(),
                     bool exclude_first_layer = false) {
    InstrumentRecord r;
    r.folder = relative;
    r.category = "keys";
    r.layer_split_partner = partner;
    r.dyn1_staccato = exclude_first_layer;
    records[tone] = r;
    replace_registry(records);
  }

  // What an estimate counted: (bytes by rate, file count, all bytes).
  using Counted = std::tuple<std::vector<RateBytes>, std::uint64_t, std::uint64_t>;
  // Returns only what was counted, so cache tests can compare two estimates whole.
  Counted counted_now(const ToneId& tone) {
    const RamEstimate e = compute_ram_estimate(store, context, tone);
    return {e.file_rates, e.file_count, e.bytes_native_f32};
  }

  TempDir root;
  RecordMap records;
  SampleStoreLock store;
  // Auto policy, 16 GiB total, 4 GiB free, 48 kHz output.
  RamInputs inputs{RamPolicy::Auto, {16 * GiB, 4 * GiB}, 48000};
  RamContext context;
  std::vector<std::string> events;
  RecordingLogger logger;
};

// Gap fill is off, so only files count. 441 mono frames at 44.1k make 1764 bytes. 480 stereo
// frames at 48k (3840) plus 480 mono (1920) make 5760. The 96k file in folder 1 counts twice,
// 7680, making five files in all. The text file is ignored, and the sums stay under every limit,
// so nothing converts.
TEST_F(RamEstimateFixture, CountsTheMainSetAndTheLayerAndArticulationFoldersAgain) {
  store.write()->gap_fill_enabled = false;
  register_tone(kTone, "chords/keys/Test");
  write_wav(folder() / "060.wav", 1, 44100, 441);      // 1764 bytes
  write_wav(folder() / "072_stab.wav", 2, 48000, 480);  // 3840
  write_wav(folder() / "har" / "060.wav", 1, 48000, 480);  // 1920
  write_wav(folder() / "1" / "084.wav", 1, 96000, 960);    // 3840, in the main set and again as a folder
  test::write_file(folder() / "notes.txt", test::Bytes(10, 1));

  const RamEstimate e = compute_ram_estimate(store, context, kTone);
  EXPECT_EQ(e.file_count, 5u);
  EXPECT_EQ(e.file_rates, (std::vector<RateBytes>{{44100, 1764}, {48000, 5760}, {96000, 7680}}));
  EXPECT_EQ(e.bytes_native_f32, 1764u + 5760u + 7680u);
  EXPECT_EQ(e.bytes_after, e.bytes_native_f32);
  EXPECT_FALSE(e.store_i16);

  // Unregistered or folderless instruments count nothing.
  EXPECT_EQ(compute_ram_estimate(store, context, kCustom).file_count, 0u);
  register_tone(kPartner, "chords/keys/Missing");
  EXPECT_EQ(compute_ram_estimate(store, context, kPartner).file_count, 0u);
}

// The partner's 441 stereo frames, 3528 bytes, join the tone's 1764 under the same rate.
TEST_F(RamEstimateFixture, LayerSplitPartnerIsCountedWithTheTone) {
  store.write()->gap_fill_enabled = false;
  register_tone(kPartner, "chords/keys/Upper");
  register_tone(kTone, "chords/keys/Test", kPartner);
  write_wav(folder() / "060.wav", 1, 44100, 441);
  write_wav(folder("chords/keys/Upper") / "072.wav", 2, 44100, 441);
  const RamEstimate e = compute_ram_estimate(store, context, kTone);
  EXPECT_EQ(e.file_count, 2u);
  EXPECT_EQ(e.file_rates, (std::vector<RateBytes>{{44100, 1764 + 3528}}));
}

TEST_F(RamEstimateFixture, GapFillRendersAreCountedAsSixteenBitAverages) {
  // One unlayered note serves every layer: 4 notes below and 4 above, one
  // render each, 441 mono frames at 2 bytes.
  register_tone(kTone, "chords/keys/Test");
  write_wav(folder() / "060.wav", 1, 44100, 441);
  write_wav(folder() / "060_rel.wav", 1, 44100, 4410);  // a release is no source
  RamEstimate e = compute_ram_estimate(store, context, kTone);
  // Gap fill is on here: 8 renders × 441 frames × 2 bytes = 7056 bytes on top of the files.
  EXPECT_EQ(e.bytes_native_f32, 1764u + 17640u + 8u * 441u * 2u);

  // Layered notes lend to the layers that lack them; the same file shifted to
  // the same note is one render. 60 and 64 share all layers: 63 inside, four
  // below 60 and four above 64.
  TempDir second_root;
  context.root = second_root.path();
  const fs::path layered = second_root / "chords/keys/Test";
  write_wav(layered / "060_dyn1.wav", 1, 44100, 400);
  write_wav(layered / "064_dyn2.wav", 1, 44100, 600);
  store.write()->ram_estimate_cache.clear();
  e = compute_ram_estimate(store, context, kTone);
  // 9 renders of the 500-frame average of the two sources, at 2 bytes each: 9000.
  EXPECT_EQ(e.bytes_native_f32, 1600u + 2400u + 9u * 500u * 2u);

  // With the first layer kept apart, layer 0 shifts its own 60 (8 renders) and
  // the others 64 (8 renders).
  register_tone(kTone, "chords/keys/Test", ToneId::none(), true);
  store.write()->ram_estimate_cache.clear();
  e = compute_ram_estimate(store, context, kTone);
  // 16 renders at the same average: 16000.
  EXPECT_EQ(e.bytes_native_f32, 1600u + 2400u + 16u * 500u * 2u);

  // Four-voice folders get no renders.
  for (const char* voice : {"S", "A", "T", "B"}) write_wav(layered / voice / "060_dyn1.wav", 1, 44100, 10);
  // Each change clears the cache first, because sums are cached per tone.
  store.write()->ram_estimate_cache.clear();
  e = compute_ram_estimate(store, context, kTone);
  EXPECT_EQ(e.bytes_native_f32, 1600u + 2400u);

  // Nor does anything while gap filling is off.
  store.write()->gap_fill_enabled = false;
  context.root = root.path();
  store.write()->ram_estimate_cache.clear();
  // Back on the first root with gap fill off, only the files count.
  EXPECT_EQ(compute_ram_estimate(store, context, kTone).bytes_native_f32, 1764u + 17640u);
}

// 882 frames give 3528 bytes and 1323 frames give 5292. The sums stay cached while the folder time
// and the mounts stay the same, even when a file inside grows; only the decision is rerun.
TEST_F(RamEstimateFixture, CachedSumsLastUntilTheFolderChangesOrPacksAreRemounted) {
  store.write()->gap_fill_enabled = false;
  register_tone(kTone, "chords/keys/Test");
  write_wav(folder() / "060.wav", 1, 44100, 441);
  const auto first = counted_now(kTone);
  EXPECT_EQ(std::get<2>(first), 1764u);

  // A file grows but the folder's listing (and time) stays: the cache holds.
  const auto time = fs::last_write_time(folder());
  write_wav(folder() / "060.wav", 1, 44100, 882);
  fs::last_write_time(folder(), time);
  EXPECT_EQ(counted_now(kTone), first);

  // Remounting the packs makes the sums stale.
  file_access::vfs::vfs_clear_mounts();
  const auto second = counted_now(kTone);
  EXPECT_EQ(std::get<2>(second), 3528u);

  // So does a change of the folder's time.
  write_wav(folder() / "060.wav", 1, 44100, 1323);
  fs::last_write_time(folder(), time);
  EXPECT_EQ(counted_now(kTone), second);
  fs::last_write_time(folder(), time + std::chrono::seconds(5));
  EXPECT_EQ(std::get<2>(counted_now(kTone)), 5292u);

  // The decision is made afresh with every call, from the cached sums.
  inputs.policy = RamPolicy::Force;
  const RamEstimate forced = compute_ram_estimate(store, context, kTone);
  EXPECT_TRUE(forced.store_i16);
  // Force halves the cached 5292 to 2646.
  EXPECT_EQ(forced.bytes_after, 5292u / 2);
}

// Force at 48000: the 96k file's 3840 bytes count a quarter, 960, and the 48k file's 1920 count
// half, 960, so 1920 remain. The plan is stored for the tone and its partner on the first call.
// Later calls return it without logging, and a partner that already had its own plan keeps it.
TEST_F(RamEstimateFixture, PlanIsDecidedOnceAndSharedWithThePartner) {
  store.write()->gap_fill_enabled = false;
  register_tone(kPartner, "chords/keys/Upper");
  register_tone(kTone, "chords/keys/Test", kPartner);
  write_wav(folder() / "060.wav", 1, 96000, 960);
  write_wav(folder() / "061.wav", 1, 48000, 480);

  inputs = RamInputs{RamPolicy::Force, {16 * GiB, 4 * GiB}, 48000};
  const RamPlan plan = log_ram_estimate(store, context, kTone);
  EXPECT_EQ(plan, (RamPlan{48000, (1920 + 1920) / 2, true, false}));
  ASSERT_EQ(logger.count("[ram] Piano: native 0 MB over 2 files"), 1u);
  EXPECT_EQ(logger.records().back().message,
            "[ram] Piano: native 0 MB over 2 files, available 4.0 GB of 16.0 GB → downsample to 48000: yes, i16: yes, "
            "confirm: no [QUIRAVO_RAM_POLICY=force]");
  EXPECT_EQ(logger.records().back().target, "quiravo::sample_loader::ram_estimate");

  // A later change of policy or rate leaves the plan of this run alone.
  inputs = RamInputs{RamPolicy::Off, {16 * GiB, 4 * GiB}, 44100};
  EXPECT_EQ(log_ram_estimate(store, context, kTone), plan);
  EXPECT_EQ(log_ram_estimate(store, context, kPartner), plan);
  EXPECT_EQ(logger.count("[ram] Piano"), 1u);

  // A partner that already has a plan keeps it.
  SampleStoreLock other;
  other.write()->gap_fill_enabled = false;
  other.write()->ram_plans[kPartner] = RamPlan{std::nullopt, 7, false, false};
  // In the other store the tone is decided under Off, giving 3840 + 1920 = 5760 native bytes,
  // while the partner's preset plan of 7 bytes stays.
  EXPECT_EQ(log_ram_estimate(other, context, kTone), (RamPlan{std::nullopt, 5760, false, false}));
  EXPECT_EQ(other.read()->ram_plans.at(kPartner).bytes_after, 7u);
  EXPECT_EQ(logger.records().back().message,
            "[ram] Piano: native 0 MB over 2 files, available 4.0 GB of 16.0 GB → downsample to 44100: no, i16: no, "
            "confirm: no [QUIRAVO_RAM_POLICY=off]");

  // Nothing counted, nothing logged, but still a plan.
  logger.clear();
  // An unregistered custom tone counts zero bytes and logs nothing, yet still gets a plan.
  EXPECT_EQ(log_ram_estimate(store, context, kCustom), (RamPlan{std::nullopt, 0, false, false}));
  EXPECT_EQ(logger.records().size(), 0u);
}

// A true result means the load must wait, and a plan without needs_confirm never waits. The event
// goes out once per tone even though every waiting request logs. Approval, which is shared with
// the partner, ends the waiting for both.
TEST_F(RamEstimateFixture, ConfirmationEventIsSentOnceAndApprovalLetsTheLoadGo) {
  register_tone(kPartner, "chords/keys/Upper");
  register_tone(kTone, "chords/keys/Test", kPartner);
  write_wav(folder() / "060.wav", 1, 44100, 441);
  const RamPlan big{48000, 3 * GiB, true, true};

  EXPECT_FALSE(request_ram_confirmation(store, context, kTone, RamPlan{48000, 3 * GiB, true, false}, true));
  EXPECT_TRUE(events.empty());

  // The fret loader only holds back: no event, and the tone is not marked asked.
  EXPECT_TRUE(request_ram_confirmation(store, context, kTone, big, false));
  EXPECT_TRUE(events.empty());

  EXPECT_TRUE(request_ram_confirmation(store, context, kTone, big, true));
  EXPECT_TRUE(request_ram_confirmation(store, context, kTone, big, true));
  ASSERT_EQ(events.size(), 1u);
  const std::string& payload = events[0];
  // The payload is the estimate's JSON led by the wire id, 1 for the piano here.
  EXPECT_EQ(payload.rfind("{\"tone\":1,\"bytesNativeF32\":", 0), 0u) << payload;
  EXPECT_NE(payload.find("\"fileCount\":1,"), std::string::npos) << payload;
  EXPECT_TRUE(payload.ends_with(",\"mode\":\"auto\"}")) << payload;
  EXPECT_EQ(logger.count("[ram] Piano: load needs confirmation (3.0 GB after conversion, 4.0 GB available) — "
                         "waiting for approval"),
            2u);

  // Approving the tone approves its partner too.
  approve_instrument_ram(store, kTone);
  EXPECT_EQ(logger.count("[ram] Piano: load approved by the user (this session)"), 1u);
  EXPECT_FALSE(request_ram_confirmation(store, context, kTone, big, true));
  EXPECT_FALSE(request_ram_confirmation(store, context, kPartner, big, false));
  EXPECT_EQ(events.size(), 1u);

  // Before the shell stands nothing is sent, and the tone still counts as asked.
  context.send_confirm = nullptr;
  // Without send_confirm the request still waits and still marks the tone as asked.
  EXPECT_TRUE(request_ram_confirmation(store, context, kCustom, big, true));
  EXPECT_EQ(store.read()->ram_confirm_asked_tones.count(kCustom), 1u);
}

// A 96 kHz float WAV of 9600 frames. With the variable set, live inputs force 16-bit storage at 48
// kHz, and decoding with those settings halves the frames to about 4800. A fresh store is needed
// after unsetting, because the first store already holds a plan for the tone.
TEST_F(RamEstimateFixture, ForcedPolicyMakesTheLoaderStoreSixteenBitFrames) {
  register_tone(kTone, "chords/keys/Test");
  std::vector<float> frames = test::sine(9600, 440.0, 96000.0);
  fs::create_directories(folder());
  ASSERT_TRUE(test::write_with_sndfile(folder() / "060.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 96000, frames));

  ::setenv(sample_store::system_ram::kPolicyVariable, "force", 1);
  context.inputs = [] { return live_ram_inputs(48000); };
  const RamPlan plan = log_ram_estimate(store, context, kTone);
  EXPECT_TRUE(plan.store_i16);
  EXPECT_EQ(plan.downsample_to, 48000u);

  auto sample = decode_and_attach(folder() / "060.wav", 60, std::nullopt, decode_settings_for(plan));
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_TRUE(sample->left.is_i16());
  EXPECT_EQ(sample->sample_rate, 48000u);
  EXPECT_NEAR(static_cast<double>(sample->frame_count()), 4800.0, 2.0);

  // Unset, the same instrument loads as 32-bit floats at its own rate.
  ::unsetenv(sample_store::system_ram::kPolicyVariable);
  SampleStoreLock fresh;
  const RamPlan native = log_ram_estimate(fresh, context, kTone);
  EXPECT_FALSE(native.store_i16);
  sample = decode_and_attach(folder() / "060.wav", 60, std::nullopt, decode_settings_for(native));
  ASSERT_TRUE(sample);
  EXPECT_FALSE(sample->left.is_i16());
  EXPECT_EQ(sample->sample_rate, 96000u);
}

// Fields appear in a fixed order with no spaces. An empty optional rate prints null and an empty
// rate list prints []. Passing a wire id puts a tone field first.
TEST(RamJson, EstimateIsWrittenCompactInFieldOrder) {
  RamEstimate e;
  e.bytes_native_f32 = 100;
  e.bytes_after = 40;
  e.file_count = 3;
  e.file_rates = {{44100, 30}, {96000, 70}};
  e.downsample_to = 48000;
  e.store_i16 = true;
  e.needs_confirm = false;
  e.total_ram_bytes = 8;
  e.available_ram_bytes = 2;
  e.device_rate = 48000;
  e.mode = RamPolicy::Force;
  EXPECT_EQ(ram_estimate_json(e),
            "{\"bytesNativeF32\":100,\"bytesAfter\":40,\"fileCount\":3,\"fileRates\":[{\"rate\":44100,\"bytes\":30},"
            "{\"rate\":96000,\"bytes\":70}],\"downsampleTo\":48000,\"storeI16\":true,\"needsConfirm\":false,"
            "\"totalRamBytes\":8,\"availableRamBytes\":2,\"deviceRate\":48000,\"mode\":\"force\"}");
  e.downsample_to.reset();
  e.file_rates.clear();
  e.mode = RamPolicy::Off;
  const std::string with_tone = ram_estimate_json(e, 205);
  EXPECT_EQ(with_tone.rfind("{\"tone\":205,\"bytesNativeF32\":100,", 0), 0u);
  EXPECT_NE(with_tone.find("\"fileRates\":[],\"downsampleTo\":null,"), std::string::npos);
  EXPECT_NE(with_tone.find("\"mode\":\"off\"}"), std::string::npos);
}

// Each kind's wire id at index 0 maps back to that kind, and no smaller id does, so it is the
// first id of its kind. Custom tones use their index.
TEST(RamJson, WireToneIdsMapBackToTheirTone) {
  EXPECT_EQ(wire_tone_id(kCustom), 205);
  EXPECT_EQ(wire_tone_id(ToneId{ToneKind::Off, 0}), 0);
  for (ToneKind kind : {ToneKind::Piano, ToneKind::Solfege, ToneKind::HornsHi, ToneKind::ModelledStrings}) {
    const std::uint16_t id = wire_tone_id(ToneId{kind, 0});
    EXPECT_EQ(tone_from_id(id).kind, kind);
    for (std::uint16_t smaller = 0; smaller < id; ++smaller) EXPECT_NE(tone_from_id(smaller).kind, kind);
  }
}

}  // namespace
}  // namespace quiravo::sample_store
