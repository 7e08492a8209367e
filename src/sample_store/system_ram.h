// The machine's memory as the sample store weighs a load against it, and the
// process-wide memory policy chosen by QUIRAVO_RAM_POLICY.
//
// Threads: any; every call reads afresh (no cached state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quiravo::sample_store::system_ram {

inline constexpr const char* kPolicyVariable = "QUIRAVO_RAM_POLICY";

// Auto converts a large load when memory is short; Force converts every load;
// Off never converts.
enum class RamPolicy : std::uint8_t { Auto = 0, Force = 1, Off = 2 };

// "auto", "force", "off".
std::string_view ram_policy_name(RamPolicy policy);

// The policy a value of the variable selects: unset or not UTF-8 gives Auto;
// otherwise trimmed and ASCII-lower-cased, "force" and "off" select theirs,
// anything else Auto.
RamPolicy parse_ram_policy(std::optional<std::string_view> value);
// The policy of the process's environment.
RamPolicy ram_policy();

// Physical memory in bytes; a figure that cannot be read is 0.
struct SystemRam {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  friend bool operator==(const SystemRam&, const SystemRam&) = default;
};

// Figures of a /proc/meminfo text: total from MemTotal; available from
// MemAvailable (the kernel's count of free memory plus what it can reclaim
// without swapping), or MemFree + Inactive on kernels that lack it.
SystemRam parse_meminfo(std::string_view text);
// The figures of this machine now.
SystemRam query_system_ram();

// Bytes in GiB with one decimal ("7.5"), as the memory log lines print them.
std::string format_gb(std::uint64_t bytes);

// Writes the start-up line that names the policy in force and the memory.
void log_ram_policy();
void log_ram_policy(RamPolicy policy, const SystemRam& ram);

}  // namespace quiravo::sample_store::system_ram
