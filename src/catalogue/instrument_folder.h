// Where a registered instrument lives, for the credits listing and the
// relinking of external samples. Takes the registry's read lock for one lookup.
// Any thread but the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quiravo::catalogue {

// The audio library joined with the folder of the record registered under
// tone_from_id(id) (a full record folder stands for itself); none without a
// record or without an audio library.
std::optional<std::filesystem::path> instrument_folder_for_tone(std::uint16_t id);

}  // namespace quiravo::catalogue
