// Copying a file's bytes to a new file, with the system's own error for
// whatever stops the copy. The standard library's copy reports a copy cut
// short (a full disk among other causes) as an input/output error; this one
// says "No space left on device" when that is what happened. Any thread but
// the audio thread; blocks on disk.
#pragma once

#include <filesystem>

namespace quiravo {

// Copies the regular file `from` (links followed) to `to`, which must not
// exist; `to` takes `from`'s permission bits and is flushed to the disk (its
// folder's entry is the caller's to flush, see file_sync.h). 0, or the error number of the
// first step that failed (EEXIST when something holds `to`). A copy that
// fails part-way is removed, so nothing half-written is left under `to`.
int copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quiravo
