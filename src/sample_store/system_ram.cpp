/*
 * Reads the machine's memory from Linux's /proc/meminfo as total and available bytes, chooses the
 * memory policy from QUIRAVO_RAM_POLICY, and writes the start-up line naming both. Nothing is
 * cached: ram_policy and query_system_ram read the environment and the file on each call. A
 * missing or unreadable figure becomes 0 rather than an error.
 */
#include "sample_store/system_ram.h"

#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace quiravo::sample_store::system_ram {
namespace {

constexpr std::string_view kSystemRamTarget = "quiravo::system_ram";

// The kB figure of one "Name:   12345 kB" line, in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view name) {
  // Walks the text line by line; on a last line with no newline, find gives npos, min clamps it to
  // the end, and at then steps past the end to stop the loop.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The name must be followed directly by ':', so "Inactive" skips "Inactive(anon):" and matches
    // only "Inactive:".
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // A matching line without a number ends the search with none rather than trying later lines.
    if (ec != std::errc() || ptr == line.data()) return std::nullopt;
    std::string_view unit(ptr, static_cast<std::size_t>(line.data() + line.size() - ptr));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    // Every memory line the kernel writes is in kB (units of 1024 bytes).
    if (unit != "kB") return std::nullopt;
    // Saturates instead of wrapping when the kB figure times 1024 would overflow; "MemTotal:
    // 16384 kB" gives 16777216.
    if (value > UINT64_MAX / 1024) return UINT64_MAX;
    return value * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::string_view ram_policy_name(RamPolicy policy) {
  switch (policy) {
    case RamPolicy::Force: return "force";
    case RamPolicy::Off: return "off";
    case RamPolicy::Auto: break;
  }
  // Outside the switch, so any value that is not Force or Off, including an out-of-range one,
  // prints "auto".
  return "auto";
}

RamPolicy parse_ram_policy(std::optional<std::string_view> value) {
  if (!value || !unicode::is_valid_utf8(*value)) return RamPolicy::Auto;
  const std::string word = unicode::ascii_lower(unicode::trim(*value));
  if (word == "force") return RamPolicy::Force;
  if (word == "off") return RamPolicy::Off;
  return RamPolicy::Auto;
}

RamPolicy ram_policy() {
  // An unset variable gives Auto without calling the parser.
  const char* value = std::getenv(kPolicyVariable);
  if (value == nullptr) return RamPolicy::Auto;
  return parse_ram_policy(std::string_view(value));
}

SystemRam parse_meminfo(std::string_view text) {
  SystemRam ram;
  ram.total = meminfo_bytes(text, "MemTotal").value_or(0);
  if (auto available = meminfo_bytes(text, "MemAvailable")) {
    ram.available = *available;
  } else {
    const auto free = meminfo_bytes(text, "MemFree");
    const auto inactive = meminfo_bytes(text, "Inactive");
    // If either MemFree or Inactive is missing, available stays 0.
    if (free && inactive) ram.available = *free + *inactive;
  }
  return ram;
}

SystemRam query_system_ram() {
  const Result<std::string> text = read_file("/proc/meminfo");
  // A failed read leaves both figures 0.
  return text ? parse_meminfo(*text) : SystemRam{};
}

std::string format_gb(std::uint64_t bytes) {
  // Divides by 2^30, so 8053063680 bytes prints "7.5".
  return fmt::format("{:.1f}", static_cast<double>(bytes) / static_cast<double>(1ull << 30));
}

void log_ram_policy(RamPolicy policy, const SystemRam& ram) {
  const std::string available = format_gb(ram.available);
  const std::string total = format_gb(ram.total);
  switch (policy) {
    case RamPolicy::Force:
      log::info(kSystemRamTarget, "[ram] policy FORCED by {}=force: every instrument converts at load; RAM available {} GB of {} GB",
                kPolicyVariable, available, total);
      break;
    case RamPolicy::Off:
      log::info(kSystemRamTarget, "[ram] policy OFF by {}=off: no instrument converts at load; RAM available {} GB of {} GB",
                kPolicyVariable, available, total);
      break;
    case RamPolicy::Auto:
      log::info(kSystemRamTarget, "[ram] policy auto (set {}=force|off to override); RAM available {} GB of {} GB",
                kPolicyVariable, available, total);
      break;
  }
}

// Reads the policy and the memory afresh each time it is called.
void log_ram_policy() { log_ram_policy(ram_policy(), query_system_ram()); }

}  // namespace quiravo::sample_store::system_ram
