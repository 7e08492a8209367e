// Finding touchpads through sysfs and choosing one: no permission is needed to
// read sysfs, so the choice is made before any node is opened.
#include <linux/input.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/touchpad.h"

namespace quiravo::platform {

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as an empty string; trailing newlines and spaces are cut so
// numbers parse whole.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A sysfs bitmap: hexadecimal words, most significant first, each as wide as
// the kernel's long (64 bits here). Answers the bit, false when unreadable.
bool bitmap_bit(std::string_view text, unsigned bit) {
  // Example: for "3 8000", bit 15 lies in word index 0, the last word, and 0x8000 has it set; bit
  // 64 lies in index 1, the first word "3", whose bit 0 is set. Empty text has no words, so every
  // bit is false.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  const std::size_t index = bit / 64;
  if (index >= words.size()) return false;
  const std::string_view word = words[words.size() - 1 - index];
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  if (ec != std::errc{} || end != word.data() + word.size()) return false;
  return ((value >> (bit % 64)) & 1u) != 0;
}

// "event12" -> 12; none for other names.
std::optional<unsigned> event_number(std::string_view name) {
  // "event" alone, "event12a" and "eventx" all give none.
  if (!name.starts_with("event")) return std::nullopt;
  name.remove_prefix(5);
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc{} || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return n;
}

// Needs the slot axis, both multitouch position axes and the pointer property without the direct
// one; a missing file reads empty, so its bits are all false.
bool is_touchpad(const fs::path& device) {
  const std::string abs = read_text(device / "capabilities" / "abs");
  const std::string props = read_text(device / "properties");
  return bitmap_bit(abs, ABS_MT_SLOT) && bitmap_bit(abs, ABS_MT_POSITION_X) && bitmap_bit(abs, ABS_MT_POSITION_Y) &&
         bitmap_bit(props, INPUT_PROP_POINTER) && !bitmap_bit(props, INPUT_PROP_DIRECT);
}

// Reads the bustype as hex, the way write_fake_sysfs_entry writes it; an empty or malformed file
// leaves the placement unknown.
std::optional<bool> built_in_of(const fs::path& device) {
  const std::string text = read_text(device / "id" / "bustype");
  unsigned bus = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bus, 16);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return built_in_for_bus(static_cast<std::uint16_t>(bus));
}

}  // namespace

// Internal buses count as built in, USB and Bluetooth as external, any other bus as unknown.
std::optional<bool> built_in_for_bus(std::uint16_t bus) {
  switch (bus) {
    case BUS_I8042:
    case BUS_I2C:
    case BUS_SPI:
    case BUS_HOST:
      return true;
    case BUS_USB:
    case BUS_BLUETOOTH:
      return false;
    default:
      return std::nullopt;
  }
}

// Takes the first candidate whose placement equals the wish, unknown ones never matching. Failing
// that, a builtin wish takes index 0; otherwise the last index when any placement is unknown, else
// 0. Example: [built in, unknown, built in] without the builtin wish gives 2.
std::optional<std::size_t> choose_touchpad(std::span<const TouchpadCandidate> candidates, bool prefer_builtin) {
  if (candidates.empty()) return std::nullopt;
  const bool wanted = prefer_builtin;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].built_in == wanted) return i;
  }
  if (prefer_builtin) return 0;
  const bool any_unknown = std::any_of(candidates.begin(), candidates.end(),
                                       [](const TouchpadCandidate& c) { return !c.built_in.has_value(); });
  return any_unknown ? candidates.size() - 1 : 0;
}

// Sorts by event number, so event10 follows event2; a folder error ends the walk with what was
// found, an empty list when the folder is missing.
std::vector<TouchpadCandidate> scan_touchpads(const fs::path& sys_class_input, const fs::path& dev_input) {
  std::vector<std::pair<unsigned, TouchpadCandidate>> found;
  std::error_code ec;
  for (fs::directory_iterator it(sys_class_input, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<unsigned> number = event_number(name);
    if (!number) continue;
    const fs::path device = it->path() / "device";
    if (!is_touchpad(device)) continue;
    found.push_back({*number, TouchpadCandidate{(dev_input / name).string(), read_text(device / "name"),
                                                built_in_of(device)}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TouchpadCandidate> out;
  for (auto& [n, candidate] : found) out.push_back(std::move(candidate));
  return out;
}

}  // namespace quiravo::platform
