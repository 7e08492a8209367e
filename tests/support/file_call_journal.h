// Records the calls that make written files durable or take names away
// (fsync, fdatasync, renames, removals), in the order any thread made them, so
// tests can prove a file was flushed before its source went. It can also refuse
// chosen renames as a rename across file systems is refused, to reach the copy
// paths, and act right after a chosen file was opened for reading, to change
// the file between a reader's read and its write. A test executable that uses
// it links file_call_journal.cpp, which interposes those C library functions
// (and open), and the dl library.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct FileCall {
  std::string call;  // "fsync", "fdatasync", "rename", "remove", "unlink" or "rmdir"
  std::string path;  // whole, links resolved (for a flush, the file the descriptor names)
  std::string to;    // a rename's new name
};

// Recording covers every thread while the scope is open; scopes do not nest.
class JournalFileCalls {
 public:
  JournalFileCalls();
  ~JournalFileCalls();
  JournalFileCalls(const JournalFileCalls&) = delete;
  JournalFileCalls& operator=(const JournalFileCalls&) = delete;

  std::vector<FileCall> calls() const;
  // Renames whose old name contains `part` fail with EXDEV from now on.
  void refuse_renames_from(std::string part);
  // Runs `action` once, on the opening thread, as soon as the next open of
  // `path` (whole, links resolved) for reading only has returned: the reader
  // reads what the file held before, whatever `action` puts there (a file
  // replaced by a rename keeps the opened one's text).
  void after_next_read_open(std::string path, std::function<void()> action);
};

// The index of the first call named `call` whose path (or new name) is `path`,
// at `from` or later; calls.size() when there is none.
std::size_t find_call(const std::vector<FileCall>& calls, const std::string& call, const std::string& path,
                      std::size_t from = 0);

}  // namespace test_support
