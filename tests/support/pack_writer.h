// Test fixtures for instrument packs: a pack written byte by byte (magic,
// little-endian index length, JSON index, member data). The scratch helpers
// (temporary folder, file writes, recording logger) come with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace quiravo::testing {

inline std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Raw pack bytes: "QUIRAVO1", the index length, the index text, then `tail`.
inline std::string raw_pack(std::string_view index, std::string_view tail = {}, std::string_view magic = "QUIRAVO1") {
  std::string out(magic);
  out += le64(index.size());
  out += index;
  out += tail;
  return out;
}

// A well-formed pack of named members; offsets are computed after the index.
inline std::string pack_of(const std::vector<std::pair<std::string, std::string>>& members) {
  // The index's own length depends on the offsets, so settle it by iterating.
  std::size_t index_len = 0;
  for (;;) {
    std::string index = R"({"v":1,"files":[)";
    std::uint64_t offset = 16 + index_len;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) index += ",";
      index += R"({"p":")" + members[i].first + R"(","o":)" + std::to_string(offset) + R"(,"l":)" +
               std::to_string(members[i].second.size()) + "}";
      offset += members[i].second.size();
    }
    index += "]}";
    if (index.size() == index_len) {
      std::string data;
      for (const auto& m : members) data += m.second;
      return raw_pack(index, data);
    }
    index_len = index.size();
  }
}

}  // namespace quiravo::testing
