// The store's memory records of an instrument: the load decision the loaders
// act on, and the cached file sums an estimate is built from. Plain values; the
// SampleStore keeps them per tone under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quiravo::sample_store {

// What a load does with its samples: resample down to `downsample_to` and
// store 16-bit frames, and whether the user must approve it first.
struct RamPlan {
  std::optional<std::uint32_t> downsample_to;
  std::uint64_t bytes_after = 0;
  bool store_i16 = false;
  bool needs_confirm = false;
  friend bool operator==(const RamPlan&, const RamPlan&) = default;
};

// Decoded 32-bit bytes of the counted files of one sample rate.
struct RateBytes {
  std::uint32_t rate = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const RateBytes&, const RateBytes&) = default;
};

// The file sums of a tone's last estimate, valid while the instrument folder's
// modification time and the pack mount generation stay as they were.
struct RamEstimateSums {
  std::vector<RateBytes> file_rates;  // ascending by rate
  std::uint64_t native_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t gap_fill_bytes = 0;
  std::optional<std::filesystem::file_time_type> folder_modified;
  std::uint64_t mount_generation = 0;
};

}  // namespace quiravo::sample_store
