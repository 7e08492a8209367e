// Instrument packs: every validation message of open_pack, the cache's
// revalidation by size and modification time, whole-member reads and the
// member stream's read and seek rules.
#include "file_access/quiravo_pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/debug_quote.h"
#include "support/pack_writer.h"

namespace quiravo::file_access::quiravo_pack {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::le64;
using quiravo::testing::pack_of;
using quiravo::testing::raw_pack;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The result is a version 1 index whose files array holds the given entry text.
std::string index_with(std::string_view files) { return std::string(R"({"v":1,"files":[)") + std::string(files) + "]}"; }

// A pack whose index is `index` followed by `data_len` bytes of data.
std::string pack_with_index(std::string_view index, std::size_t data_len = 16) {
  return raw_pack(index, std::string(data_len, 'x'));
}

// truncate extends the file with zeros without writing them, so a file larger than 64 MB costs
// almost no disk.
void make_sparse(const fs::path& path, std::string_view head, std::uint64_t total) {
  write_file(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(total)), 0);
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Both the access and modification times are set to whole seconds. Distinct seconds make the
  // cache see a change even on coarse file system timestamps.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(OpenPack, EveryValidationFailureHasItsMessage) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string suffix;
    bool prefix_only = false;
  };
  // Index data lives right after a 64-byte index, so an entry with "o":80 and
  // "l":16 ends exactly at the end of a pack written by pack_with_index.
  const std::vector<Case> cases = {
      {"short", std::string(15, 'Q'), ": too short to be a pack"},
      {"magic", raw_pack("{}", "", "QUIRAVO2"), ": bad magic"},
      {"cap", "QUIRAVO1" + le64(67108865), ": index of 67108865 bytes exceeds the cap"},
      {"past_end", "QUIRAVO1" + le64(10) + "{\"v\":", ": index runs past the end of the file"},
      {"empty_index", raw_pack(""), ": index is not JSON: ", true},
      {"bad_json", raw_pack("{\"v\":1,"), ": index is not JSON: ", true},
      {"deep_json", raw_pack(std::string(5000, '[') + std::string(5000, ']')), ": index is not JSON: ", true},
      {"version_float", pack_with_index(R"({"v":1.0,"files":[]})"), ": unsupported index version"},
      {"version_text", pack_with_index(R"({"v":"1","files":[]})"), ": unsupported index version"},
      {"version_two", pack_with_index(R"({"v":2,"files":[]})"), ": unsupported index version"},
      {"not_object", pack_with_index(R"([1])"), ": unsupported index version"},
      {"no_files", pack_with_index(R"({"v":1})"), ": index has no `files` array"},
      {"files_object", pack_with_index(R"({"v":1,"files":{}})"), ": index has no `files` array"},
      {"no_p", pack_with_index(index_with(R"({"o":0,"l":0})")), ": index entry has no `p`"},
      {"p_number", pack_with_index(index_with(R"({"p":5,"o":0,"l":0})")), ": index entry has no `p`"},
      {"entry_not_object", pack_with_index(index_with("7")), ": index entry has no `p`"},
      {"no_o", pack_with_index(index_with(R"({"p":"a.wav","o":-1,"l":0})")), ": index entry a.wav has no `o`"},
      {"o_float", pack_with_index(index_with(R"({"p":"a.wav","o":1.0,"l":0})")), ": index entry a.wav has no `o`"},
      {"no_l", pack_with_index(index_with(R"({"p":"a.wav","o":0,"l":"4"})")), ": index entry a.wav has no `l`"},
      {"past_file", pack_with_index(index_with(R"({"p":"a.wav","o":60,"l":1000})")),
       ": member a.wav runs past the end of the file"},
      {"overflow", pack_with_index(index_with(R"({"p":"a.wav","o":18446744073709551615,"l":2})")),
       ": member a.wav runs past the end of the file"},
      {"duplicate", pack_with_index(index_with(R"({"p":"a.wav","o":0,"l":1},{"p":"a.wav","o":0,"l":1})")),
       ": duplicate member path \"a.wav\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".quiravo");
    write_file(path, c.bytes);
    auto pack = open_pack(path);
    ASSERT_FALSE(pack.ok());
    // Every message starts with the quoted pack path.
    const std::string expected = debug_quote(path) + c.suffix;
    if (c.prefix_only) {
      EXPECT_EQ(pack.error().message.substr(0, expected.size()), expected) << pack.error().message;
      EXPECT_GT(pack.error().message.size(), expected.size());
    } else {
      EXPECT_EQ(pack.error().message, expected);
    }
  }

  // A directory with a pack-like name is refused by type. A missing path only needs to fail.
  fs::create_directories(dir / "folder.quiravo");
  auto not_file = open_pack(dir / "folder.quiravo");
  ASSERT_FALSE(not_file.ok());
  EXPECT_EQ(not_file.error().message, debug_quote(dir / "folder.quiravo") + " is not a regular file");

  EXPECT_FALSE(open_pack(dir / "absent.quiravo").ok());
}

TEST(OpenPack, NonCanonicalMemberPathsAreRefused) {
  TempDir dir;
  // Each pair is the raw JSON escape text and the decoded path quoted in the message. The refused
  // paths cover empty paths, dot segments, doubled, leading or trailing slashes, backslashes, NUL,
  // newlines and U+0085.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {R"()", ""},         {R"(a//b)", "a//b"},   {R"(./a)", "./a"},     {R"(a/..)", "a/.."},
      {R"(/a)", "/a"},     {R"(a/)", "a/"},       {R"(a\\b)", "a\\b"},   {R"(a\u0000b)", std::string("a\0b", 3)},
      {R"(a\nb)", "a\nb"}, {R"(x\u0085)", "x\u0085"}, {R"(.)", "."},     {R"(..)", ".."},
  };
  for (const auto& [json_text, member] : paths) {
    SCOPED_TRACE(json_text);
    const fs::path path = dir / "p.quiravo";
    write_file(path, pack_with_index(index_with(R"({"p":")" + json_text + R"(","o":0,"l":0})")));
    auto pack = open_pack(path);
    ASSERT_FALSE(pack.ok());
    EXPECT_EQ(pack.error().message, debug_quote(path) + ": non-canonical member path " + debug_quote(member));
  }
  // Dots inside a name, including leading and trailing runs, are allowed.
  EXPECT_TRUE(is_canonical_member_path("hi/048_C3.wav"));
  EXPECT_TRUE(is_canonical_member_path("a.b/..c/d..."));
}

TEST(OpenPack, IndexLengthCapBoundaryOnSparseFiles) {
  TempDir dir;
  // The cap is inclusive: a length of exactly 67108864 passes when the file holds a 16-byte head
  // plus that many bytes.
  const std::string head = "QUIRAVO1" + le64(67108864);
  // Exactly at the cap, with room for the index: it passes the cap and the
  // length checks, and fails only because zeros are not JSON.
  make_sparse(dir / "at_cap.quiravo", head, 16 + 67108864);
  auto at_cap = open_pack(dir / "at_cap.quiravo");
  ASSERT_FALSE(at_cap.ok());
  EXPECT_NE(at_cap.error().message.find(": index is not JSON: "), std::string::npos) << at_cap.error().message;

  // One byte fewer fails the length check before any parsing.
  make_sparse(dir / "short.quiravo", head, 16 + 67108864 - 1);
  auto short_pack = open_pack(dir / "short.quiravo");
  ASSERT_FALSE(short_pack.ok());
  EXPECT_EQ(short_pack.error().message, debug_quote(dir / "short.quiravo") + ": index runs past the end of the file");
}

// A 200-byte pack whose last member spans the whole file when `l` is 200.
std::string two_hundred_byte_pack(int last_length) {
  // The unknown "extra" key is ignored. Member offsets are absolute file positions, so the second
  // member at 0 may overlap the header and index.
  std::string index = R"({"extra":[1,2],"v":1,"files":[{"p":"hi/048.wav","o":16,"l":3},{"p":"a/b/c.wav","o":0,"l":)" +
                      std::to_string(last_length) + "}]}";
  // Space padding makes the file exactly 200 bytes.
  index.resize(200 - 16, ' ');  // trailing white space is still one JSON value
  return raw_pack(index);
}

TEST(OpenPack, BuildsMembersFoldersAndAcceptsMemberEndingAtFileEnd) {
  TempDir dir;
  write_file(dir / "p.quiravo", two_hundred_byte_pack(200));
  auto pack = open_pack(dir / "p.quiravo");
  ASSERT_TRUE(pack.ok()) << pack.error().message;
  const Pack& p = **pack;
  EXPECT_EQ(p.size, 200u);
  ASSERT_EQ(p.members.size(), 2u);
  // Members are ordered by path, so "a/b/c.wav" comes first.
  EXPECT_EQ(p.members.begin()->first, "a/b/c.wav");
  EXPECT_EQ(p.find_member("hi/048.wav")->offset, 16u);
  EXPECT_EQ(p.find_member("hi/048.wav")->length, 3u);
  // Folders are every ancestor prefix of each member path.
  EXPECT_EQ(p.folders, (std::set<std::string, std::less<>>{"a", "a/b", "hi"}));

  // A length of 201 is one byte past the file and is refused.
  write_file(dir / "q.quiravo", two_hundred_byte_pack(201));
  auto refused = open_pack(dir / "q.quiravo");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, debug_quote(dir / "q.quiravo") + ": member a/b/c.wav runs past the end of the file");
}

TEST(OpenPack, CacheServesUnchangedFileAndRereadsTouchedOne) {
  TempDir dir;
  const fs::path path = dir / "p.quiravo";
  write_file(path, pack_of({{"a.wav", "AAAA"}}));
  set_mtime(path, 1000000);
  auto first = open_pack(path);
  ASSERT_TRUE(first.ok());
  auto again = open_pack(path);
  ASSERT_TRUE(again.ok());
  // An unchanged size and mtime return the same cached object.
  EXPECT_EQ(first->get(), again->get());

  // Same size, new content, new time: re-read.
  write_file(path, pack_of({{"b.wav", "BBBB"}}));
  set_mtime(path, 1000001);
  auto changed = open_pack(path);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->get(), first->get());
  EXPECT_NE((*changed)->find_member("b.wav"), nullptr);
  EXPECT_EQ((*changed)->find_member("a.wav"), nullptr);

  // A broken file is not cached: once it is good again it opens.
  write_file(path, "QUIRAVO1garbage!");
  set_mtime(path, 1000002);
  EXPECT_FALSE(open_pack(path).ok());
  write_file(path, pack_of({{"c.wav", "C"}}));
  set_mtime(path, 1000003);
  auto good = open_pack(path);
  ASSERT_TRUE(good.ok());
  EXPECT_NE((*good)->find_member("c.wav"), nullptr);
}

TEST(OpenPack, TheCacheKeepsAFixedNumberOfPacksTheOnesUsedLatest) {
  TempDir dir;
  const std::string bytes = pack_of({{"a.wav", "aaaa"}});
  auto path_of = [&](std::size_t i) { return dir / ("p" + std::to_string(i) + ".quiravo"); };
  const std::size_t count = kMaxCachedPacks + 40;
  for (std::size_t i = 0; i < count; ++i) write_file(path_of(i), bytes);
  // Held, so a later pack can never be given the same address.
  const auto kept = open_pack(path_of(0));
  const auto passed = open_pack(path_of(1));
  ASSERT_TRUE(kept.ok() && passed.ok());
  for (std::size_t i = 2; i < count; ++i) {
    ASSERT_TRUE(open_pack(path_of(i)).ok()) << i;
    if (i % 100 == 0) {
      // Reopening path 0 every 100 packs keeps it among the most recently used.
      ASSERT_TRUE(open_pack(path_of(0)).ok());  // in use all along
    }
  }
  EXPECT_LE(testing::cached_pack_count(), kMaxCachedPacks);
  EXPECT_EQ(open_pack(path_of(0))->get(), kept->get()) << "a pack in use stays cached";
  // Path 1 is held but never reopened and gets a new object, so holding a result alone does not
  // keep a pack cached.
  EXPECT_NE(open_pack(path_of(1))->get(), passed->get()) << "the pack unused longest went first";
  // The last pack opened is served from the cache twice.
  EXPECT_EQ(open_pack(path_of(count - 1))->get(), open_pack(path_of(count - 1))->get());
}

TEST(PackMembers, ReadWholeMembersAndStreams) {
  TempDir dir;
  const fs::path path = dir / "p.quiravo";
  write_file(path, pack_of({{"a.wav", "0123456789"}, {"empty", ""}, {"b/c.txt", "hello"}}));
  auto pack = open_pack(path);
  ASSERT_TRUE(pack.ok()) << pack.error().message;

  EXPECT_EQ(*read_pack_member(**pack, "a.wav"), "0123456789");
  EXPECT_EQ(*read_pack_member(**pack, "b/c.txt"), "hello");
  EXPECT_EQ(*read_pack_member(**pack, "empty"), "");
  // "b" is only a folder, so it is not a member.
  auto missing = read_pack_member(**pack, "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "b not in pack");

  auto reader = PackMemberReader::open(**pack, *(*pack)->find_member("a.wav"));
  ASSERT_TRUE(reader.ok());
  auto& r = **reader;
  char buf[4];
  EXPECT_EQ(*r.read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // A Current seek moves from the position 4 to 6.
  EXPECT_EQ(*r.seek(file_access::vfs::SeekFrom::Current, 2), 6u);
  EXPECT_EQ(*r.read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(*r.read(buf, 4), 0u);  // the next member's bytes are not reachable
  // An End seek counts from the member's end, at 10, so -3 lands at 7.
  EXPECT_EQ(*r.seek(file_access::vfs::SeekFrom::End, -3), 7u);
  EXPECT_EQ(*r.read(buf, 4), 3u);

  auto before = r.seek(file_access::vfs::SeekFrom::Start, -1);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message, "seek before the start of the pack member");
  // The failed seek leaves the position at 10.
  EXPECT_EQ(r.position(), 10u);
  EXPECT_FALSE(r.seek(file_access::vfs::SeekFrom::Current, -11).ok());
  // Seeking past the end is allowed and reads then return 0 bytes. size is the member length, not
  // the pack file's.
  EXPECT_EQ(*r.seek(file_access::vfs::SeekFrom::End, 10), 20u);
  EXPECT_EQ(*r.read(buf, 4), 0u);
  EXPECT_EQ(*r.size(), 10u);

  auto empty = PackMemberReader::open(**pack, *(*pack)->find_member("empty"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*(*empty)->read(buf, 4), 0u);
}

TEST(PackMembers, ShrunkenPackFileFailsTheRead) {
  TempDir dir;
  const fs::path path = dir / "p.quiravo";
  const std::string bytes = pack_of({{"a.wav", std::string(100, 'a')}});
  write_file(path, bytes);
  auto pack = open_pack(path);
  ASSERT_TRUE(pack.ok());
  // Shrinking the file after opening must make the member read fail rather than return short data.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 10)), 0);
  EXPECT_FALSE(read_pack_member(**pack, "a.wav").ok());
}

}  // namespace
}  // namespace quiravo::file_access::quiravo_pack
