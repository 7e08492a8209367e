// Fuzz target for the NCW reader. The first byte picks a mode:
//   '0'  the rest is a whole file, fed to decode_ncw as it is;
//   '1'  a valid header and block table are built around the rest, so the
//        fuzzer spends its time in the block and group decoding;
//   else the rest is packed values for unpack_ncw_block at a width from two bytes.
#include "file_access/ncw.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

namespace {

void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads the input as a recipe: header fields, then per group a signed width,
// flags, a base value and packed bytes (zero when the input runs out), and a last
// byte that may cut the file short.
class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t next32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{next()} << (8 * k);
    return v;
  }
  std::size_t left() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::vector<std::uint8_t> wrap(const std::uint8_t* data, std::size_t size) {
  Recipe r(data, size);
  const std::uint16_t channels = static_cast<std::uint16_t>(1 + r.next() % 6);
  static constexpr std::uint16_t kBits[] = {8, 16, 24, 32};
  const std::uint16_t bits = kBits[r.next() & 3];
  const std::uint32_t frames = 1 + ((std::uint32_t{r.next()} << 8 | r.next()) % 2048);
  const std::uint32_t blocks = (frames + 511) / 512;

  std::vector<std::uint8_t> groups;
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(groups.size()));
    for (std::uint16_t c = 0; c < channels; ++c) {
      const auto width = static_cast<std::int8_t>(r.next());
      put_le(groups, 0x3E9A0C16, 4);
      put_le(groups, r.next32(), 4);
      put_le(groups, static_cast<std::uint16_t>(static_cast<std::int16_t>(width)), 2);
      put_le(groups, r.next(), 2);
      put_le(groups, 0, 4);
      const std::size_t packed = 64u * static_cast<std::size_t>(width < 0 ? -width : width);
      for (std::size_t k = 0; k < packed; ++k) groups.push_back(r.next());
    }
  }
  offsets.push_back(static_cast<std::uint32_t>(groups.size()));

  std::vector<std::uint8_t> b;
  for (const std::uint8_t m : {0x01, 0xA8, 0x9E, 0xD6, 0x30, 0x01, 0x00, 0x00}) b.push_back(m);
  put_le(b, channels, 2);
  put_le(b, bits, 2);
  put_le(b, 44100, 4);
  put_le(b, frames, 4);
  put_le(b, 120, 4);
  put_le(b, 120 + 4 * offsets.size(), 4);
  b.resize(120, 0);
  for (const auto o : offsets) put_le(b, o, 4);
  b.insert(b.end(), groups.begin(), groups.end());
  const std::uint8_t cut = r.next();
  if (cut & 0x80) b.resize(b.size() - std::min<std::size_t>(b.size() - 120, cut & 0x7F));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode == '0') {
    (void)quiravo::file_access::ncw::decode_ncw({data, size});
  } else if (mode == '1') {
    const auto file = wrap(data, size);
    (void)quiravo::file_access::ncw::decode_ncw(file);
  } else if (size >= 2) {
    const unsigned width = (unsigned{data[0]} << 8 | data[1]) % 32769;
    (void)quiravo::file_access::ncw::unpack_ncw_block({data + 2, size - 2}, width);
  }
  return 0;
}
