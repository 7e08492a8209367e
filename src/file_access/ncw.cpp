/*
 * Decodes an NCW file held wholly in memory into at most two float channels. `read_header` checks
 * the fixed header and derives the block count from the block table. `decode_ncw` then walks the
 * table; for each block, `read_group` unpacks one group per channel through `unpack_ncw_block`. A
 * stereo block may then be turned from mid/side into left/right, and `append_group` scales each
 * group to floats. The channels are finally cut to the header's frame count.
 */
#include "file_access/ncw.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/read_file.h"

namespace quiravo::file_access::ncw {
namespace {

// Little-endian readers for header and group fields; only the file magic is read big-endian, by
// `be64`.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint64_t be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The low min(width, 64) bits of the `width`-bit field starting at `bit`.
std::uint64_t field_bits(std::span<const std::uint8_t> bytes, std::uint64_t bit, unsigned width) {
  // Bits count up from the least significant bit of byte `first`. Example: with width 12, field 1
  // starts at bit 12, so first is 1, shift is 4 and count is (4+12+7)/8 = 2 bytes. A shift of up
  // to 7 plus 64 bits spans 9 bytes, hence the 128-bit accumulator. Bytes past the span's end read
  // as zero.
  const unsigned take = std::min(width, 64u);
  const std::size_t first = static_cast<std::size_t>(bit >> 3);
  const unsigned shift = static_cast<unsigned>(bit & 7);
  const std::size_t count = (shift + take + 7) / 8;  // at most 9 bytes
  unsigned __int128 acc = 0;
  for (std::size_t i = 0; i < count && first + i < bytes.size(); ++i)
    acc |= static_cast<unsigned __int128>(bytes[first + i]) << (8 * i);
  acc >>= shift;
  std::uint64_t v = static_cast<std::uint64_t>(acc);
  if (take < 64) v &= (std::uint64_t{1} << take) - 1;
  return v;
}

std::int64_t sign_extend(std::uint64_t v, unsigned width) {
  if (width >= 64) return static_cast<std::int64_t>(v);
  // XOR then subtract gives the top bit a negative weight. Example: width 4, v 14: 14 ^ 8 = 6, and
  // 6 - 8 = -2.
  const std::uint64_t sign = std::uint64_t{1} << (width - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

struct Header {
  std::uint16_t channels;
  std::uint16_t bits;
  std::uint32_t rate;
  std::uint32_t frames;
  std::uint32_t table_offset;
  std::uint32_t data_offset;
  std::size_t blocks;
};

Result<Header> read_header(std::span<const std::uint8_t> b) {
  if (b.size() < kHeaderSize)
    return Error(fmt::format("file is too small to be an NCW file ({} bytes)", b.size()));
  const std::uint64_t magic = be64(b.data());
  if (magic != kFileMagicA && magic != kFileMagicB)
    return Error(fmt::format(
        "not a loose NCW file (magic 0x{:016X}); encrypted Native Instruments containers are not "
        "supported and never will be",
        magic));
  Header h{};
  h.channels = le16(b.data() + 8);
  h.bits = le16(b.data() + 10);
  h.rate = le32(b.data() + 12);
  h.frames = le32(b.data() + 16);
  h.table_offset = le32(b.data() + 20);
  h.data_offset = le32(b.data() + 24);
  if (h.channels < 1 || h.channels > 6)
    return Error(fmt::format("unsupported NCW channel count: {}", h.channels));
  if (h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
    return Error(fmt::format("unsupported NCW bits per sample: {}", h.bits));
  if (h.rate == 0) return Error("NCW header declares a zero sample rate");
  if (h.frames == 0) return Error("NCW header declares zero samples");
  if (h.frames > kMaxFrames)
    return Error(fmt::format("NCW file is too long: {} frames (cap {})", h.frames, kMaxFrames));
  if (h.table_offset < kHeaderSize || h.data_offset > b.size() ||
      std::uint64_t{h.table_offset} + 8 > h.data_offset)
    return Error(fmt::format("truncated or inconsistent NCW block table (offsets {}/{})",
                             h.table_offset, h.data_offset));
  // The table's last 4-byte entry starts no block, hence the -1; the check above keeps at least
  // two entries. Example: offsets 120 and 140 give 20 / 4 - 1 = 4 blocks.
  h.blocks = (h.data_offset - h.table_offset) / 4 - 1;
  // Rounds up: the table must hold exactly one block per kGroupFrames frames or part of them.
  const std::size_t wanted = (std::size_t{h.frames} + kGroupFrames - 1) / kGroupFrames;
  if (h.blocks != wanted)
    return Error(fmt::format("NCW block table describes {} blocks but the header declares {} samples",
                             h.blocks, h.frames));
  return h;
}

struct Group {
  std::array<std::int64_t, kGroupFrames> values;
  std::uint8_t flags;
};

constexpr std::uint8_t kMidSide = 0x01;
constexpr std::uint8_t kFloat = 0x02;

// Decodes the group at `pos` and moves `pos` past it.
Result<void> read_group(std::span<const std::uint8_t> b, std::uint64_t& pos, Group& g) {
  // A group is a 16-byte head (magic, 32-bit base, signed 16-bit width, flags at byte 10),
  // followed by 64 bytes of packed data per bit of width.
  if (pos + 4 > b.size()) return Error("truncated NCW file");
  const std::uint32_t magic = le32(b.data() + pos);
  if (magic != kGroupMagic)
    return Error(fmt::format("bad NCW block magic 0x{:08X} at byte {}", magic, pos));
  if (pos + 12 > b.size()) return Error("truncated NCW file");
  const auto base = static_cast<std::int32_t>(le32(b.data() + pos + 4));
  const auto bits = static_cast<std::int16_t>(le16(b.data() + pos + 8));
  g.flags = b[static_cast<std::size_t>(pos + 10)];
  // The width's sign picks the coding: 0 means every value is `base`, negative means absolute
  // values, positive means deltas.
  const unsigned width = static_cast<unsigned>(bits < 0 ? -static_cast<int>(bits) : bits);
  const std::uint64_t packed = 64ull * width;
  if (pos + 16 + packed > b.size()) return Error("truncated NCW sample data");
  const auto data = b.subspan(static_cast<std::size_t>(pos + 16), static_cast<std::size_t>(packed));
  // `pos` moves past the packed data before decoding, so the next channel's group is found right
  // after this one.
  pos += 16 + packed;

  if (bits == 0) {
    g.values.fill(base);
    return ok();
  }
  const auto unpacked = unpack_ncw_block(data, width);
  if (bits < 0) {
    std::copy(unpacked.begin(), unpacked.end(), g.values.begin());
    return ok();
  }
  // Delta coding; sums wrap rather than overflow, so hostile widths stay defined.
  std::uint64_t acc = static_cast<std::uint64_t>(static_cast<std::int64_t>(base));
  // Example: base 100 with deltas 5 and -3 gives 100, 105, 102.
  g.values[0] = static_cast<std::int64_t>(acc);
  for (std::size_t k = 1; k < kGroupFrames; ++k) {
    acc += static_cast<std::uint64_t>(unpacked[k - 1]);
    g.values[k] = static_cast<std::int64_t>(acc);
  }
  return ok();
}

// The caller reserved the channel's whole length up front.
void append_group(const Group& g, bool as_float, float divisor, std::vector<float>& out) {
  for (const std::int64_t v : g.values) {
    if (as_float) {
      // In float mode, each value's low 32 bits hold the IEEE bit pattern of the sample.
      const float f = std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
      // Non-finite patterns would poison the mix downstream.
      out.push_back(std::isfinite(f) ? f : 0.0f);
    } else {
      // Integers scale by 2^(bits-1): in a 16-bit file, 16384 becomes 0.5 and -32768 becomes -1.0.
      out.push_back(static_cast<float>(v) / divisor);
    }
  }
}

}  // namespace

std::vector<std::int64_t> unpack_ncw_block(std::span<const std::uint8_t> bytes, unsigned width) {
  // Width 0 yields a full group of zeros. Otherwise the result holds only as many values as the
  // bytes contain, at most kGroupFrames. Widths over 64 keep their low 64 bits unextended.
  if (width == 0) return std::vector<std::int64_t>(kGroupFrames, 0);
  const std::uint64_t available = static_cast<std::uint64_t>(bytes.size()) * 8 / width;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kGroupFrames, available));
  std::vector<std::int64_t> values(count);
  for (std::size_t k = 0; k < count; ++k)
    values[k] = sign_extend(field_bits(bytes, std::uint64_t{width} * k, width), width);
  return values;
}

Result<NcwAudio> decode_ncw(std::span<const std::uint8_t> b) {
  auto header = read_header(b);
  if (!header) return std::move(header).error();
  const Header& h = *header;
  const float divisor = static_cast<float>(std::uint64_t{1} << (h.bits - 1));
  // Channels past the second are decoded (their errors count) but not kept.
  const std::size_t kept = std::min<std::size_t>(h.channels, 2);
  std::array<std::vector<float>, 2> out;
  // The extra group of room covers the last block, which decodes a whole group even when the frame
  // count ends inside it.
  for (std::size_t c = 0; c < kept; ++c) out[c].reserve(std::size_t{h.frames} + kGroupFrames);
  std::vector<Group> groups(h.channels);

  for (std::size_t i = 0; i < h.blocks; ++i) {
    const std::uint64_t entry_at = std::uint64_t{h.table_offset} + 4ull * i;
    if (entry_at + 4 > b.size()) return Error("truncated NCW file");
    // Entries are offsets from the data start; a block's channel groups lie back to back from
    // there.
    std::uint64_t pos = std::uint64_t{h.data_offset} + le32(b.data() + entry_at);
    std::uint8_t flags = 0;
    for (auto& g : groups) {
      if (auto r = read_group(b, pos, g); !r) return std::move(r).error();
      // Flags are ORed over every channel, so a flag on any group applies to the whole block.
      flags |= g.flags;
    }
    if ((flags & kFloat) && h.bits != 32)
      return Error(fmt::format("NCW float flag on a {}-bit file", h.bits));
    // Mid/side applies only to two-channel files. With m 10 and s 3, left becomes 13 and right 7;
    // sums wrap like the deltas.
    if (h.channels == 2 && (flags & kMidSide)) {
      for (std::size_t k = 0; k < kGroupFrames; ++k) {
        const auto m = static_cast<std::uint64_t>(groups[0].values[k]);
        const auto s = static_cast<std::uint64_t>(groups[1].values[k]);
        groups[0].values[k] = static_cast<std::int64_t>(m + s);
        groups[1].values[k] = static_cast<std::int64_t>(m - s);
      }
    }
    for (std::size_t c = 0; c < kept; ++c) append_group(groups[c], (flags & kFloat) != 0, divisor, out[c]);
  }

  // Cutting to the header's count drops the surplus frames of the last block.
  std::size_t length = h.frames;
  for (std::size_t c = 0; c < kept; ++c) length = std::min(length, out[c].size());
  if (length == 0) return Error("NCW file decoded to no audio");
  NcwAudio audio;
  audio.sample_rate = h.rate;
  out[0].resize(length);
  audio.left = std::move(out[0]);
  if (kept == 2) {
    out[1].resize(length);
    audio.right = std::move(out[1]);
  }
  return audio;
}

// Reads the whole file into memory first; both read and decode failures are wrapped with the path.
Result<NcwAudio> read_ncw_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return Error("Failed to read NCW file: " + path.string(), std::move(bytes).error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto audio = decode_ncw(std::span<const std::uint8_t>(data, bytes->size()));
  if (!audio) return Error("Failed to decode NCW file: " + path.string(), std::move(audio).error());
  return audio;
}

}  // namespace quiravo::file_access::ncw
