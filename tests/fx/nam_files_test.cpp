// The amp-model files: the .nam JSON reader (UTF-8 first, strict members,
// number kinds, the array forms, the reader's error texts) and the .namb
// binary reader (header checks in order, the CRC, unaligned weights), and a
// .namb file of generated weights built into the Standard preset.
#include <gtest/gtest.h>

#include "support/nam_fixtures.h"
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "quiravo-fx/nam-inference/src/loader/namb.h"

namespace {

using namespace quiravo::fx::nam_inference;
using namespace nam_fixture;

// The smallest document that reads: an LSTM with one integer and one decimal weight. Appending "
// {}" to it gives the trailing-characters row in ErrorTexts.
constexpr std::string_view kMinimal = R"({"architecture":"LSTM","config":{"num_layers":1,"hidden_size":8},"weights":[1,2.5]})";

// Fills the config slot of an otherwise fixed WaveNet document. The prefix is 35 characters long,
// so the config value starts at column 36: with_config("3") reports column 36 and
// with_config("[]") column 37. The literal braces are doubled for fmt.
std::string with_config(std::string_view config) {
  return fmt::format(R"({{"architecture":"WaveNet","config":{},"weights":[]}})", config);
}

// Puts one layer object inside config's layers list. With the 11-character {"layers":[ prefix the
// layer starts at column 47, so the number in {"channels":16.0} ends at column 62.
std::string with_layer(std::string_view layer) { return with_config(fmt::format(R"({{"layers":[{}]}})", layer)); }

// Places the metadata value after an empty config and empty weights, where it starts at column 63.
// {"date":[1,2]} therefore closes its list at column 75.
std::string with_metadata(std::string_view metadata) {
  return fmt::format(R"({{"architecture":"WaveNet","config":{{}},"weights":[],"metadata":{}}})", metadata);
}

// On an unexpected success it returns an empty string, so the caller's comparison fails as well
// and prints the text.
std::string read_error(std::string_view text) {
  auto r = read_nam_json(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error().message;
}

TEST(NamJson, ReadsTheMembersAndTheirNumberKinds) {
  auto m = read_nam_json(kMinimal);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->architecture, "LSTM");
  EXPECT_EQ(m->config.num_layers, 1u);
  EXPECT_EQ(m->weights, (std::vector<float>{1.0f, 2.5f}));
  // Members that kMinimal leaves out stay unset rather than taking defaults.
  EXPECT_FALSE(m->version || m->sample_rate || m->metadata);

  // Unknown members are skipped at every level, even repeated ones such as the two "extra" keys
  // inside config, while known fields refuse repeats. A decimal sample_rate and an integer
  // head_scale both read into floats, and a null gated reads as unset.
  auto full = read_nam_json(
      R"( {"version":null,"extra":{"any":[1,{"x":null}]},"architecture":"WaveNet","sample_rate":48000.0,)"
      R"("config":{"layers":[{"channels":16,"dilations":[1,2],"gated":null,"head_bias":true,"other":1}],)"
      R"("head_scale":1,"extra":"x","extra":2},"weights":[1e-3,-2],"metadata":{"gain":3,"training":{"a":1},)"
      R"("date":{"year":-1,"month":null},"loudness":-20}} )");
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->sample_rate, 48000.0f);
  EXPECT_EQ(full->config.head_scale, 1.0f);
  ASSERT_EQ(full->config.layers.size(), 1u);
  EXPECT_EQ(full->config.layers[0].channels, 16u);
  EXPECT_FALSE(full->config.layers[0].gated.has_value());
  EXPECT_EQ(full->config.layers[0].dilations, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(full->metadata->date->year, -1);
  EXPECT_EQ(full->metadata->loudness, -20.0f);
  EXPECT_TRUE(full->metadata->training.has_value());

  // The config may also be a five-element array. Nulls leave their fields unset and an empty list
  // gives no layers.
  auto empty_config = read_nam_json(with_config(R"([[], null, null, null, null])"));
  ASSERT_TRUE(empty_config.ok()) << empty_config.error().message;
  EXPECT_TRUE(empty_config->config.layers.empty());
  EXPECT_FALSE(empty_config->config.num_layers.has_value());

  // The whole document may be a six-element array; hidden_size here comes from the fifth config
  // element.
  auto as_array = read_nam_json(R"(["1", "LSTM", [[], null, null, 0, 8], [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1], null, null])");
  ASSERT_TRUE(as_array.ok()) << as_array.error().message;
  EXPECT_EQ(as_array->config.hidden_size, 8u);
  EXPECT_EQ(as_array->weights, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f}));

  // Only the document's own weights are the model's: a list of that name
  // elsewhere is metadata like any other.
  auto nested = read_nam_json(
      R"({"architecture":"LSTM","metadata":{"training":{"weights":["x"]}},"config":{},"weights":[0.25,-2]})");
  ASSERT_TRUE(nested.ok()) << nested.error().message;
  EXPECT_EQ(nested->weights, (std::vector<float>{0.25f, -2.0f}));
}

// Every text carries the reader's position. UTF-8 is checked before parsing, so bad bytes report a
// zero-based byte index: in the first row the brace, the quoted "architecture", the colon, the
// opening quote and "Wave" put the bad sequence at index 21.
TEST(NamJson, ErrorTexts) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"{\"architecture\":\"Wave\xC3\x28\"}", "NAM JSON not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 21"},
      {"{\"x\":1,\xFF}", "NAM JSON not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 7"},
      {"{\"a\":\"\xE2\x82\"}", "NAM JSON not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 6"},
      {"{\"a\":1}\xF0\x9F\x98", "NAM JSON not valid UTF-8: incomplete utf-8 byte sequence from index 7"},
      {with_config(R"({"layers":null})"), "invalid type: null, expected a sequence at line 1 column 49"},
      {with_layer(R"({"channels":16.0})"), "invalid type: floating point `16.0`, expected u64 at line 1 column 62"},
      {with_config(R"({"num_layers":1.0})"), "invalid type: floating point `1.0`, expected u64 at line 1 column 52"},
      {with_config(R"({"num_layers":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {with_layer(R"({"dilations":[1],"dilations":[2]})"), "duplicate field `dilations` at line 1 column 74"},
      {with_layer(R"({"dilations":7})"), "invalid type: integer `7`, expected a sequence at line 1 column 60"},
      {with_config("[]"), "invalid length 0, expected struct NamConfig with 5 elements at line 1 column 37"},
      {with_config("3"), "invalid type: integer `3`, expected struct NamConfig at line 1 column 36"},
      {with_metadata(R"({"date":{"year":4294967296}})"),
       "invalid value: integer `4294967296`, expected i32 at line 1 column 88"},
      {with_metadata(R"({"date":[1,2]})"), "invalid length 2, expected struct NamDate with 6 elements at line 1 column 75"},
      {R"({"architecture":"LSTM"})", "missing field `config` at line 1 column 23"},
      {R"({"weights":[]})", "missing field `architecture` at line 1 column 14"},
      {R"({"architecture":"LSTM","config":{}})", "missing field `weights` at line 1 column 35"},
      {R"({"architecture":"LSTM","architecture":"LSTM"})", "duplicate field `architecture` at line 1 column 37"},
      {std::string(kMinimal) + " {}", "trailing characters at line 1 column 85"},
      {R"(["1", "LSTM"])", "invalid length 2, expected struct NamModelData with 6 elements at line 1 column 13"},
      {"7", "invalid type: integer `7`, expected struct NamModelData at line 1 column 1"},
      {R"({"architecture":"LSTM","config":{},"weights":[1,)", "EOF while parsing a value at line 1 column 48"},
      // The weights are read as the text is parsed; their errors stay the same.
      {R"({"architecture":"LSTM","config":{},"weights":[1,"x",2]})",
       "invalid type: string \"x\", expected f32 at line 1 column 51"},
      {R"({"architecture":"LSTM","config":{},"weights":[1,[2],3]})", "invalid type: sequence, expected f32 at line 1 column 48"},
      {R"(["1","LSTM",{},[0.5,true],null,null])", "invalid type: boolean `true`, expected f32 at line 1 column 24"},
      {R"({"architecture":"LSTM","config":{},"weights":[1],"weights":[2]})", "duplicate field `weights` at line 1 column 58"},
      {R"({"architecture":"LSTM","weights":["x"],"config":3})", "invalid type: string \"x\", expected f32 at line 1 column 37"},
      {R"({"architecture":"LSTM","config":3,"weights":["x"]})",
       "invalid type: integer `3`, expected struct NamConfig at line 1 column 33"},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(read_error(text), want) << text;
}

TEST(NamJson, AGeneratedModelReadsBackAndBuilds) {
  const auto arrays = preset_arrays(4);
  const auto data = wavenet_data(arrays, seeded_weights(wavenet_weights(arrays), 3));
  auto back = read_nam_json(nam_json(data));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->weights, data.weights);
  // The four-channel preset arrays still match Nano after a round trip through JSON text.
  EXPECT_EQ(match_preset(*back), WaveNetPreset::Nano);
  // A number beyond float range reads as infinite and the build refuses it.
  auto big = nam_json(lstm_data(0, 0, {1.0f}));
  // 1e39 lies above the largest float, about 3.4e38.
  big.replace(big.find("[1]"), 3, "[1e39]");
  auto parsed = read_nam_json(big);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  testing::internal::CaptureStderr();
  auto built = build_model(*parsed);
  // A refused build writes nothing to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "Peso não finito na posição 0");
}

// Takes the buffer by value, so each table row patches its own copy and the good file is left as
// it was.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> b, std::size_t at, std::vector<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

// Each row breaks one header field of an otherwise good file while every earlier field stays
// valid, so the message shows which check runs at that step: size, magic, version, weights offset,
// then CRC.
TEST(Namb, HeaderChecksInOrder) {
  // 80 header bytes plus two 4-byte weights make 88 bytes, with the weights starting at offset 80.
  const auto good = namb_bytes({1.0f, 2.0f});
  // The version is a little-endian 16-bit field at byte 4, so {2,0} reads as 2 and {0,1} as 256.
  // The offset is a 32-bit field at byte 12: 89 lies past the 88-byte file, while an offset equal
  // to the file size passes in the bare case below.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> table{
      {std::vector<std::uint8_t>(good.begin(), good.begin() + 79),
       "O arquivo fornecido é muito pequeno para conter o cabeçalho .namb"},
      {patched(good, 0, {'N', 'A', 'M', 'X'}), "Assinatura mágica inválida. O arquivo não parece ser um modelo .namb"},
      {patched(good, 4, {2, 0}), "Versão de arquivo não suportada: 2"},
      {patched(good, 4, {0, 1}), "Versão de arquivo não suportada: 256"},
      {patched(good, 12, {89, 0, 0, 0}), "Offset de pesos aponta além dos limites do arquivo."},
      {patched(good, 0x18, {0, 0, 0, 0}),
       fmt::format("Falha na verificação de integridade CRC32: esperado 0x00000000, calculado 0x{:08X}. Arquivo "
                   "possivelmente corrompido.",
                   static_cast<std::uint32_t>(crc32(0, good.data() + 80, 8)))},
  };
  for (const auto& [bytes, want] : table) {
    auto r = read_namb(bytes);
    ASSERT_FALSE(r.ok()) << want;
    EXPECT_EQ(r.error().message, want);
  }
  // Both values in eight upper-case digits, the stored one first: a CRC of
  // 0x0000BEEF comes from these four weight bytes (found by running CRC-32 backwards).
  auto beef = namb_bytes({});
  const std::uint8_t forced[4] = {0x11, 0x73, 0x06, 0x73};
  beef.insert(beef.end(), forced, forced + 4);
  // The stored CRC is little-endian at byte 0x18, so these bytes read as 0x1234ABCD.
  beef = patched(beef, 0x18, {0xCD, 0xAB, 0x34, 0x12});
  auto r = read_namb(beef);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Falha na verificação de integridade CRC32: esperado 0x1234ABCD, calculado 0x0000BEEF. Arquivo "
            "possivelmente corrompido.");
}

TEST(Namb, ReadsWeightsFromAnyOffsetAndKeepsTheFixedConfiguration) {
  const auto good = namb_bytes({1.5f, -2.0f, 3.25f});
  auto r = read_namb(good);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->weights, (std::vector<float>{1.5f, -2.0f, 3.25f}));
  EXPECT_EQ(r->architecture, "WaveNet");
  EXPECT_EQ(r->metadata->name, "Test amp");
  // The preset match succeeds with only three weights: the configuration a .namb read returns does
  // not depend on how many weights the file holds.
  EXPECT_EQ(match_preset(*r), WaveNetPreset::Standard);

  // "BMAN", an odd offset and two stray bytes at the end (covered by the CRC).
  auto odd = namb_bytes({0.25f, 0.5f}, "BMAN", 1, 83);
  odd.push_back(7);
  odd.push_back(9);
  // The CRC runs from the weights offset to the end of the file, stray bytes included. It is
  // written back little-endian at 0x18 so that the file passes the check.
  const auto crc = static_cast<std::uint32_t>(crc32(0, odd.data() + 83, static_cast<uInt>(odd.size() - 83)));
  for (int k = 0; k < 4; ++k) odd[0x18 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  auto o = read_namb(odd);
  ASSERT_TRUE(o.ok()) << o.error().message;
  // Ten bytes follow offset 83, which is not a multiple of four. Two whole floats are read, and
  // the two stray bytes are not taken as weights.
  EXPECT_EQ(o->weights, (std::vector<float>{0.25f, 0.5f}));

  // Exactly 80 bytes, offset 80, CRC 0: every header check passes, the build fails.
  auto bare = read_namb(namb_bytes({}));
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->weights.empty());
  testing::internal::CaptureStderr();
  auto built = build_model(*bare);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(built.ok());
  // The header passes with no weights; the build then fails on its first take, 16 weights at
  // position 0.
  EXPECT_EQ(built.error().message, "Pesos insuficientes: necessários 16 a partir da posição 0, disponíveis 0");
}

TEST(Namb, AStandardFileBuildsThePreset) {
  // 13802 is the Standard preset's weight count, so the build consumes exactly every weight.
  const auto weights = seeded_weights(13802, 8);
  auto r = read_namb(namb_bytes(weights));
  ASSERT_TRUE(r.ok());
  testing::internal::CaptureStderr();
  auto built = build_model(*r);
  const std::string line = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built.ok()) << built.error().message;
  // Only the start is compared, because the line goes on with head_scale and the weight count.
  EXPECT_TRUE(line.starts_with("[Dispatcher] WaveNet Standard construído — CH=16, K=3, HEAD=8")) << line;
}

}  // namespace
