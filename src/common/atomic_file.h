// Replacing a file so that readers see either the old or the new contents, never
// a mixture: the bytes go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the target. The temporary file is
// removed when any step fails, and the target is then left as it was. A target
// that exists keeps its permission bits. A symbolic link is written through:
// the file it leads to (made when missing) takes the new bytes, the link stays.
// Any thread; blocks on disk I/O (not for the audio thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo {

// Errors read "<step> <path>: <os error text>", for example
// "create temporary file for /a/b.json: Permission denied (os error 13)".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Many files replaced as write_file_atomic replaces one, with the flushes
// shared: add() writes each temporary file, flush() puts them all on the disk
// with one flush per file system, replace() renames each into place (the
// caller may check, under its own locks, that it still should), finish()
// flushes the new names once more. A batch of one file, and one whose file
// system cannot be flushed whole, flushes each file and folder on its own. A
// failed write leaves its file as it was and takes no other write with it;
// temporaries never put in place are removed when the batch goes. One thread
// at a time.
class AtomicBatch {
 public:
  AtomicBatch();
  ~AtomicBatch();
  AtomicBatch(const AtomicBatch&) = delete;
  AtomicBatch& operator=(const AtomicBatch&) = delete;

  // The write's index; its errors come with replace().
  std::size_t add(const std::filesystem::path& path, std::string_view bytes);
  void flush();
  // Errors as write_file_atomic's, those of add() and flush() included.
  Result<void> replace(std::size_t index);
  void finish();

 private:
  struct Staged;
  std::vector<std::filesystem::path> folders(bool placed) const;
  std::vector<std::unique_ptr<Staged>> staged_;
};

// The same, for a file that must not replace anything: the finished temporary
// file takes the name only while nothing exists under it. False (and nothing
// changed) when something already stood there or appeared meanwhile. Errors as
// above ("create new file <path>: ..." for the final step).
Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Where the bytes of a write at `path` really go: a symbolic link is followed,
// link by link, to the path it names (which need not exist yet), so the new
// text replaces the link's target and the link itself stays. Another entry, or
// no entry at all, is its own target. Errors as above ("follow links of <path>:
// ..." for a loop).
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// How much of a file's name a temporary name beside it carries: the name
// itself up to 32 bytes, else its first 32 bytes or fewer, never ending inside
// a UTF-8 character. A name near the file system's limit of 255 bytes thus still
// leaves room for what a temporary name adds to it (a process id, a counter, a
// suffix). Writers that stage files beside their targets name them with it.
std::string temporary_name_part(std::string_view file_name);

// The space this process's id is counted in: its process-id namespace on
// this boot of this machine, as 16 hex digits (a 64-bit FNV-1a hash of the
// boot id and the namespace's name, "pid:[4026531836]"). Two processes of the
// same space see each other's ids; a writer in a container, a sandbox or on
// another machine sharing the library has a space of its own, and its id says
// nothing here. Empty where the system does not tell (no /proc). Read once.
std::string_view process_id_space();

// The name these writers give the `counter`th temporary file that the process
// `writer` of id space `space` stages for `file_name`:
// ".<name part>.tmp-<writer>-<counter>-<space>", the last field left out (as
// in names of older versions) when the space is empty. relprobe names its own
// temporaries the same way.
std::string temporary_file_name(std::string_view file_name, pid_t writer, std::uint64_t counter,
                                std::string_view space);

// What the name of a temporary file named as these writers name theirs tells:
// the start of its target's name (temporary_name_part), the process that made
// it and, where the name carries it, that process's id space. Any name of that
// form passes, whoever made the file: other programs name their temporaries
// alike, so only the caller can tell from the target's name whether it is one
// of ours. None for any other name.
struct TemporaryFileName {
  std::string_view target_part;  // views into the name read
  pid_t writer = 0;
  std::string_view space;  // empty for a name without one
};
std::optional<TemporaryFileName> read_temporary_file_name(std::string_view file_name);

// False while a process with that id runs in our id space, whoever's it is:
// an id taken over by another program since cannot be told apart, so it
// counts as running. True says nothing of a writer of another id space.
bool process_has_ended(pid_t pid);

}  // namespace quiravo
