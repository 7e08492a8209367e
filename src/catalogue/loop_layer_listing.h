// Which registered instruments have looped samples, and which have more than
// one dynamic layer, found by looking at their folders on disk. Both copy the
// registry's folders under its read lock and read the files after releasing it.
// Any thread but the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quiravo::catalogue {

// The instrument folder, then its digit-named layer folders (pack folders
// count, links do not).
std::vector<std::filesystem::path> sample_folders_of(const std::filesystem::path& folder);

// Tone ids (the custom index for custom instruments, the kind's id otherwise) in
// the registry's order; empty without an audio library.
std::vector<std::uint16_t> list_looped_tones();
std::vector<std::uint16_t> list_multi_dyn_tones();

}  // namespace quiravo::catalogue
