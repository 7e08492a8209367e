// How much of a call between the page and the core is read, and how much of
// what the page sent an error text repeats. Shared by the shell, which gets
// the page's calls as messages, and the headless driver, which gets them as
// lines. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quiravo::call_limits {

// The most bytes one call may take. The largest the page sends is a batch of
// its error log (frontend_error_log): at most 100 lines and an overflow note,
// each at most about 2,050 characters, so about 210 kB as the page usually
// writes them and about 1.3 MB at worst, when every character is escaped as
// \uXXXX. Settings, presets and MIDI maps travel as texts of a few kilobytes,
// a bug report's message as at most 20,000 characters, and a MIDI file of a
// take as a list of byte numbers (at most four bytes each), so a 1 MiB file
// still fits. 4 MiB is three times the worst of these. A longer call is
// refused unread: reading a call costs about 160 bytes of memory for each
// element of a list, so an unbounded one could take gigabytes.
inline constexpr std::size_t kMaxCallBytes = std::size_t{4} << 20;

// "call of 5000000 bytes is larger than the 4194304 bytes a call may take".
std::string too_large_text(std::uint64_t bytes);

// Command names are echoed in error texts only this far.
inline constexpr std::size_t kShownNameChars = 100;

// The name as error texts show it: whole up to kShownNameChars characters,
// else its first kShownNameChars characters and "…". A character is never
// split; each ill-formed part of the bytes counts as one.
std::string shown_name(std::string_view name);

// "Command {name} not found", with the name as shown_name gives it.
std::string not_found_text(std::string_view name);

}  // namespace quiravo::call_limits
