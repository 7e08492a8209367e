// The effects family's responses and assets through the dispatcher: cabinet and
// reverb responses cut to their rate's limits, the algorithmic reverb refusing
// a load, unloads, files that do not decode leaving the host alone, a pack
// member read like a file, and the shipped files found by default, by name and
// by walking a folder.
#include "command_fixture.h"

#include "audio_output/fx_host.h"
#include "support/audio_fixtures.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

// Helpers read the effects host through FxShared's lock, as the commands do.
class FxAssetCommands : public CommandTest {
 protected:
  audio_output::FxShared& shared() { return core->states.get<audio_output::FxShared>(); }

  std::filesystem::path put(const std::filesystem::path& path, const test::Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, bytes);
    return path;
  }
  // A mono response decaying from full scale.
  test::Bytes response(std::uint32_t rate, std::size_t frames) {
    std::vector<std::int16_t> s(frames);
    // A full-scale start decaying by e every 10000 samples: sample 10000 is about 20000 × 0.368 ≈
    // 7358.
    for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<std::int16_t>(20000.0 * std::exp(-1e-4 * i));
    return test::wav_pcm16(1, rate, s);
  }
  void retime(float rate) {
    auto host = shared().lock();
    ASSERT_TRUE(audio_output::retime_fx_host(*host, rate).ok());
  }
  // The left response's length under the host lock; 0 after an unload.
  std::size_t cabinet_len() {
    auto host = shared().lock();
    return host->effects.cabinet.path.ir_l.size();
  }
  std::filesystem::path resources = dir / "resources";
};

// The file has 10000 frames but is kept at 4096 at the default 48000 rate. After retiming to 96000
// it is kept at 8192: the limit doubles with the rate.
TEST_F(FxAssetCommands, CabinetResponseIsCutToItsRatesLimit) {
  const auto cab = put(dir / "irs" / "Cab 2.wav", response(44100, 10000));
  const Answer at48 = call("fx_load_ir", {{"path", cab.string()}});
  ASSERT_TRUE(at48.ok) << at48.text;
  EXPECT_EQ(at48.json(), "Cab 2.wav (4096 samples)");
  EXPECT_EQ(cabinet_len(), 4096u);
  retime(96000.0f);
  EXPECT_EQ(call("fx_load_ir", {{"path", cab.string()}}).json(), "Cab 2.wav (8192 samples)");
  EXPECT_EQ(call("fx_unload_ir").text, "null");
  EXPECT_EQ(cabinet_len(), 0u);
}

// 5 s at 48000 is 240000 frames; three seconds keeps 144000. The info pair is length and rate.
TEST_F(FxAssetCommands, ReverbResponseKeepsThreeSecondsAndReportsItsSize) {
  const auto rev = put(dir / "hall.wav", response(48000, 5 * 48000));
  EXPECT_EQ(call("fx_get_reverb_ir_info").text, "null");
  const Answer loaded = call("fx_load_reverb_ir", {{"path", rev.string()}});
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.json(), "hall.wav (144000 samples, 3000ms)");
  EXPECT_EQ(call("fx_get_reverb_ir_info").json(), (nlohmann::json{144000, 48000.0}));
  // Naming the running type again keeps the response, as a preset does after
  // loading its responses.
  ASSERT_TRUE(call("fx_set_param", {{"module", "reverb"}, {"param", "type_ir"}, {"value", 1}}).ok);
  EXPECT_EQ(call("fx_get_reverb_ir_info").json(), (nlohmann::json{144000, 48000.0}));
  {
    auto held = shared().lock();
    EXPECT_EQ(call("fx_get_reverb_ir_info").text, "null");
  }
  EXPECT_EQ(call("fx_unload_reverb_ir").text, "null");
  EXPECT_EQ(call("fx_get_reverb_ir_info").text, "null");

  // Under the algorithmic type a load still answers its label, but info stays null.
  ASSERT_TRUE(call("fx_set_param", {{"module", "reverb"}, {"param", "type_algo"}, {"value", 1}}).ok);
  EXPECT_EQ(call("fx_load_reverb_ir", {{"path", rev.string()}}).json(), "hall.wav (144000 samples, 3000ms)");
  EXPECT_EQ(call("fx_get_reverb_ir_info").text, "null");
}

// Loads fail on 600 noise bytes, a WAV cut to 30 bytes and an absent file, with error text. Both
// responses keep their earlier 1000 frames.
TEST_F(FxAssetCommands, FilesThatDoNotDecodeLeaveTheHostAlone) {
  const auto good = put(dir / "good.wav", response(48000, 1000));
  ASSERT_TRUE(call("fx_load_ir", {{"path", good.string()}}).ok);
  ASSERT_TRUE(call("fx_load_reverb_ir", {{"path", good.string()}}).ok);
  test::Bytes garbage(600, 0x5A);
  test::Bytes truncated = response(48000, 1000);
  truncated.resize(30);
  const std::vector<std::filesystem::path> bad{put(dir / "noise.wav", garbage), put(dir / "short.wav", truncated),
                                               dir / "missing.wav"};
  for (const auto& path : bad) {
    for (const char* command : {"fx_load_ir", "fx_load_reverb_ir"}) {
      const Answer a = call(command, {{"path", path.string()}});
      EXPECT_FALSE(a.ok) << command << " " << path;
      EXPECT_FALSE(a.text.empty());
    }
  }
  EXPECT_EQ(cabinet_len(), 1000u);
  EXPECT_EQ(call("fx_get_reverb_ir_info").json(), (nlohmann::json{1000, 48000.0}));
}

// No room.wav exists on disk; the path resolves to the member of that name in the folder's pack
// file.
TEST_F(FxAssetCommands, PackMemberLoadsLikeAFile) {
  const auto folder = dir / "Cabs";
  std::filesystem::create_directories(folder);
  const test::Bytes wav = response(48000, 500);
  write_file(folder / "Cabs.quiravo", pack_of({{"room.wav", std::string(wav.begin(), wav.end())}}));
  const Answer a = call("fx_load_ir", {{"path", (folder / "room.wav").string()}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json(), "room.wav (500 samples)");
}

// With no shipped folder the default is null. Abbey is picked over Zoo until OldHall_Long.WAV is
// present. In cab, a.WAV beats b.wav while ".wav" and "c.txt" are passed over; Crunch.namb beats
// Lead.nam.
TEST_F(FxAssetCommands, ShippedFilesByDefaultByNameAndByWalking) {
  EXPECT_EQ(call("fx_default_reverb_ir_path").text, "null");
  const test::Bytes wav = response(48000, 64);
  const auto rev = resources / "audio/IR/rev";
  put(rev / "Abbey.wav", wav);
  put(rev / "Zoo.wav", wav);
  EXPECT_EQ(call("fx_default_reverb_ir_path").json(), (rev / "Abbey.wav").string());
  put(rev / "OldHall_Long.WAV", wav);
  EXPECT_EQ(call("fx_default_reverb_ir_path").json(), (rev / "OldHall_Long.WAV").string());

  const auto cab = resources / "audio/IR/cab";
  put(cab / "b.wav", wav);
  put(cab / "a.WAV", wav);
  put(cab / ".wav", wav);
  put(cab / "c.txt", wav);
  EXPECT_EQ(call("fx_default_cab_ir_path").json(), (cab / "a.WAV").string());
  const auto amps = resources / "amps";
  put(amps / "Crunch.namb", wav);
  put(amps / "Lead.nam", wav);
  EXPECT_EQ(call("fx_default_nam_path").json(), (amps / "Crunch.namb").string());

  // Names match without regard to case, but the kind does not: "NAM" answers null. "c" names only
  // a .txt file, which is not a response.
  EXPECT_EQ(call("fx_resolve_asset", {{"kind", "nam"}, {"name", "lead"}}).json(), (amps / "Lead.nam").string());
  EXPECT_EQ(call("fx_resolve_asset", {{"kind", "rev"}, {"name", "ZOO"}}).json(), (rev / "Zoo.wav").string());
  EXPECT_EQ(call("fx_resolve_asset", {{"kind", "NAM"}, {"name", "Lead"}}).text, "null");
  EXPECT_EQ(call("fx_resolve_asset", {{"kind", "cab"}, {"name", "c"}}).text, "null");

  const auto walk = [&](const std::filesystem::path& current, int delta) {
    return call("fx_adjacent_path", {{"current", current.string()}, {"extensions", {"wav"}}, {"delta", delta}});
  };
  // Extensions match without regard to case and the walk wraps: cab lists a.WAV and b.wav, so both
  // -1 and +1 from a.WAV give b.wav. rev lists Abbey, OldHall_Long, Zoo, so +4 from Abbey gives
  // index 4 % 3 = 1.
  EXPECT_EQ(walk(cab / "a.WAV", -1).json(), (cab / "b.wav").string());
  EXPECT_EQ(walk(cab / "a.WAV", 1).json(), (cab / "b.wav").string());
  EXPECT_EQ(walk(rev / "Abbey.wav", -1).json(), (rev / "Zoo.wav").string());
  EXPECT_EQ(walk(rev / "Abbey.wav", 4).json(), (rev / "OldHall_Long.WAV").string());
  // A name not in the folder steps from where it would sort, between Abbey and OldHall_Long.
  EXPECT_EQ(walk(rev / "elsewhere.wav", 1).json(), (rev / "OldHall_Long.WAV").string());
  // No .wav in the amps folder, and an absent folder, both answer null.
  EXPECT_EQ(walk(amps / "Lead.nam", 1).text, "null");
  EXPECT_EQ(walk(dir / "no-folder" / "x.wav", 1).text, "null");
}

}  // namespace
}  // namespace quiravo::testing
