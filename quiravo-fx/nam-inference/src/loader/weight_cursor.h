// Reading a model's flat weight list front to back, and checking a geometry's
// weight needs before anything is allocated.
//
// Every builder takes its weights from a WeightCursor in strict sequence; a take
// that runs past the end fails with the shortage text, weights left over after
// the last take with the leftover text. TakeWalk runs the same sequence of take
// sizes without reading, with overflow-checked sizes, so a builder can refuse a
// list that is too short or too long with exactly the texts the real takes would
// give, before it allocates a single buffer for a geometry that may be huge.
//
// Threads: the loading thread; nothing here is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace quiravo::fx::nam_inference {

struct WeightCursor {
  std::span<const float> weights;
  std::uint64_t read_pos = 0;
};

// "Pesos insuficientes: necessários {n} a partir da posição {pos}, disponíveis {total}"
std::string shortage_text(std::uint64_t n, std::uint64_t pos, std::uint64_t total);
// "Modelo com pesos inconsistentes: consumidos {consumed}, total {total}"
std::string leftover_text(std::uint64_t consumed, std::uint64_t total);

// The next n weights; read_pos moves past them. A shortage leaves read_pos alone.
Result<std::span<const float>> take_weights(WeightCursor& cursor, std::uint64_t n);

// Fails with the leftover text unless every weight has been taken.
Result<void> expect_all_taken(const WeightCursor& cursor);

// Checked arithmetic for geometry sizes: none on overflow.
std::optional<std::uint64_t> checked_mul(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b);
std::optional<std::uint64_t> checked_add(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b);

// A dry run of the takes. The first take that cannot be met decides the error;
// later takes are ignored. A size that overflowed (none) can never be met and is
// reported as a geometry too large for any file.
class TakeWalk {
 public:
  explicit TakeWalk(std::uint64_t total) : total_(total) {}

  void take(std::optional<std::uint64_t> n);
  // `count` repetitions of a group of takes, walked in one step however long
  // the run of equal layers is.
  void take_group(std::span<const std::optional<std::uint64_t>> group, std::uint64_t count);

  std::uint64_t position() const { return pos_; }
  // The first shortage, or the leftover text when the takes end early.
  Result<void> finish() const;

 private:
  std::uint64_t total_;
  std::uint64_t pos_ = 0;
  std::optional<Error> error_;
};

// Refuses a list holding NaN or an infinity: such a model would load and play
// silence. "Peso não finito na posição {index}".
Result<void> check_finite(std::span<const float> weights);

}  // namespace quiravo::fx::nam_inference
