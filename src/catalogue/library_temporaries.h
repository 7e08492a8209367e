// The temporary files that this system's writers stage inside a library, told
// apart from everything else named like them, and their removal once no
// writer can be using them any more.
//
// A library, and the second audio location above all, may be a folder of the
// user's that other programs write into too, naming their temporary files as
// ours are named (".report.odt.tmp-<pid>-<n>"). Only the temporaries of the
// files this system writes there count as ours; nothing else is ever removed.
//
// Stateless; any thread but the audio thread (removal touches the disk).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"

namespace quiravo::catalogue {

// How long a writer keeps its temporary file unchanged, at the very most: from
// its last write to the rename. A single file is written and flushed in
// milliseconds (seconds on a slow card); a batch holds its first temporary
// while it writes the others, flushes the file system and renames them all,
// seconds for thousands of sidecars and a minute or two behind a slow network
// share or a USB stick flushing a large backlog. Ten minutes is several times
// the longest, and a few minutes of clock difference between this machine and
// a network share besides; the only cost is that a leftover of a writer whose
// id we cannot judge waits that much longer for a start that removes it.
inline constexpr std::chrono::minutes kLongestTemporaryHold{10};

// A temporary file unchanged for this long is nobody's, whatever id its name
// carries: our own id after a reuse, or id 1 of a container, runs here for
// good, and such leftovers would otherwise stay for ever.
inline constexpr std::chrono::hours kAbandonedTemporaryAge{24};

// The names of the files that this program's writers and relprobe replace
// through a temporary file inside a library: sidecars, external sample maps,
// menu order files and credits restored from packs.
std::span<const std::string_view> library_file_names();

// The process that staged a file of this name (its id and id space, views into
// `file_name`), when the name is that of a temporary file of one of
// library_file_names; none for any other name.
std::optional<TemporaryFileName> library_temporary_writer(std::string_view file_name);

// Removes those of `temporaries` (found in the library at `root`) that no
// writer can still be using, each named in a debug line, and counts what went
// and what stayed in one info line ("[cleanup] ..."; none when there was
// nothing). One goes when its writer was of our id space and no longer runs
// (a killed or crashed process, at once), when its id runs nowhere here and it
// has been unchanged for longer than kLongestTemporaryHold (a writer of
// another id space, or of an older version whose names carry none), or when
// it has been unchanged for kAbandonedTemporaryAge, whatever its id. A recent
// one whose id runs nowhere here may be a running writer's in a container or
// on another machine, and stays. Any path whose name is not one of ours stays.
// The number removed.
std::size_t remove_ended_writers_temporaries(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& temporaries);

}  // namespace quiravo::catalogue
