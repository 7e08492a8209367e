// From a parsed model file to a ready model: build_model picks the architecture,
// build_wavenet matches the four presets or builds the general form, the LSTM
// builders are in models/lstm.h.
//
// Every size a file asks for is checked before anything is allocated: the takes
// its geometry implies are walked first (so a short or long weight list gets the
// shortage or leftover text the real takes would give), then weights that are
// not finite, then the limits below. A successful build prints one
// "[Dispatcher]" line on standard error; a failed one prints nothing and leaves
// nothing behind.
//
// Threads: the loading thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "quiravo-fx/nam-inference/src/loader/nam_file.h"
#include "quiravo-fx/nam-inference/src/loader/weight_cursor.h"
#include "quiravo-fx/nam-inference/src/models/nam_model.h"
#include "quiravo-fx/nam-inference/src/models/wavenet.h"

namespace quiravo::fx::nam_inference {

// Limits of the general forms, far beyond every model trained for real use: the
// history one layer reads ((kernel - 1) x dilation frames), the memory of all
// histories, and the multiply-adds plus tanh evaluations per sample, 32 times
// those of the Standard preset.
inline constexpr std::uint64_t kMaxLayerHistory = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t{256} << 20;
std::uint64_t max_work_per_sample();
// What a layer costs at the least, whatever its size: its loop and bookkeeping.
inline constexpr std::uint64_t kLayerOverheadWork = 64;

// The largest model file the load reads. A model within the work limit takes
// fewer weights than four times its work per sample (biases and the initial
// states are the only weights not counted as work); a weight written as text
// takes at most 48 bytes with its separator and indentation, and the
// configuration and metadata get 1 MiB besides. A larger file cannot hold a
// model that builds, so it is refused before it is read.
inline constexpr std::uint64_t kMaxWeightTextBytes = 48;
inline constexpr std::uint64_t kModelFileOverheadBytes = std::uint64_t{1} << 20;
std::uint64_t max_model_file_bytes();

Result<NamModelPtr> build_model(const NamModelData& data);

// Writes a build's "[Dispatcher]" line (with its line feed) to standard error,
// where the process's other diagnostics go: standard output of the headless
// driver carries one JSON answer per line and nothing else.
void print_build_line(std::string_view line);
// Sends the build lines elsewhere instead (nullptr: back to standard error); a
// fuzzer keeps its own reports readable this way.
using BuildLineSink = void (*)(std::string_view line);
void set_build_line_sink(BuildLineSink sink);

Result<NamModelPtr> build_wavenet(const NamModelData& data);

// The preset a configuration matches exactly, if any.
std::optional<WaveNetPreset> match_preset(const NamModelData& data);

// One general-form layer array from the cursor; `layer_counter` numbers layers
// across both arrays for the staggered start positions. The caller has checked
// the geometry (sizes at least 1, takes walked, limits kept).
Result<wavenet::LayerArray> build_wavenet_dyn(WeightCursor& cursor, std::uint64_t input_size, std::uint64_t channels,
                                              std::uint64_t kernel_size, std::uint64_t head_size,
                                              std::span<const std::uint64_t> dilations, bool head_bias,
                                              std::uint64_t& layer_counter);

// Multiply-adds and tanh evaluations per sample of a WaveNet geometry (none on
// overflow); also used by the benchmark.
struct ArrayShape {
  std::uint64_t input_size, channels, kernel_size, head_size, layers;
  bool head_bias;
};
std::optional<std::uint64_t> wavenet_work_per_sample(std::span<const ArrayShape> arrays);

}  // namespace quiravo::fx::nam_inference
