/*
 * Reads ".quiravo" instrument packs. open_pack checks a file's size and modification time against
 * a process-wide cache, and on a miss reads the 16-byte header and the JSON index. It then builds
 * an immutable Pack of member locations and folder names through parse_pack_index and caches it.
 * Member bytes are read with read_pack_member, or streamed with PackMemberReader. Each of these
 * opens the pack path afresh and reads at absolute offsets with pread.
 */
#include "file_access/quiravo_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/rwlock.h"
#include "common/unique_fd.h"

namespace quiravo::file_access::vfs {

Error os_error(int err) { return Error(os_error_text(err)); }

}  // namespace quiravo::file_access::vfs

namespace quiravo::file_access::quiravo_pack {
namespace {

// Pack files are only chosen when listed as regular files, but one may be
// swapped for a pipe after that: open without blocking and refuse it.
Result<int> open_read(const std::filesystem::path& path) {
  // open_regular_file reports either a descriptor or a FileReadError; only the error's text is
  // kept.
  auto opened = open_regular_file(path);
  if (auto* failed = std::get_if<FileReadError>(&opened)) return Error(std::move(failed->text));
  return std::get<int>(opened);
}

// Reads exactly `len` bytes at `offset`; a file that ends early is an error.
Result<void> read_exact_at(int fd, char* out, std::uint64_t len, std::uint64_t offset) {
  while (len > 0) {
    // Each pread asks for at most 1 GiB, so a 3 GiB member takes at least three calls.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(len, 1u << 30));
    const ssize_t n = ::pread(fd, out, chunk, static_cast<off_t>(offset));
    if (n < 0) {
      // A read interrupted by a signal is retried with the same offset and length.
      if (errno == EINTR) continue;
      return vfs::os_error(errno);
    }
    // A zero-byte read before len reaches 0 means the file is shorter than the header or index
    // claimed.
    if (n == 0) return Error("failed to fill whole buffer");
    out += n;
    len -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return ok();
}

Error invalid(const std::filesystem::path& path, std::string_view what) {
  // `what` is appended straight after the quoted path, so callers begin it with ": " or " is".
  return Error(debug_quote(path) + std::string(what));
}

// A fixed number of packs, the one unused longest going first: a library's
// packs, opened again and again, stay; the packs a long session passes through
// (imports, installs, second locations) do not pile up. A hit only stamps its
// entry, so readers keep sharing the lock.
struct CachedPack {
  PackPtr pack;
  // The counter sits behind a pointer so a stamp can change it through a const entry. That lets a
  // cache hit run under the shared lock.
  std::unique_ptr<std::atomic<std::uint64_t>> used = std::make_unique<std::atomic<std::uint64_t>>(0);
};

struct PackCache {
  RwLock lock;
  std::map<std::filesystem::path, CachedPack> packs;
  std::atomic<std::uint64_t> clock{0};

  // Stamps start at 1 and only grow, so a larger value means more recently used.
  void stamp(const CachedPack& entry) { entry.used->store(clock.fetch_add(1) + 1, std::memory_order_relaxed); }

  // Under the write lock.
  void keep(const std::filesystem::path& path, PackPtr pack) {
    // A path already cached has its pack replaced in place, so revalidation never adds a second
    // entry.
    CachedPack& entry = packs[path];
    entry.pack = std::move(pack);
    stamp(entry);
    // The entry just stamped holds the largest stamp, so eviction never picks it. With 1025
    // entries, one other entry goes.
    if (packs.size() <= kMaxCachedPacks) return;
    auto oldest = packs.begin();
    for (auto it = packs.begin(); it != packs.end(); ++it) {
      // Strict less-than keeps the first entry in path order when stamps tie.
      if (it->second.used->load(std::memory_order_relaxed) < oldest->second.used->load(std::memory_order_relaxed)) {
        oldest = it;
      }
    }
    packs.erase(oldest);
  }
};

PackCache& pack_cache() {
  // A function-local static is built once, on first use, even with concurrent callers.
  static PackCache cache;
  return cache;
}

bool is_control(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Every byte below 0x20, plus DEL, is refused.
  if (b < 0x20 || b == 0x7F) return true;
  // C1 controls U+0080..U+009F, encoded C2 80..C2 9F.
  return b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80;
}

bool as_unsigned(const json::Value* value, std::uint64_t& out) {
  // This is false both for a missing key and for a value that is not an unsigned number.
  if (value == nullptr || !value->is_unsigned()) return false;
  out = value->as_unsigned();
  return true;
}

}  // namespace

const PackMember* Pack::find_member(std::string_view member_path) const {
  // The map's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  auto it = members.find(member_path);
  return it == members.end() ? nullptr : &it->second;
}

bool Pack::is_folder(std::string_view member_path) const { return folders.find(member_path) != folders.end(); }

bool is_canonical_member_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' || is_control(p, i)) return false;
  }
  std::size_t start = 0;
  // Using <= lets the final component, which ends at p.size(), be checked. start then becomes size
  // + 1 and the loop stops.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    // "a//b" gives an empty component and is refused. So are "a/./b" and "../x".
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<Pack> parse_pack_index(const std::filesystem::path& path, std::string_view index_text,
                              std::uint64_t file_size) {
  auto parsed = json::parse(index_text);
  if (!parsed) return invalid(path, ": index is not JSON: " + parsed.error().message);
  const json::Value& index = *parsed;

  std::uint64_t version = 0;
  if (!as_unsigned(index.find("v"), version) || version != 1) return invalid(path, ": unsupported index version");
  const json::Value* files = index.find("files");
  if (files == nullptr || !files->is_array()) return invalid(path, ": index has no `files` array");

  Pack pack;
  pack.path = path;
  pack.size = file_size;
  for (const json::Value& entry : files->items()) {
    const json::Value* p = entry.find("p");
    if (p == nullptr || !p->is_string()) return invalid(path, ": index entry has no `p`");
    const std::string& member = p->as_string();
    PackMember where;
    // `o` and `l` are checked before the path is checked for canonical form. A non-canonical entry
    // with no `o` is therefore reported as missing `o`.
    if (!as_unsigned(entry.find("o"), where.offset)) return invalid(path, ": index entry " + member + " has no `o`");
    if (!as_unsigned(entry.find("l"), where.length)) return invalid(path, ": index entry " + member + " has no `l`");
    if (!is_canonical_member_path(member)) return invalid(path, ": non-canonical member path " + debug_quote(member));
    // The first test rules out wraparound. With offset 100, length 50 and a 120-byte file, 150 >
    // 120, and the member is refused.
    if (where.length > std::numeric_limits<std::uint64_t>::max() - where.offset ||
        where.offset + where.length > file_size) {
      return invalid(path, ": member " + member + " runs past the end of the file");
    }
    if (!pack.members.emplace(member, where).second) {
      return invalid(path, ": duplicate member path " + debug_quote(member));
    }
    // "a/b/c.wav" adds the folders "a" and "a/b". A member path never counts as a folder unless
    // another member lies below it.
    for (std::size_t slash = member.find('/'); slash != std::string::npos; slash = member.find('/', slash + 1)) {
      pack.folders.emplace(member.substr(0, slash));
    }
  }
  return pack;
}

Result<PackPtr> open_pack(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return vfs::os_error(errno);
  if (!S_ISREG(st.st_mode)) return invalid(path, " is not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const FileTime modified{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};

  PackCache& cache = pack_cache();
  {
    std::shared_lock read(cache.lock);
    auto it = cache.packs.find(path);
    if (it != cache.packs.end()) {
      const PackPtr& cached = it->second.pack;
      // A changed size or modification time skips the cached entry. That entry stays in place
      // until a successful reparse replaces it.
      if (cached->modified == modified && cached->size == size) {
        cache.stamp(it->second);
        return cached;
      }
    }
  }

  // This check comes after the cache lookup, because a cached pack has already passed it.
  if (size < kHeaderBytes) return invalid(path, ": too short to be a pack");
  auto fd_result = open_read(path);
  if (!fd_result) return std::move(fd_result).error();
  UniqueFd fd(*fd_result);
  unsigned char header[kHeaderBytes];
  if (auto r = read_exact_at(fd.get(), reinterpret_cast<char*>(header), kHeaderBytes, 0); !r) return std::move(r).error();
  if (std::memcmp(header, kPackMagic, sizeof kPackMagic) != 0) return invalid(path, ": bad magic");
  std::uint64_t index_len = 0;
  // The eight bytes after the magic are read little-endian. A header holding 10 00 00 00 00 00 00
  // 00 there gives an index of 16 bytes.
  for (int i = 7; i >= 0; --i) index_len = (index_len << 8) | header[8 + i];
  if (index_len > kMaxIndexBytes) {
    return invalid(path, ": index of " + std::to_string(index_len) + " bytes exceeds the cap");
  }
  // index_len is at most 64 MiB after the cap check, so adding the header size cannot overflow.
  if (size < index_len + kHeaderBytes) return invalid(path, ": index runs past the end of the file");
  std::string index_text(static_cast<std::size_t>(index_len), '\0');
  if (auto r = read_exact_at(fd.get(), index_text.data(), index_len, kHeaderBytes); !r) return std::move(r).error();
  ::close(fd.release());

  // The member bounds are checked against the size taken from stat before the file was opened.
  auto parsed = parse_pack_index(path, index_text, size);
  if (!parsed) return std::move(parsed).error();
  parsed->modified = modified;
  auto pack = std::make_shared<const Pack>(std::move(parsed).value());

  // Two threads can miss together and parse the same pack. The second keep replaces the first
  // thread's entry.
  std::unique_lock write(cache.lock);
  cache.keep(path, pack);
  return PackPtr(pack);
}

namespace testing {
std::size_t cached_pack_count() {
  PackCache& cache = pack_cache();
  std::shared_lock read(cache.lock);
  return cache.packs.size();
}
}  // namespace testing

Result<std::string> read_pack_member(const Pack& pack, std::string_view member_path) {
  const PackMember* member = pack.find_member(member_path);
  if (member == nullptr) return Error(std::string(member_path) + " not in pack");
  // A member longer than half the address space is refused as out of memory before the file is
  // opened.
  if (member->length > std::numeric_limits<std::size_t>::max() / 2) return vfs::os_error(ENOMEM);
  auto fd_result = open_read(pack.path);
  if (!fd_result) return std::move(fd_result).error();
  UniqueFd fd(*fd_result);
  std::string bytes(static_cast<std::size_t>(member->length), '\0');
  if (auto r = read_exact_at(fd.get(), bytes.data(), member->length, member->offset); !r) return std::move(r).error();
  return bytes;
}

Result<std::unique_ptr<PackMemberReader>> PackMemberReader::open(const Pack& pack, const PackMember& member) {
  auto fd = open_read(pack.path);
  if (!fd) return std::move(fd).error();
  // The reader takes ownership of the descriptor, and its destructor closes it.
  return std::unique_ptr<PackMemberReader>(new PackMemberReader(*fd, member));
}

PackMemberReader::~PackMemberReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> PackMemberReader::read(void* buffer, std::size_t len) {
  // At or past the member's end, a read returns 0 bytes rather than an error.
  if (position_ >= length_) return std::size_t{0};
  // A single read never asks for more than 2^31 - 1 bytes. It can return fewer bytes than asked,
  // and callers loop for the rest.
  const std::uint64_t want = std::min<std::uint64_t>({length_ - position_, len, 2147483647u});
  const std::uint64_t at = offset_ + position_;
  // Positions beyond off_t's range are refused before they are cast.
  if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return vfs::os_error(EINVAL);
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, static_cast<std::size_t>(want), static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return vfs::os_error(errno);
  position_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

Result<std::uint64_t> PackMemberReader::seek(vfs::SeekFrom whence, std::int64_t offset) {
  const auto target = vfs::seek_target(whence, offset, position_, length_);
  // The message depends only on the sign of `offset`: a negative offset reports a seek before the
  // start, and any other failure reports overflow.
  if (!target) return Error(offset < 0 ? "seek before the start of the pack member" : "seek position overflows");
  return position_ = *target;
}

}  // namespace quiravo::file_access::quiravo_pack
