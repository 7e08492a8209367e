// Instrument packs: one ".quiravo" file holding every file of an instrument
// folder behind the magic "QUIRAVO1", a little-endian 64-bit index length and a
// JSON index of members. Packs are only read, never written.
//
// open_pack validates a pack and keeps it in a process-wide cache (revalidated
// by size and modification time on every call, at most kMaxCachedPacks packs); Pack values are immutable and
// shared across threads. The pack file is not kept open: every member read
// opens it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "file_access/byte_stream.h"
#include "common/result.h"

namespace quiravo::file_access::quiravo_pack {

inline constexpr char kPackMagic[8] = {'Q', 'U', 'I', 'R', 'A', 'V', 'O', '1'};
inline constexpr std::uint64_t kMaxIndexBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kHeaderBytes = 16;

struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct PackMember {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Pack {
  std::filesystem::path path;
  // Member path ("/"-separated, canonical) -> location; ordered by bytes.
  std::map<std::string, PackMember, std::less<>> members;
  // Every proper prefix of a member path: the pack's folders.
  std::set<std::string, std::less<>> folders;
  std::uint64_t size = 0;
  FileTime modified;

  const PackMember* find_member(std::string_view member_path) const;
  bool is_folder(std::string_view member_path) const;
};

using PackPtr = std::shared_ptr<const Pack>;

// True for a member path that is safe to use below a folder: not empty, no
// backslash, no control character, no leading or trailing "/", and no empty,
// "." or ".." component.
bool is_canonical_member_path(std::string_view member_path);

// The most packs the cache holds; beyond it, the pack unused longest goes.
inline constexpr std::size_t kMaxCachedPacks = 1024;

// Any thread. Serves the cached pack while the file's size and modification
// time are unchanged; otherwise reads, validates and caches it. A failure is
// never cached and leaves an older entry in place.
Result<PackPtr> open_pack(const std::filesystem::path& path);

namespace testing {
// Tests only: how many packs the cache holds now.
std::size_t cached_pack_count();
}  // namespace testing

// Any thread, does I/O. The member's bytes; the member path must be canonical.
Result<std::string> read_pack_member(const Pack& pack, std::string_view member_path);

// Parses and validates an index (the bytes after the header) against a pack of
// `file_size` bytes. Exposed for the fuzz target; open_pack calls it.
Result<Pack> parse_pack_index(const std::filesystem::path& path, std::string_view index_text,
                              std::uint64_t file_size);

// A readable, seekable stream over one member, with its own file handle.
class PackMemberReader final : public vfs::ByteStream {
 public:
  static Result<std::unique_ptr<PackMemberReader>> open(const Pack& pack, const PackMember& member);
  ~PackMemberReader() override;
  PackMemberReader(const PackMemberReader&) = delete;
  PackMemberReader& operator=(const PackMemberReader&) = delete;

  Result<std::size_t> read(void* buffer, std::size_t len) override;
  Result<std::uint64_t> seek(vfs::SeekFrom whence, std::int64_t offset) override;
  std::uint64_t position() const override { return position_; }
  Result<std::uint64_t> size() override { return length_; }

 private:
  PackMemberReader(int fd, PackMember member) : fd_(fd), offset_(member.offset), length_(member.length) {}
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

}  // namespace quiravo::file_access::quiravo_pack
