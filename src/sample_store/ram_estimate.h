// How much memory an instrument's load will take, whether it converts on load
// (downsampled to the output rate and stored as 16-bit integers), and whether
// the user approves it first.
//
// The slow half, probing every file's header, is cached per tone in the store
// and stays valid while the instrument folder's modification time and the pack
// mount generation stay as they were; the decision is made afresh from the
// live figures (policy, memory, output rate) on every call. A tone's plan is
// decided once per run; an approval holds for the run; the confirmation event
// is sent at most once per tone.
//
// Threads: the loader thread, fret loaders and command handlers, at once.
// The store lock is held only to read or write the records, never while
// probing or reading the registry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sample_store/ram_plan.h"
#include "sample_store/sample_store.h"
#include "catalogue/tone_id.h"
#include "sample_store/system_ram.h"

namespace quiravo::sample_store {

using system_ram::RamPolicy;
using system_ram::SystemRam;

// Instruments above this many 32-bit bytes convert under the automatic policy
// when less than kAutoAvailableLimit is free.
inline constexpr std::uint64_t kAutoConvertBytes = 1610612736;     // 1.5 GiB
inline constexpr std::uint64_t kAutoAvailableLimit = 8589934592;   // 8 GiB
// A converted load above this asks the user first.
inline constexpr std::uint64_t kConfirmBytes = 2147483648;         // 2 GiB

struct RamEstimate {
  std::uint64_t bytes_native_f32 = 0;  // all counted files as 32-bit floats, plus gap-fill renders
  std::uint64_t bytes_after = 0;       // after the planned conversion
  std::uint64_t file_count = 0;
  std::vector<RateBytes> file_rates;   // ascending by rate
  std::optional<std::uint32_t> downsample_to;
  bool store_i16 = false;
  bool needs_confirm = false;
  std::uint64_t total_ram_bytes = 0;
  std::uint64_t available_ram_bytes = 0;
  std::uint32_t device_rate = 0;
  RamPolicy mode = RamPolicy::Auto;

  RamPlan plan() const { return {downsample_to, bytes_after, store_i16, needs_confirm}; }
};

// One file's decoded size.
struct DecodedSizeProbe {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;  // frames × channels × 4
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  bool probed = false;      // false: the size-based guess
};

// What the decision reads live.
struct RamInputs {
  RamPolicy policy = RamPolicy::Auto;
  SystemRam ram;
  std::uint32_t device_rate = 0;  // 0 keeps every policy from converting
};

// The policy of the environment and this machine's memory now, with the
// output rate the caller keeps.
RamInputs live_ram_inputs(std::uint32_t device_rate);

// The output rate plans convert to until the audio output reports its own.
inline constexpr std::uint32_t kDefaultDeviceRate = 48000;

// What the estimate needs from its owner (the sample library): the library
// root, the live inputs, and the way to the page.
struct RamContext {
  std::filesystem::path root;
  std::function<RamInputs()> inputs = [] { return live_ram_inputs(kDefaultDeviceRate); };
  // Sends "instrument-ram-confirm" with a complete JSON payload; empty while
  // the shell is not up (nothing is sent then).
  std::function<void(std::string payload_json)> send_confirm;
};

// Header probe: NCW headers directly, every other file through the decoder
// layer's probe (via the virtual file system); frames capped at 60 s. A file
// that cannot be probed counts as 44.1 kHz stereo of a quarter of its size in
// frames (at most 60 s). Never fails.
DecodedSizeProbe probe_decoded_size(const std::filesystem::path& path);

// The file sums of an instrument and its layer-split partner (every file of
// the main set, then every file of the layer and articulation folders again),
// with the 16-bit bytes of the gap-fill renders while `gap_fill_enabled`.
// Probes every file; no lock.
RamEstimateSums count_instrument_files(const std::filesystem::path& root, const catalogue::ToneId& tone, bool gap_fill_enabled);

// The decision over known sums. Under Auto a load of more than 1.5 GiB
// converts when the machine reports less than 8 GiB free; Force always
// converts, Off never; an output rate of 0 never converts. A converted load
// above 2 GiB asks first; under Auto so does any load larger than the free
// memory the machine reports.
RamEstimate decide_ram(const RamEstimateSums& sums, const RamInputs& inputs);

// A fresh decision over the tone's sums, from the cache while it is valid.
RamEstimate compute_ram_estimate(SampleStoreLock& store, const RamContext& context, const catalogue::ToneId& tone);

// The tone's plan: the stored one, or on first use computed, logged and
// entered (for the layer-split partner too, unless it has one).
RamPlan log_ram_estimate(SampleStoreLock& store, const RamContext& context, const catalogue::ToneId& tone);

// True when the load must wait for the user's approval. With `ask_page` the
// first waiting call per tone sends "instrument-ram-confirm"; without it the
// call only holds back.
bool request_ram_confirmation(SampleStoreLock& store, const RamContext& context, const catalogue::ToneId& tone,
                              const RamPlan& plan, bool ask_page);

// The decode settings a plan asks of the loaders: its target rate and 16-bit storage.
file_access::DecodeSettings decode_settings_for(const RamPlan& plan);

// Approves the tone and its layer-split partner for the rest of the run.
void approve_instrument_ram(SampleStoreLock& store, const catalogue::ToneId& tone);

// The id files and the page use for a tone: the custom index of a custom
// instrument, else the smallest id of its kind (0 when none).
std::uint16_t wire_tone_id(const catalogue::ToneId& tone);

// Compact JSON writers of an estimate's fields.
void serialize_tone_field(std::string& out, std::uint16_t tone);
void serialize_ram_policy_field(std::string& out, RamPolicy policy);
void serialize_file_rates_field(std::string& out, const std::vector<RateBytes>& rates);
void serialize_downsample_to_field(std::string& out, std::optional<std::uint32_t> rate);
// The estimate as a JSON object, with "tone" first when given.
std::string ram_estimate_json(const RamEstimate& estimate, std::optional<std::uint16_t> tone = std::nullopt);

}  // namespace quiravo::sample_store
