// Where an update goes and how it lands. An updatable installation keeps each
// version in a folder of its own and names the one to start through a link:
//
//   <root>/versions/<version>/bin/quiravo   (and the rest of the installed tree)
//   <root>/current -> versions/<version>
//
// A package is unpacked into "versions/<version>.partial", synced, renamed to
// "versions/<version>", and "current" is switched by renaming a new link over
// it, so a crash at any point leaves "current" naming a whole tree. The running
// program's folder is never touched. Blocking; never the main or audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace quiravo::platform::update_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kProgram = "bin/quiravo";

struct InstallLayout {
  fs::path root;            // holds "current" and "versions"
  fs::path running_prefix;  // the version folder of the running program
};

// The layout around a program at <root>/versions/<v>/bin/quiravo whose root
// holds a "current" link into "versions"; none for any other place (a build
// tree, a system-wide install), which cannot update itself.
std::optional<InstallLayout> find_install_layout(const fs::path& program);

struct UnpackLimits {
  std::uint64_t max_bytes = 4ull << 30;  // all members together
  std::uint64_t max_entries = 200000;
};

// Unpacks a tar archive (plain or compressed) into `into`, an empty folder.
// Only folders, regular files and links that stay inside the tree; no
// absolute names, no "..", no member written through a link.
Result<void> unpack_package(const fs::path& archive, const fs::path& into, const UnpackLimits& limits);

// Installs a package whose signature has been verified: unpacks it beside the
// installed versions, checks that it holds the program, syncs it, renames it
// into place and switches "current" to it; then removes the versions that are
// neither current nor running. Answers the new version's folder. A failure
// removes what it unpacked and leaves "current" as it was.
Result<fs::path> install_package(const InstallLayout& layout, const fs::path& package, std::string_view version,
                                 const UnpackLimits& limits);

// The program a relaunch starts: "current/bin/quiravo" of the layout around
// `running`, else `running` itself.
fs::path relaunch_program(const fs::path& running);

// The running program (/proc/self/exe resolved); none when it cannot be read.
std::optional<fs::path> running_program();

}  // namespace quiravo::platform::update_install
