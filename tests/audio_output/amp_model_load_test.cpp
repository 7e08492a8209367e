// Loading an amp model into the effects host: the format by extension, the
// reply text, factory trims, pads, the trim cache, calibration with and
// without the default cabinet, silent models, failures that leave the stage
// alone, and the crossfade from the model that was playing.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_output/amp_model_load.h"
#include "support/audio_fixtures.h"
#include "support/nam_fixtures.h"
#include "support/scratch.h"

namespace {

using namespace quiravo;
using namespace quiravo::audio_output;
namespace ni = quiravo::fx::nam_inference;

// A model whose output is `gain` times its input: an LSTM without layers.
std::string gain_model_json(float gain) { return nam_fixture::nam_json(nam_fixture::lstm_data(0, 1, {gain, 0.0f})); }

// Each test builds its own Loader, so the scratch files, the effects host and the calibration
// cache start empty and nothing carries over between tests.
struct Loader {
  quiravo::testing::TempDir dir;
  FxShared fx = FxShared::create();
  ni::CalibrationCache cache;
  std::optional<std::filesystem::path> cabinet;

  // The cabinet getter reads `cabinet` when the loader calls it, not when the context is made, so
  // a test may set or rewrite the cabinet later; the cache pointer points into this Loader, so a
  // context must not outlive it.
  AmpLoadContext context() {
    AmpLoadContext c;
    c.cabinet_file = [this] { return cabinet; };
    c.cache = &cache;
    return c;
  }
  std::string put(const std::string& name, std::string_view bytes) {
    const auto path = dir.path() / name;
    quiravo::testing::write_file(path, bytes);
    return path.string();
  }
  // Whatever load_amp_model writes to stderr is captured and dropped; the result is passed back
  // untouched.
  Result<std::string> load(const std::string& path) {
    ::testing::internal::CaptureStderr();
    auto r = load_amp_model(fx, path, context());
    ::testing::internal::GetCapturedStderr();
    return r;
  }
  // The stage keeps a linear output factor and this turns it into dB: a factor of 2 reads 6.02,
  // and a factor of exactly 1 reads exactly 0.
  float gain_db() {
    auto host = fx.lock();
    return 20.0f * std::log10(host->effects.nam.output_gain_req);
  }
  // Unlike gain_db this stays linear, so a 14 dB pad reads 10^(-14/20), about 0.1995.
  float pad() {
    auto host = fx.lock();
    return host->effects.nam.input_trim;
  }
  // The pointer is returned after the lock is released, so tests only compare it for identity and
  // never read through it.
  const ni::NamModel* model() {
    auto host = fx.lock();
    return host->effects.nam.model.get();
  }
};

TEST(AmpModelLoad, FactoryNamesTakeTheirTrimAndPadWithoutCalibrating) {
  Loader l;
  // Each entry holds a name, the expected trim in dB and the expected linear pad; every entry
  // loads the same half-gain model, so differences in trim come from the name alone.
  const std::vector<std::tuple<std::string, float, float>> table{
      {"01_Clean.nam", 8.57f, 1.0f},
      {"09_Metal_80s.nam", -9.49f, 1.0f},
      {"02_Clean_Vintage.nam", 25.96f, std::pow(10.0f, -14.0f / 20.0f)},
  };
  for (const auto& [name, trim, pad] : table) {
    SCOPED_TRACE(name);
    const std::string path = l.put(name, gain_model_json(0.5f));
    auto r = l.load(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, name);
    EXPECT_NEAR(l.gain_db(), trim, 1e-4f);
    EXPECT_FLOAT_EQ(l.pad(), pad);
    // Factory names skip calibration, so nothing is stored for their path.
    EXPECT_FALSE(l.cache.find(path).has_value());
  }
}

TEST(AmpModelLoad, CalibratesOtherNamesAndCachesTheTrim) {
  Loader l;
  const std::string clean = l.put("clean_a.nam", gain_model_json(0.5f));
  ASSERT_TRUE(l.load(clean).ok());
  // The model halves its input, and the calibrated trim of 6.02 dB, 20·log10(2), brings it back to
  // unity.
  EXPECT_NEAR(l.gain_db(), 6.02f, 0.01f);
  ASSERT_TRUE(l.cache.find(clean).has_value());
  // A second load takes the cached trim (a planted value shows it).
  l.cache.store(clean, 1.0f);
  ASSERT_TRUE(l.load(clean).ok());
  // 1 dB is the planted value, so the loader read the cache instead of calibrating again.
  EXPECT_NEAR(l.gain_db(), 1.0f, 1e-4f);

  const std::string driven = l.put("a.nam", gain_model_json(0.5f));
  ASSERT_TRUE(l.load(driven).ok());
  // The same half-gain model gets 24 dB more than clean_a.nam's 6.02, so the name alone changes
  // the calibrated trim; the pad stays at unity.
  EXPECT_NEAR(l.gain_db(), 30.02f, 0.01f);
  EXPECT_EQ(l.pad(), 1.0f);

  // The lower-case name is no factory name: calibrated, with no drive.
  const std::string lower = l.put("01_clean.nam", gain_model_json(0.25f));
  ASSERT_TRUE(l.load(lower).ok());
  // A quarter-gain model gets 12.04 dB, 20·log10(4), without the extra 24 dB that a.nam received.
  EXPECT_NEAR(l.gain_db(), 12.04f, 0.01f);
}

TEST(AmpModelLoad, TheDefaultCabinetJoinsTheCalibration) {
  Loader l;
  l.cabinet = l.dir.path() / "12inch.wav";
  // A one-sample WAV set as the default cabinet.
  test::write_file(*l.cabinet, test::wav_float(1, 48000, {1.0f}));
  ASSERT_TRUE(l.load(l.put("clean_a.nam", gain_model_json(0.5f))).ok());
  // With the cabinet, the same model calibrates 10 dB higher than the 6.02 it gets alone.
  EXPECT_NEAR(l.gain_db(), 16.02f, 0.01f);
  // A cabinet that does not decode: calibrated without one.
  test::write_file(*l.cabinet, test::Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v'});
  // A new file name, so clean_a.nam's cached trim cannot answer this load.
  ASSERT_TRUE(l.load(l.put("clean_b.nam", gain_model_json(0.5f))).ok());
  EXPECT_NEAR(l.gain_db(), 6.02f, 0.01f);
}

TEST(AmpModelLoad, ASilentModelInstallsAtUnityAndIsNotCached) {
  Loader l;
  const std::string path = l.put("quiet.nam", gain_model_json(0.0f));
  // Two rounds show that the silent result is not cached: the second load finds nothing and
  // calibrates to unity again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(l.load(path).ok());
    // Exactly 0 dB means the output factor is exactly 1, not some large trim that tries to lift
    // silence.
    EXPECT_EQ(l.gain_db(), 0.0f);
    EXPECT_FALSE(l.cache.find(path).has_value());
    EXPECT_NE(l.model(), nullptr);
  }
}

TEST(AmpModelLoad, FormatByExtensionAndFailuresLeaveTheStageAlone) {
  Loader l;
  ASSERT_TRUE(l.load(l.put("01_Clean.nam", gain_model_json(0.5f))).ok());
  // The model and gain from before the failures, compared after every failing load.
  const ni::NamModel* playing = l.model();
  const float gain = l.gain_db();
  const auto namb = nam_fixture::namb_bytes({});
  // The binary fixture bytes are reused as text, so the other extensions get the same content.
  const std::string namb_text(namb.begin(), namb.end());
  // Each path is paired with the exact error text it must produce. Suffixes match regardless of
  // case, so x.NAMB and x.Namb take the binary route, while x.namb.json, the bare .namb and noext
  // are read as JSON.
  const std::vector<std::pair<std::string, std::string>> table{
      {l.put("x.NAMB", namb_text), "Pesos insuficientes: necessários 16 a partir da posição 0, disponíveis 0"},
      {l.put("x.Namb", "tiny"), "O arquivo fornecido é muito pequeno para conter o cabeçalho .namb"},
      {l.put("x.namb.json", namb_text), "NAM JSON not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 65"},
      {l.put(".namb", "{}"), "missing field `architecture` at line 1 column 2"},
      {l.put("noext", R"({"architecture":"lstm","config":{},"weights":[]})"), "Arquitetura não suportada: 'lstm'"},
      {(l.dir.path() / "missing.nam").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& [path, want] : table) {
    auto r = l.load(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message, want) << path;
    // A failing load changes neither the installed model nor its gain.
    EXPECT_EQ(l.model(), playing);
    EXPECT_EQ(l.gain_db(), gain);
  }
}

TEST(AmpModelLoad, ReplyIsTheLastComponentAfterEitherSlash) {
  Loader l;
  // A backslash is part of the file name here: not the factory name, so calibrated.
  const std::string path = l.put("amps\\01_Clean.nam", gain_model_json(0.5f));
  auto r = l.load(path);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "01_Clean.nam");
  // 6.02 dB is the calibrated trim for a half-gain model, not 01_Clean.nam's factory 8.57.
  EXPECT_NEAR(l.gain_db(), 6.02f, 0.01f);
  EXPECT_EQ(model_file_name("/a/b/c.nam"), "c.nam");
  EXPECT_EQ(model_file_name("c.nam"), "c.nam");
  // The last component is "..", which gives an empty reply.
  EXPECT_EQ(model_file_name("/a/.."), "");
  EXPECT_TRUE(is_namb_name("m.NaMb"));
  EXPECT_FALSE(is_namb_name(".namb"));
  EXPECT_FALSE(is_namb_name("m.namb.json"));
}

TEST(AmpModelLoad, ASecondLoadFadesFromTheModelThatWasPlaying) {
  Loader l;
  ASSERT_TRUE(l.load(l.put("01_Clean.nam", gain_model_json(0.5f))).ok());
  const ni::NamModel* first = l.model();
  ASSERT_TRUE(l.load(l.put("09_Metal_80s.nam", gain_model_json(0.5f))).ok());
  const ni::NamModel* second = l.model();
  {
    auto host = l.fx.lock();
    EXPECT_EQ(host->effects.nam.old_model.get(), first);
    // The outgoing model keeps the first load's factory trim of 8.57 dB.
    EXPECT_NEAR(20.0f * std::log10(host->effects.nam.old_output_level), 8.57f, 1e-4f);
    EXPECT_EQ(host->effects.nam.fade_pos, 0u);
    EXPECT_EQ(host->effects.nam.fade_len, 4800u);
    // Putting the host to sleep lets the third load show that installing a model wakes the host
    // and clears its quiet count.
    host->idle = true;
    host->quiet_frames = 1000;
  }
  ASSERT_TRUE(l.load(l.put("03_Crunch_Vintage.nam", gain_model_json(0.5f))).ok());
  auto host = l.fx.lock();
  // The third load fades from the second model, not from the first one ever loaded.
  EXPECT_EQ(host->effects.nam.old_model.get(), second);
  EXPECT_FALSE(host->idle);
  EXPECT_EQ(host->quiet_frames, 0u);
}

}  // namespace
