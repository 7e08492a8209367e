// The amp-model runners and their builders: WaveNet presets and general forms
// and LSTMs of every kind, checked bit for bit against plain reference networks
// with unbounded histories (across history rewinds, block sizes and resets);
// weight counts and every build error text; refusals of geometries and weights
// that cannot run; and process, prewarm and reset free of allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "support/nam_fixtures.h"
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "quiravo-fx/nam-inference/src/models/lstm.h"
#include "support/alloc_counter.h"

namespace {

using namespace quiravo::fx::nam_inference;
using namespace nam_fixture;
using quiravo::Error;
using quiravo::Result;

// Silences the build line and returns nullptr on failure, so callers can stop with ASSERT_NE.
NamModelPtr build_ok(const NamModelData& d) {
  testing::internal::CaptureStderr();
  auto m = build_model(d);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.ok()) << m.error().message;
  return m.ok() ? std::move(*m) : nullptr;
}

// Also checks that a refused build writes nothing to stderr.
std::string build_error(const NamModelData& d) {
  testing::internal::CaptureStderr();
  auto m = build_model(d);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.ok());
  EXPECT_EQ(out, "") << "a failed build prints nothing";
  return m.ok() ? std::string() : m.error().message;
}

// Returns what the build printed to stderr, the line that names the model kind and its sizes.
std::string build_line(const NamModelData& d) {
  testing::internal::CaptureStderr();
  auto m = build_model(d);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.ok()) << m.error().message;
  return out;
}

// Runs the model over `input` in blocks of `block` samples.
std::vector<float> run(NamModel& m, const std::vector<float>& input, std::size_t block) {
  std::vector<float> out(input.size());
  for (std::size_t at = 0; at < input.size(); at += block) {
    // The last block may be short: 5000 samples in blocks of 64 make 78 full blocks and one block
    // of 8.
    const std::size_t n = std::min(block, input.size() - at);
    m.process(std::span<const float>(input.data() + at, n), std::span<float>(out.data() + at, n));
  }
  return out;
}

// The reference advances one sample per step call, so the model's block handling is checked
// against a per-sample run.
template <class Ref>
std::vector<float> run_ref(Ref& ref, const std::vector<float>& input) {
  std::vector<float> out;
  for (float x : input) out.push_back(ref.step(x));
  return out;
}

// Compares the bytes of the floats, so a different sign of zero or a different NaN payload counts
// as a mismatch, where == would let such results pass.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Long enough for every layer's history to rewind at least once (the last
// layer's first rewind comes after 64 x 23 + 1 advances, then every 1537).
constexpr std::size_t kLong = 5000;

// One WaveNet geometry under test, with a name for SCOPED_TRACE and one ArrayGeometry per array.
struct WaveNetCase {
  const char* name;
  std::vector<ArrayGeometry> arrays;
};

// The four presets by channel count, then general forms with kernel 1, kernel 2 and 26 layers. The
// last has 13 layers in each array, more than the 24 after which the stagger starts over (see the
// staggering test below).
std::vector<WaveNetCase> wavenet_cases() {
  return {
      {"Standard", preset_arrays(16)},
      {"Lite", preset_arrays(12)},
      {"Feather", preset_arrays(8)},
      {"Nano", preset_arrays(4)},
      {"kernel 1", wavenet_arrays(3, 2, 1, {1, 5}, {7, 1, 2})},
      {"kernel 2, head bias in array 0", wavenet_arrays(5, 3, 2, {1, 3, 9}, {2, 600}, true, true)},
      {"26 layers (stagger wraps)", wavenet_arrays(2, 2, 3, std::vector<std::uint64_t>(13, 3),
                                                   std::vector<std::uint64_t>(13, 1), false, false)},
  };
}

TEST(WaveNetModels, MatchTheReferenceAcrossRewindsBlocksAndResets) {
  // Advanced after each use, so every case gets its own weights and its own input.
  std::uint32_t seed = 1;
  for (const WaveNetCase& c : wavenet_cases()) {
    SCOPED_TRACE(c.name);
    const auto weights = seeded_weights(wavenet_weights(c.arrays), seed++);
    const auto input = seeded_signal(kLong, seed++);
    // Block sizes of one sample, a mid-size block and a block near the whole input length.
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
      SCOPED_TRACE(block);
      // Model and reference are built anew for each block size, so every pass starts from
      // construction.
      NamModelPtr model = build_ok(wavenet_data(c.arrays, weights));
      ASSERT_NE(model, nullptr);
      ReferenceWaveNet ref(c.arrays, weights);
      // Straight from construction (zero histories), then after a prewarm.
      EXPECT_TRUE(same_bits(run(*model, input, block), run_ref(ref, input)));
      model->prewarm(0);
      ref.prewarm();
      EXPECT_TRUE(same_bits(run(*model, input, block), run_ref(ref, input)));
      // A reset mid-stream settles like a new model.
      model->reset();
      ref.reset();
      EXPECT_TRUE(same_bits(run(*model, input, block), run_ref(ref, input)));
    }
  }
}

TEST(WaveNetModels, TheBaselineAndAvxBuildsOfThePresetsGiveTheSameBits) {
  for (std::uint64_t channels : {16u, 12u, 8u, 4u}) {
    SCOPED_TRACE(channels);
    const auto arrays = preset_arrays(channels);
    const auto data = wavenet_data(arrays, seeded_weights(wavenet_weights(arrays), 60 + channels));
    // The switch is set before each build, so baseline and avx are built from the same data along
    // different paths.
    set_wavenet_avx(false);
    NamModelPtr baseline = build_ok(data);
    set_wavenet_avx(true);
    NamModelPtr avx = build_ok(data);
    const auto input = seeded_signal(kLong, 8);
    // Both start from the reset state, so only the arithmetic path differs between them.
    baseline->reset();
    avx->reset();
    EXPECT_TRUE(same_bits(run(*baseline, input, 256), run(*avx, input, 256)));
  }
}

TEST(WaveNetModels, PresetAndGeneralFormAgreeOnTheSameWeights) {
  for (std::uint64_t channels : {16u, 12u, 8u, 4u}) {
    SCOPED_TRACE(channels);
    const auto arrays = preset_arrays(channels);
    const auto weights = seeded_weights(wavenet_weights(arrays), 40 + channels);
    // Without array 1's head_bias key the preset match fails; the general form
    // takes the bias as present all the same.
    const std::string general_line = build_line(wavenet_data(arrays, weights, true));
    EXPECT_TRUE(general_line.starts_with("[Dispatcher] WaveNet Dinâmico construído")) << general_line;
    NamModelPtr fixed = build_ok(wavenet_data(arrays, weights));
    NamModelPtr general = build_ok(wavenet_data(arrays, weights, true));
    const auto input = seeded_signal(kLong, 7);
    fixed->reset();
    general->reset();
    // The two models also run with different block sizes, 100 and 37, and neither divides 5000.
    EXPECT_TRUE(same_bits(run(*fixed, input, 100), run(*general, input, 37)));
  }
}

TEST(WaveNetModels, SilenceAfterPrewarmGivesOneConstantValue) {
  for (const WaveNetCase& c : wavenet_cases()) {
    SCOPED_TRACE(c.name);
    NamModelPtr m = build_ok(wavenet_data(c.arrays, seeded_weights(wavenet_weights(c.arrays), 9)));
    std::vector<float> scratch(300);
    m->process(seeded_signal(300, 3), scratch);  // some history first
    // After some history, the prewarm must settle the model so that silence then gives one value
    // for all 5000 samples, compared bit for bit.
    m->prewarm(12345);
    const auto out = run(*m, std::vector<float>(kLong, 0.0f), 512);
    for (float v : out) ASSERT_EQ(std::memcmp(&v, &out[0], sizeof v), 0);
    EXPECT_NE(out[0], 0.0f) << "the biases give a settled value that is not zero";
  }
}

TEST(WaveNetModels, EmptyBlocksAndLongOutputsTouchNothingBeyondTheInput) {
  const auto arrays = preset_arrays(4);
  const auto weights = seeded_weights(wavenet_weights(arrays), 11);
  NamModelPtr a = build_ok(wavenet_data(arrays, weights));
  NamModelPtr b = build_ok(wavenet_data(arrays, weights));
  std::vector<float> out(8, 99.0f);
  // An empty input writes nothing, even though the output span holds eight samples.
  a->process(std::span<const float>(), out);
  const std::vector<float> in{0.1f, 0.2f, 0.3f};
  // Only as many samples as the input holds are written, so out[3] keeps its 99.
  a->process(in, out);
  EXPECT_EQ(out[3], 99.0f);
  std::vector<float> out_b(3);
  b->process(in, out_b);
  // a matches the fresh model b, so the empty call left a's state unchanged.
  EXPECT_TRUE(same_bits(std::vector<float>(out.begin(), out.begin() + 3), out_b));
}

TEST(WaveNetModels, LayerHistoriesStartStaggeredAcrossBothArrays) {
  std::vector<float> w(100000, 0.01f);
  // Plenty of equal weights; only the positions and sizes of the histories are checked here.
  WeightCursor cursor{w, 0};
  // The running layer index, counted across both arrays. Starting at 10 places this array where
  // Standard's second array begins.
  std::uint64_t counter = 10;
  const std::vector<std::uint64_t> dil{1, 4};
  auto a = build_wavenet_dyn(cursor, 16, 8, 3, 1, dil, true, counter);
  ASSERT_TRUE(a.ok());
  // Each start position is the kernel span (K − 1) × dilation plus a stagger: 2 × 1 + 896 for
  // layer 10 and 2 × 4 + 832 for layer 11, which is 64 less per layer.
  EXPECT_EQ(a->buffers[0].pos, 2u + 896u);  // Standard's array 1 starts at layer 10
  EXPECT_EQ(a->buffers[1].pos, 8u + 832u);
  // The frame count is the 2-sample span of the dilation-1 layer plus 1600.
  EXPECT_EQ(a->buffers[0].frames, 2u + 1600u);
  // The counter advances by one per dilation, from 10 to 12.
  EXPECT_EQ(counter, 12u);
  counter = 24;  // the 25th layer starts like the first
  const std::vector<std::uint64_t> one{2};
  auto b = build_wavenet_dyn(cursor, 1, 2, 3, 1, one, false, counter);
  ASSERT_TRUE(b.ok());
  // Kernel 3 with dilation 2 gives a span of 4, and counter 24 gets a stagger of 1536.
  EXPECT_EQ(b->buffers[0].pos, 4u + 1536u);
}

// fixed holds what lstm_is_fixed is expected to report for this number of layers and hidden size.
struct LstmCase {
  std::uint64_t layers, hidden;
  bool fixed;
};

TEST(LstmModels, MatchTheReferenceAndResetToTheSameState) {
  // The fixed sizes, larger and odd sizes, and the edge cases of zero layers and zero hidden
  // units.
  const std::vector<LstmCase> cases{{1, 8, true},  {2, 16, true}, {1, 24, true}, {3, 8, false},
                                    {0, 8, false}, {2, 24, false}, {1, 5, false}, {2, 0, false}};
  for (const LstmCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.layers, c.hidden));
    EXPECT_EQ(lstm_is_fixed(c.layers, c.hidden), c.fixed);
    const auto weights = seeded_weights(lstm_weights(c.layers, c.hidden), 100 + c.hidden);
    const auto input = seeded_signal(3000, 5);
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
      NamModelPtr m = build_ok(lstm_data(c.layers, c.hidden, weights));
      ASSERT_NE(m, nullptr);
      ReferenceLstm ref(c.layers, c.hidden, weights);
      EXPECT_TRUE(same_bits(run(*m, input, block), run_ref(ref, input)));
      // reset on both must bring model and reference back to one state, so the second run gives
      // the same bits again.
      m->reset();
      ref.reset();
      EXPECT_TRUE(same_bits(run(*m, input, block), run_ref(ref, input)));
    }
  }
}

TEST(LstmModels, ResetForgetsTheInitialStateAndPrewarmRunsSilence) {
  auto w1 = seeded_weights(lstm_weights(1, 8), 3);
  auto w2 = w1;
  // The initial h and c sit just before the head weights.
  for (std::size_t k = 0; k < 16; ++k) w2[w2.size() - 9 - 16 + k] += 0.25f;
  NamModelPtr a = build_ok(lstm_data(1, 8, w1));
  NamModelPtr b = build_ok(lstm_data(1, 8, w2));
  const auto input = seeded_signal(500, 1);
  // The initial state comes from the weights, so the two outputs differ before any reset.
  EXPECT_FALSE(same_bits(run(*a, input, 500), run(*b, input, 500)));
  a->reset();
  b->reset();
  // After reset the stored initial state is gone and both models run bit for bit alike.
  EXPECT_TRUE(same_bits(run(*a, input, 500), run(*b, input, 500)));

  NamModelPtr c = build_ok(lstm_data(2, 12, seeded_weights(lstm_weights(2, 12), 4)));
  NamModelPtr d = build_ok(lstm_data(2, 12, seeded_weights(lstm_weights(2, 12), 4)));
  // c and d were built alike, so after prewarm(0) c must still match d bit for bit.
  c->prewarm(0);
  EXPECT_TRUE(same_bits(run(*c, input, 64), run(*d, input, 64)));
  c->prewarm(1000);
  // Both have already run the same input once, so c after prewarm(1000) must equal d after
  // processing 1000 zeros.
  run(*d, std::vector<float>(1000, 0.0f), 1000);
  EXPECT_TRUE(same_bits(run(*c, input, 64), run(*d, input, 64)));
}

TEST(LstmModels, ZeroLayersIsTheHeadAlone) {
  // With no layers, 1 × 0.5 + 0.25 gives 0.75 and −2 × 0.5 + 0.25 gives −0.75; the seven 9s do not
  // change these outputs.
  NamModelPtr m = build_ok(lstm_data(0, 8, {0.5f, 9, 9, 9, 9, 9, 9, 9, 0.25f}));
  std::vector<float> out(2);
  m->process(std::vector<float>{1.0f, -2.0f}, out);
  EXPECT_EQ(out, (std::vector<float>{0.75f, -0.75f}));
  // With hidden size 0 the single weight acts as a bias, so every output is −0.5.
  NamModelPtr bias_only = build_ok(lstm_data(0, 0, {-0.5f}));
  bias_only->process(std::vector<float>{1.0f, 3.0f}, out);
  EXPECT_EQ(out, (std::vector<float>{-0.5f, -0.5f}));
}

TEST(ModelBuild, WeightCountsOfEveryFixedGeometry) {
  struct Count {
    const char* name;
    NamModelData data;
    std::uint64_t expected;
  };
  std::vector<Count> counts;
  // The weight counts of the four presets, by channel count.
  for (auto [ch, n] : {std::pair{16u, 13802u}, {12u, 6554u}, {8u, 3026u}, {4u, 842u}}) {
    counts.push_back({"wavenet", wavenet_data(preset_arrays(ch), {}), n});
  }
  // The LSTM counts for each pair of layers and hidden size; for example 1 × 8 needs 345 weights.
  for (auto [l, h, n] : {std::tuple{1u, 8u, 345u}, {1u, 12u, 709u}, {1u, 16u, 1201u}, {1u, 24u, 2569u},
                         {2u, 8u, 905u}, {2u, 12u, 1933u}, {2u, 16u, 3345u}, {3u, 8u, 1465u}}) {
    counts.push_back({"lstm", lstm_data(l, h, {}), n});
  }
  for (Count& c : counts) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.expected));
    // Exactly the expected count must build.
    c.data.weights = seeded_weights(c.expected, 1);
    EXPECT_NE(build_ok(c.data), nullptr);
    // With one weight short, the shortage names one weight needed at the last position.
    c.data.weights.pop_back();
    EXPECT_EQ(build_error(c.data), fmt::format("Pesos insuficientes: necessários 1 a partir da posição {}, disponíveis {}",
                                               c.expected - 1, c.expected - 1));
    // With one weight extra, the build refuses and names the consumed and total counts.
    c.data.weights.resize(c.expected + 1, 0.0f);
    EXPECT_EQ(build_error(c.data),
              fmt::format("Modelo com pesos inconsistentes: consumidos {}, total {}", c.expected, c.expected + 1));
  }
}

TEST(ModelBuild, BuildLinesNameTheKindAndSizes) {
  const auto arrays = preset_arrays(16);
  auto w = seeded_weights(13802, 2);
  // The last weight is read as head_scale and printed with six decimals.
  w.back() = 0.0125f;
  EXPECT_EQ(build_line(wavenet_data(arrays, w)),
            "[Dispatcher] WaveNet Standard construído — CH=16, K=3, HEAD=8, head_scale=0.012500, pesos=13802\n");
  const auto odd = wavenet_arrays(3, 2, 2, {1, 2}, {4});
  EXPECT_EQ(build_line(wavenet_data(odd, seeded_weights(wavenet_weights(odd), 3))),
            fmt::format("[Dispatcher] WaveNet Dinâmico construído — CH=3, K=2, HEAD=2, PESOS={}\n", wavenet_weights(odd)));
  EXPECT_EQ(build_line(lstm_data(1, 8, seeded_weights(345, 1))), "[Dispatcher] LSTM 1×8 construído — pesos=345\n");
  EXPECT_EQ(build_line(lstm_data(2, 12, seeded_weights(1933, 1))), "[Dispatcher] LSTM 2×12 construído — pesos=1933\n");
  // Three layers of 8 are not a fixed geometry, so the line names the dynamic LSTM path.
  EXPECT_EQ(build_line(lstm_data(3, 8, seeded_weights(1465, 1))),
            "[Dispatcher] LSTM Dinâmico 3×8 construído — pesos=1465\n");
}

TEST(ModelBuild, ErrorTexts) {
  auto no_channels = wavenet_data(wavenet_arrays(3, 2, 3, {1}, {1}), {});
  no_channels.config.layers[0].channels.reset();
  auto no_head = wavenet_data(wavenet_arrays(3, 2, 3, {1}, {1}), {});
  no_head.config.layers[0].head_size.reset();
  auto no_d0 = wavenet_data(wavenet_arrays(3, 2, 3, {1}, {1}), {});
  no_d0.config.layers[0].dilations.reset();
  auto no_d1 = wavenet_data(wavenet_arrays(3, 2, 3, {1}, {1}), {});
  no_d1.config.layers[1].dilations.reset();
  auto three = wavenet_data(wavenet_arrays(3, 2, 3, {1}, {1}), {});
  three.config.layers.push_back(three.config.layers[0]);
  auto lstm_null = lstm_data(1, 8, {});
  lstm_null.config.hidden_size.reset();
  auto lower = lstm_data(1, 8, {});
  lower.architecture = "lstm";
  auto empty = lstm_data(1, 8, {});
  empty.architecture = "";
  empty.config.num_layers.reset();
  auto kernel2_feather = wavenet_data(preset_arrays(8), {});
  kernel2_feather.config.layers[0].kernel_size = 2;  // read as Feather all the same
  // Weights sized for a kernel-2 pair of arrays, 2370 of them, fall short of Feather's 3026. The
  // build, still reading Feather's geometry, runs out at position 2336.
  kernel2_feather.weights = seeded_weights(wavenet_weights(wavenet_arrays(8, 4, 2, kD7, kD13)), 1);
  // The third row shows the 1 × 8 build asking for 9 weights at position 18 when only 20 are
  // given, while the 3 × 8 build asks for 288 first.
  const std::vector<std::pair<NamModelData, std::string>> table{
      {lstm_data(1, 8, seeded_weights(344, 1)), "Pesos insuficientes: necessários 1 a partir da posição 344, disponíveis 344"},
      {lstm_data(1, 8, seeded_weights(346, 1)), "Modelo com pesos inconsistentes: consumidos 345, total 346"},
      {lstm_data(1, 8, seeded_weights(20, 1)), "Pesos insuficientes: necessários 9 a partir da posição 18, disponíveis 20"},
      {lstm_data(3, 8, seeded_weights(100, 1)), "Pesos insuficientes: necessários 288 a partir da posição 0, disponíveis 100"},
      {wavenet_data(preset_arrays(8), {}), "Pesos insuficientes: necessários 8 a partir da posição 0, disponíveis 0"},
      {kernel2_feather, "Pesos insuficientes: necessários 48 a partir da posição 2336, disponíveis 2370"},
      {lstm_null, "Geometria LSTM não detectável (verifique num_layers e hidden_size)"},
      {lower, "Arquitetura não suportada: 'lstm'"},
      {empty, "Arquitetura não suportada: ''"},
      {no_channels, "Layer 0: sem channels"},
      {no_head, "Layer 0: sem head_size"},
      {no_d0, "Layer 0: sem dilations"},
      {no_d1, "Layer 1: sem dilations"},
      {three, "WaveNet dinâmico exige 2 arrays"},
  };
  for (const auto& [data, text] : table) EXPECT_EQ(build_error(data), text);
}

TEST(ModelBuild, ShortOfAMixerBiasNamesTheBiasTake) {
  const auto arrays = wavenet_arrays(3, 2, 3, {1}, {1});
  // Entry 3, conv 27, conv bias 3, condition 3, mixer 9: the mixer bias is next.
  const auto d = wavenet_data(arrays, seeded_weights(3 + 27 + 3 + 3 + 9 + 1, 1));
  // 3 + 27 + 3 + 3 + 9 = 45 weights are consumed and one remains, but the mixer bias needs 3.
  EXPECT_EQ(build_error(d), "Pesos insuficientes: necessários 3 a partir da posição 45, disponíveis 46");
}

TEST(ModelBuild, RefusesWhatCannotRunBeforeAllocating) {
  // Builds a valid two-array model whose second array has one dilation-1 layer, so each row below
  // breaks only one thing.
  auto base = [](std::uint64_t C, std::uint64_t H, std::uint64_t K, std::vector<std::uint64_t> d0) {
    const auto arrays = wavenet_arrays(C, H, K, std::move(d0), {1});
    return wavenet_data(arrays, seeded_weights(wavenet_weights(arrays), 5));
  };
  auto zero_channels = base(1, 1, 3, {1});
  zero_channels.config.layers[0].channels = 0;
  auto zero_head = base(1, 1, 3, {1});
  zero_head.config.layers[0].head_size = 0;
  auto zero_kernel = base(1, 1, 3, {1});
  zero_kernel.config.layers[0].kernel_size = 0;
  auto no_layers = base(1, 1, 3, {1});
  no_layers.config.layers[1].dilations->clear();
  auto nan = lstm_data(1, 8, seeded_weights(345, 1));
  nan.weights[17] = std::numeric_limits<float>::quiet_NaN();
  auto inf = base(2, 2, 3, {1});
  inf.weights.back() = std::numeric_limits<float>::infinity();
  const std::string too_much_work =
      fmt::format("Modelo grande demais: mais de {} operações por amostra", max_work_per_sample());
  // Each row must be refused before the model's buffers are made. A dilation of 2^40 asks for far
  // more than the 1048576-sample limit. With 2^63 the span 2 × 2^63 would wrap to 0 in 64 bits,
  // and the build still refuses it. Two hundred layers of dilation 2^20 each stay within the
  // per-layer limit but together exceed 268435456 bytes.
  const std::vector<std::pair<NamModelData, std::string>> table{
      {zero_channels, "Layer 0: channels igual a 0"},
      {zero_head, "Layer 0: head_size igual a 0"},
      {zero_kernel, "Layer 0: kernel_size igual a 0"},
      {no_layers, "Layer 1: dilations vazio"},
      {nan, "Peso não finito na posição 17"},
      {inf, fmt::format("Peso não finito na posição {}", inf.weights.size() - 1)},
      {base(1, 1, 3, {std::uint64_t{1} << 40}),
       "Layer 0: dilatação 1099511627776 grande demais para kernel_size 3 (histórico máximo de 1048576 amostras)"},
      {base(1, 1, 3, {std::uint64_t{1} << 63}),
       "Layer 0: dilatação 9223372036854775808 grande demais para kernel_size 3 (histórico máximo de 1048576 amostras)"},
      {base(64, 8, 3, std::vector<std::uint64_t>(40, 1)), too_much_work},
      {base(1, 1, 2, std::vector<std::uint64_t>(200, 1u << 20)), "Modelo grande demais: históricos de mais de 268435456 bytes"},
      {lstm_data(10000, 0, {0.0f}), too_much_work},
  };
  for (const auto& [data, text] : table) {
    // Starts as an error so the variable exists before the counting scope assigns the build's
    // result.
    Result<NamModelPtr> built = Error("not run");
    std::size_t allocations = 0;
    {
      test_support::CountAllocations count;
      built = build_model(data);
      // The count is read inside the scope, so only the build's own allocations are counted.
      allocations = count.counts().allocations;
    }
    ASSERT_FALSE(built.ok()) << text;
    EXPECT_EQ(built.error().message, text);
    // Fewer than ten allocations shows that the refusal comes before the model's buffers are made.
    EXPECT_LT(allocations, 10u) << text;
  }
  // A geometry whose first take cannot even be counted.
  auto huge = lstm_data(2, std::uint64_t{1} << 62, {1.0f});
  // With hidden size 2^62 the size of the first take cannot be held in 64 bits, and the build says
  // so instead of allocating.
  EXPECT_EQ(build_error(huge), "Modelo grande demais: a geometria pede mais pesos do que um arquivo pode conter");
  // Huge layer counts are walked in one step and still get the exact shortage.
  EXPECT_EQ(build_error(lstm_data(std::uint64_t{1} << 40, 8, seeded_weights(2000, 1))),
            "Pesos insuficientes: necessários 8 a partir da posição 2000, disponíveis 2000");
}

TEST(ModelRealtime, ProcessPrewarmAndResetAllocateNothing) {
  std::vector<NamModelPtr> models;
  for (const WaveNetCase& c : wavenet_cases()) {
    models.push_back(build_ok(wavenet_data(c.arrays, seeded_weights(wavenet_weights(c.arrays), 1))));
  }
  for (auto [l, h] : {std::pair{1u, 8u}, {2u, 16u}, {3u, 8u}, {0u, 8u}}) {
    models.push_back(build_ok(lstm_data(l, h, seeded_weights(lstm_weights(l, h), 1))));
  }
  const auto input = seeded_signal(4096, 2);
  std::vector<float> out(input.size());
  // The models are built before the counter starts, so only the calls in the loop are counted.
  test_support::CountAllocations count;
  for (auto& m : models) {
    m->process(input, out);
    m->prewarm(2048);
    m->reset();
    // A short block right after reset must also run without allocating.
    m->process(std::span<const float>(input.data(), 64), std::span<float>(out.data(), 64));
  }
  EXPECT_EQ(count.counts().allocations, 0u);
  // Frees are counted as well, so no buffer may be released or replaced either.
  EXPECT_EQ(count.counts().frees, 0u);
}

}  // namespace
