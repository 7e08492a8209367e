// The temporary files that this system's writers stage inside a library, told
// apart from everything else named like them, and their removal once the
// process that staged them has ended.
//
// A library, and the second audio location above all, may be a folder of the
// user's that other programs write into too, naming their temporary files as
// ours are named (".report.odt.tmp-<pid>-<n>"). Only the temporaries of the
// files this system writes there count as ours; nothing else is ever removed.
//
// Stateless; any thread but the audio thread (removal touches the disk).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quiravo::catalogue {

// The names of the files that this program's writers and relprobe replace
// through a temporary file inside a library: sidecars, external sample maps,
// menu order files and credits restored from packs.
std::span<const std::string_view> library_file_names();

// The process that staged a file of this name, when the name is that of a
// temporary file of one of library_file_names; none for any other name.
std::optional<pid_t> library_temporary_writer(std::string_view file_name);

// Removes those of `temporaries` (found in the library at `root`) whose writer
// no longer runs, each named in a debug line, and counts what went and what
// stayed in one info line ("[cleanup] ..."; none when there was nothing). Any
// path whose name is not one of ours stays. The number removed.
std::size_t remove_ended_writers_temporaries(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& temporaries);

}  // namespace quiravo::catalogue
