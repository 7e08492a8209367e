// The NCW reader over files built byte by byte: bit unpacking, delta, plain and
// constant groups, mid/side, float and integer scaling, every header and block
// error text, wide groups that must stay defined, and the file-level wrapping.
#include "file_access/ncw.h"

#include "support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace quiravo::file_access::ncw {
namespace {

using test::Bytes;
using test::put_le;

// The test expects the sign of bits to choose the coding: positive is delta from base, negative is
// plain values, and zero repeats base. magic can be changed to corrupt a group.
struct GroupSpec {
  std::int32_t base = 0;
  std::int16_t bits = 0;
  std::uint8_t flags = 0;
  std::vector<std::int64_t> values;  // packed at abs(bits) bits each, 512 slots
  std::uint32_t magic = kGroupMagic;
};

// Packs values least significant bit first into 64 * width bytes.
Bytes pack(const std::vector<std::int64_t>& values, unsigned width) {
  // A group always holds 512 slots, so 512 * width bits fill exactly 64 * width bytes. The buffer
  // starts zeroed, so only set bits are written.
  Bytes out(64 * width, 0);
  std::uint64_t bit = 0;
  for (std::size_t k = 0; k < 512; ++k) {
    // Slots past the supplied values are packed as zero.
    const std::int64_t v = k < values.size() ? values[k] : 0;
    for (unsigned b = 0; b < width; ++b, ++bit) {
      // Bits beyond 63 copy the sign, so wide fields hold v sign-extended in two's complement.
      const bool set = b < 64 ? ((static_cast<std::uint64_t>(v) >> b) & 1) : v < 0;
      if (set) out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

void put_group(Bytes& out, const GroupSpec& g) {
  // The 16-byte group header is the magic, the base, bits as a 16-bit two's complement value,
  // flags in two bytes, and four zero bytes, in that order.
  put_le(out, g.magic, 4);
  put_le(out, static_cast<std::uint32_t>(g.base), 4);
  put_le(out, static_cast<std::uint16_t>(g.bits), 2);
  put_le(out, g.flags, 2);
  put_le(out, 0, 4);
  // The packed body width is the magnitude of bits, so plain and delta groups of equal width take
  // the same bytes.
  const unsigned width = static_cast<unsigned>(g.bits < 0 ? -g.bits : g.bits);
  const Bytes packed = pack(g.values, width);
  out.insert(out.end(), packed.begin(), packed.end());
}

// The defaults are mono, 16-bit, 44100 Hz and 512 frames with no blocks, and extra_table_entries
// is zero.
struct FileSpec {
  std::uint64_t magic = kFileMagicA;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint32_t rate = 44100;
  std::uint32_t frames = 512;
  std::vector<std::vector<GroupSpec>> blocks;  // per block, one group per channel
  int extra_table_entries = 0;                 // to break the block count
};

Bytes build(const FileSpec& f) {
  Bytes data;
  std::vector<std::uint32_t> offsets;
  for (const auto& block : f.blocks) {
    // Offsets are recorded before each block is written, so they count from the start of the data
    // area and the first is 0.
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    for (const auto& g : block) put_group(data, g);
  }
  offsets.push_back(static_cast<std::uint32_t>(data.size()));  // the unread last entry
  // A positive count appends zero entries and a negative count pops entries from the end. The
  // table then implies a block count other than the one the frames need.
  for (int i = 0; i < f.extra_table_entries; ++i) offsets.push_back(0);
  for (int i = 0; i > f.extra_table_entries; --i) offsets.pop_back();
  Bytes out;
  // The magic is written big-endian, while every other header field is little-endian.
  test::put_be(out, f.magic, 8);
  put_le(out, f.channels, 2);
  put_le(out, f.bits, 2);
  put_le(out, f.rate, 4);
  put_le(out, f.frames, 4);
  const std::uint32_t table = kHeaderSize;
  put_le(out, table, 4);
  // Data starts right after the table, so each extra entry shifts the data by four bytes.
  put_le(out, table + 4 * offsets.size(), 4);
  // The header is zero-padded to kHeaderSize, and the offset table follows it.
  out.resize(kHeaderSize, 0);
  for (const auto o : offsets) put_le(out, o, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

GroupSpec plain(std::vector<std::int64_t> values, std::int16_t width, std::uint8_t flags = 0) {
  // Negating the width selects plain coding, and the base of 0 is unused by that coding.
  return GroupSpec{0, static_cast<std::int16_t>(-width), flags, std::move(values)};
}

FileSpec mono(std::vector<std::vector<GroupSpec>> blocks, std::uint32_t frames, std::uint16_t bits = 16) {
  FileSpec f;
  f.bits = bits;
  f.frames = frames;
  f.blocks = std::move(blocks);
  return f;
}

std::string decode_error(const Bytes& bytes) {
  // The result is flattened to the top-level message, or "(decoded)" on success, so error cases
  // compare as strings.
  auto r = decode_ncw(bytes);
  return r ? std::string("(decoded)") : r.error().message;
}

TEST(UnpackNcwBlock, BitOrderSignAndWidths) {
  const std::uint8_t f1[] = {0xF1};
  // With width 4, the low nibble 0x1 gives 1 and the high nibble 0xF sign-extends to -1.
  EXPECT_EQ(unpack_ncw_block(f1, 4), (std::vector<std::int64_t>{1, -1}));  // runs out after 2 values
  const std::uint8_t bytes[] = {0xFF, 0x00, 0x80};
  EXPECT_EQ(unpack_ncw_block(bytes, 8), (std::vector<std::int64_t>{-1, 0, -128}));
  // Width 12 takes 0x0FF as 255, and the next field 0x800 has its sign bit set, giving -2048.
  EXPECT_EQ(unpack_ncw_block(bytes, 12), (std::vector<std::int64_t>{255, -2048}));
  // Width 0 reads no bytes and yields 512 zeros.
  EXPECT_EQ(unpack_ncw_block(bytes, 0), std::vector<std::int64_t>(512, 0));

  const std::vector<std::int64_t> values = {5, -7, 0, 123456789, -1, (1ll << 40) + 3};
  // These widths cross the 32-bit and byte boundaries, checking that values spanning several bytes
  // reassemble.
  for (const unsigned width : {28u, 33u, 41u, 63u}) {
    const Bytes packed = pack(values, width);
    const auto out = unpack_ncw_block(packed, width);
    ASSERT_EQ(out.size(), 512u) << width;
    for (std::size_t k = 0; k < values.size(); ++k)
      if (width >= 42 || k != 5) {  // 2^40 + 3 needs 42 bits
        EXPECT_EQ(out[k], values[k]) << "width " << width << " value " << k;
      }
  }
}

TEST(UnpackNcwBlock, WideFieldsYieldTheirLowSixtyFourBits) {
  for (const unsigned width : {64u, 65u, 100u, 1000u}) {
    // At 64 bits or more only the low 64 bits are kept, so INT64_MIN survives intact and the
    // padding slot reads 0.
    const Bytes packed = pack({-5, 7, std::numeric_limits<std::int64_t>::min()}, width);
    const auto out = unpack_ncw_block(packed, width);
    ASSERT_EQ(out.size(), 512u) << width;
    EXPECT_EQ(out[0], -5);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out[3], 0);
  }
}

TEST(DecodeNcw, GroupCodings) {
  // Delta: base 100 and deltas 1, -2, 3 give 100, 101, 99, 102.
  auto delta = decode_ncw(build(mono({{GroupSpec{100, 4, 0, {1, -2, 3}}}}, 4)));
  ASSERT_TRUE(delta) << delta.error().full_text();
  // 16-bit samples are divided by 32768.
  EXPECT_EQ(delta->left, (std::vector<float>{100 / 32768.0f, 101 / 32768.0f, 99 / 32768.0f, 102 / 32768.0f}));
  EXPECT_TRUE(delta->right.empty());
  EXPECT_EQ(delta->sample_rate, 44100u);
  // The same packed values in plain coding.
  auto plain4 = decode_ncw(build(mono({{GroupSpec{100, -4, 0, {1, -2, 3}}}}, 3)));
  ASSERT_TRUE(plain4);
  EXPECT_EQ(plain4->left, (std::vector<float>{1 / 32768.0f, -2 / 32768.0f, 3 / 32768.0f}));
  // Constant.
  auto constant = decode_ncw(build(mono({{GroupSpec{-16384, 0, 0, {}}}}, 512)));
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->left, std::vector<float>(512, -0.5f));
}

TEST(DecodeNcw, SampleScaling) {
  // Each depth divides by 2^(bits-1): 64/128 gives 0.5 and -128/128 gives -1. 4194304/2^23 and
  // 2^30/2^31 both give 0.5.
  auto b8 = decode_ncw(build(mono({{plain({64, -128}, 8)}}, 2, 8)));
  ASSERT_TRUE(b8);
  EXPECT_EQ(b8->left, (std::vector<float>{0.5f, -1.0f}));
  auto b24 = decode_ncw(build(mono({{plain({4194304}, 24)}}, 1, 24)));
  ASSERT_TRUE(b24);
  EXPECT_EQ(b24->left, std::vector<float>{0.5f});
  auto b32 = decode_ncw(build(mono({{plain({1ll << 30}, 32)}}, 1, 32)));
  ASSERT_TRUE(b32);
  EXPECT_EQ(b32->left, std::vector<float>{0.5f});
}

TEST(DecodeNcw, FloatFlag) {
  const auto nan_bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()));
  const auto inf_bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity()));
  // Flag 0x02 reads each 32-bit field as a float bit pattern rather than an integer.
  auto f = decode_ncw(build(mono({{plain({0x3F800000, 0xBF000000, nan_bits, inf_bits}, 32, 0x02)}}, 4, 32)));
  ASSERT_TRUE(f) << f.error().full_text();
  // Non-finite patterns become silence instead of reaching the mix.
  EXPECT_EQ(f->left, (std::vector<float>{1.0f, -0.5f, 0.0f, 0.0f}));
  // The float flag is refused on a 16-bit file rather than being ignored.
  EXPECT_EQ(decode_error(build(mono({{plain({1}, 16, 0x02)}}, 1, 16))), "NCW float flag on a 16-bit file");
}

TEST(DecodeNcw, StereoMidSideAndExtraChannels) {
  FileSpec ms;
  ms.channels = 2;
  ms.frames = 2;
  // The mid/side bit on either group applies to the whole block.
  ms.blocks = {{plain({10, 0}, 8), plain({3, -4}, 8, 0x01)}};
  auto d = decode_ncw(build(ms));
  ASSERT_TRUE(d) << d.error().full_text();
  // Left is mid plus side and right is mid minus side: 10+3=13 and 10-3=7, then 0+(-4)=-4 and
  // 0-(-4)=4.
  EXPECT_EQ(d->left, (std::vector<float>{13 / 32768.0f, -4 / 32768.0f}));
  EXPECT_EQ(d->right, (std::vector<float>{7 / 32768.0f, 4 / 32768.0f}));

  FileSpec six;
  six.channels = 6;
  six.frames = 1;
  six.blocks.resize(1);
  // Channel c holds c*1000+1, so the output shows that only channels 0 and 1 reach left and right.
  for (int c = 0; c < 6; ++c) six.blocks[0].push_back(plain({c * 1000 + 1}, 16));
  auto s = decode_ncw(build(six));
  ASSERT_TRUE(s) << s.error().full_text();
  EXPECT_EQ(s->left, std::vector<float>{1 / 32768.0f});
  EXPECT_EQ(s->right, std::vector<float>{1001 / 32768.0f});
  // The mid/side bit means nothing for more than two channels.
  six.blocks[0][0].flags = 0x01;
  EXPECT_EQ(decode_ncw(build(six))->left, std::vector<float>{1 / 32768.0f});
  // Seven channels are refused even though a group exists for each.
  six.channels = 7;
  six.blocks[0].push_back(plain({0}, 16));
  EXPECT_EQ(decode_error(build(six)), "unsupported NCW channel count: 7");
}

TEST(DecodeNcw, FrameCountAcrossBlocks) {
  std::vector<std::int64_t> ramp(512);
  for (int i = 0; i < 512; ++i) ramp[static_cast<std::size_t>(i)] = i;
  // 1000 frames need two 512-frame blocks. The second block is cut after 488 samples, so frame 512
  // is ramp[0] and frame 999 is ramp[487].
  auto d = decode_ncw(build(mono({{plain(ramp, 16)}, {plain(ramp, 16)}}, 1000)));
  ASSERT_TRUE(d) << d.error().full_text();
  ASSERT_EQ(d->left.size(), 1000u);
  EXPECT_EQ(d->left[511], 511 / 32768.0f);
  EXPECT_EQ(d->left[512], 0.0f);
  EXPECT_EQ(d->left[999], 487 / 32768.0f);

  auto fewer = mono({{plain(ramp, 16)}, {plain(ramp, 16)}}, 1000);
  // Removing an entry leaves two, which describes one block, and adding one gives four, which
  // describes three. Both disagree with the two blocks that 1000 frames need.
  fewer.extra_table_entries = -1;
  EXPECT_EQ(decode_error(build(fewer)), "NCW block table describes 1 blocks but the header declares 1000 samples");
  auto more = mono({{plain(ramp, 16)}, {plain(ramp, 16)}}, 1000);
  more.extra_table_entries = 1;
  EXPECT_EQ(decode_error(build(more)), "NCW block table describes 3 blocks but the header declares 1000 samples");
}

TEST(DecodeNcw, WideGroupsConsumeTheirBytes) {
  // A 70-bit plain group in channel 0 must leave channel 1's group readable, and
  // a 100-bit delta group must wrap instead of overflowing.
  FileSpec f;
  f.channels = 2;
  f.frames = 3;
  // The 70-bit group spans 64*70 bytes. In the 100-bit delta group, base 5 plus INT64_MAX wraps to
  // INT64_MIN+4, and the next delta adds 1.
  f.blocks = {{plain({-1, 2, -3}, 70), GroupSpec{5, 100, 0, {std::numeric_limits<std::int64_t>::max(), 1}}}};
  auto d = decode_ncw(build(f));
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_EQ(d->left, (std::vector<float>{-1 / 32768.0f, 2 / 32768.0f, -3 / 32768.0f}));
  // The expected values are computed in double and then narrowed, matching a float result of the
  // wrapped integer.
  const double wrapped = static_cast<double>(std::numeric_limits<std::int64_t>::min() + 4) / 32768.0;
  EXPECT_EQ(d->right, (std::vector<float>{5 / 32768.0f, static_cast<float>(wrapped), static_cast<float>(wrapped + 1 / 32768.0)}));
}

TEST(DecodeNcw, HeaderErrors) {
  const Bytes good = build(mono({{plain({1}, 16)}}, 1));
  // The lambda overwrites size bytes little-endian at byte at. The header fields tested below sit
  // at 8 (channels), 10 (bits), 12 (rate), 16 (frames), 20 (table offset) and 24 (data offset).
  auto with = [&](std::size_t at, std::uint64_t value, int size) {
    Bytes b = good;
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  Bytes encrypted = good;
  const std::uint8_t head[8] = {0x2F, 0x5C, 0x20, 0x72, 0x00, 0x01, 0xAB, 0xCD};
  // A magic that matches neither accepted value is reported in hexadecimal with the refusal text.
  std::copy(std::begin(head), std::end(head), encrypted.begin());
  // The data offset is pointed one byte past the end of the file.
  const Bytes data_beyond = with(24, good.size() + 1, 4);
  const struct {
    Bytes bytes;
    std::string message;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 119), "file is too small to be an NCW file (119 bytes)"},
      {encrypted,
       "not a loose NCW file (magic 0x2F5C20720001ABCD); encrypted Native Instruments containers are not supported "
       "and never will be"},
      {with(8, 0, 2), "unsupported NCW channel count: 0"},
      {with(10, 12, 2), "unsupported NCW bits per sample: 12"},
      {with(12, 0, 4), "NCW header declares a zero sample rate"},
      {with(16, 0, 4), "NCW header declares zero samples"},
      {with(16, 16000001, 4), "NCW file is too long: 16000001 frames (cap 16000000)"},
      {with(20, 119, 4), "truncated or inconsistent NCW block table (offsets 119/128)"},
      {data_beyond, "truncated or inconsistent NCW block table (offsets 120/" + std::to_string(good.size() + 1) + ")"},
      {with(24, 127, 4), "truncated or inconsistent NCW block table (offsets 120/127)"},
      {with(16, 513, 4), "NCW block table describes 1 blocks but the header declares 513 samples"},
  };
  // 119 bytes is one short of the minimum, and the frame cap is 16000000. The three table-layout
  // errors report the table and data offsets. 513 frames need two blocks but the table describes
  // one.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.message);
  // The second magic is accepted too.
  Bytes magic_b = good;
  magic_b[4] = 0x31;
  EXPECT_TRUE(decode_ncw(magic_b));
}

TEST(DecodeNcw, BlockErrors) {
  const Bytes good = build(mono({{plain({1, 2}, 16)}}, 2));
  // The data starts after the header and two table entries, which is where the only group's magic
  // begins.
  const std::size_t data = kHeaderSize + 8;  // one entry plus the unread last one
  auto with = [&](std::size_t at, std::uint64_t value, int size) {
    Bytes b = good;
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  // The error gives both the bad magic and its absolute position in the file.
  EXPECT_EQ(decode_error(with(data, 0x12345678, 4)), "bad NCW block magic 0x12345678 at byte " + std::to_string(data));
  // The block starts where only part of a group header remains.
  EXPECT_EQ(decode_error(with(kHeaderSize, good.size() - data - 3, 4)), "truncated NCW file");
  // With eight bytes left, the magic check reads zeros from the packed body and fails before the
  // header-length check.
  EXPECT_EQ(decode_error(with(kHeaderSize, good.size() - data - 8, 4)), "bad NCW block magic 0x00000000 at byte " +
                                                                           std::to_string(good.size() - 8));
  // The headers are intact but the packed body is one byte short.
  EXPECT_EQ(decode_error(Bytes(good.begin(), good.end() - 1)), "truncated NCW sample data");
  // A huge block offset is reported as truncation rather than overflowing.
  EXPECT_EQ(decode_error(with(kHeaderSize, 0xFFFFFFFF, 4)), "truncated NCW file");
}

// Errors gain an outer message naming the path, with the decoder's or reader's error kept as the
// cause.
TEST(ReadNcwFile, WrapsErrorsWithThePath) {
  const auto dir = test::temp_folder("ncw");
  const auto path = dir / "a.ncw";
  test::write_file(path, build(mono({{plain({16384}, 16)}}, 1)));
  auto ok = read_ncw_file(path);
  ASSERT_TRUE(ok) << ok.error().full_text();
  EXPECT_EQ(ok->left, std::vector<float>{0.5f});

  test::write_file(path, Bytes(50, 0));
  auto bad = read_ncw_file(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Failed to decode NCW file: " + path.string());
  ASSERT_NE(bad.error().cause, nullptr);
  EXPECT_EQ(bad.error().cause->message, "file is too small to be an NCW file (50 bytes)");

  auto missing = read_ncw_file(dir / "none.ncw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to read NCW file: " + (dir / "none.ncw").string());
  EXPECT_NE(missing.error().cause, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quiravo::file_access::ncw
