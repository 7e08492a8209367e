/*
 * Implements the real takes on a WeightCursor and the dry run of TakeWalk over the same two error
 * texts, so both report the same numbers for the same sequence of take sizes.
 */
#include "quiravo-fx/nam-inference/src/loader/weight_cursor.h"

#include <cmath>

#include <fmt/format.h>

namespace quiravo::fx::nam_inference {

std::string shortage_text(std::uint64_t n, std::uint64_t pos, std::uint64_t total) {
  return fmt::format("Pesos insuficientes: necessários {} a partir da posição {}, disponíveis {}", n, pos, total);
}

std::string leftover_text(std::uint64_t consumed, std::uint64_t total) {
  return fmt::format("Modelo com pesos inconsistentes: consumidos {}, total {}", consumed, total);
}

Result<std::span<const float>> take_weights(WeightCursor& cursor, std::uint64_t n) {
  const std::uint64_t total = cursor.weights.size();
  // read_pos is tested against total first so total - read_pos cannot wrap; comparing n with the
  // room left avoids overflowing read_pos + n.
  if (cursor.read_pos > total || n > total - cursor.read_pos) {
    return Error(shortage_text(n, cursor.read_pos, total));
  }
  std::span<const float> out = cursor.weights.subspan(cursor.read_pos, n);
  cursor.read_pos += n;
  return out;
}

Result<void> expect_all_taken(const WeightCursor& cursor) {
  if (cursor.read_pos != cursor.weights.size()) return Error(leftover_text(cursor.read_pos, cursor.weights.size()));
  return ok();
}

std::optional<std::uint64_t> checked_mul(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a || !b) return std::nullopt;
  std::uint64_t r = 0;
  // A none operand or a product past 2^64 - 1 gives none, so one overflow anywhere in a size
  // expression carries through to the end.
  if (__builtin_mul_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}

std::optional<std::uint64_t> checked_add(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a || !b) return std::nullopt;
  std::uint64_t r = 0;
  if (__builtin_add_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}

namespace {
Error too_large() { return Error("Modelo grande demais: a geometria pede mais pesos do que um arquivo pode conter"); }
}  // namespace

void TakeWalk::take(std::optional<std::uint64_t> n) {
  if (error_) return;
  if (!n) {
    error_ = too_large();
    return;
  }
  // pos_ never exceeds total_, so total_ - pos_ is the room left and cannot wrap.
  if (*n > total_ - pos_) {
    error_ = Error(shortage_text(*n, pos_, total_));
    return;
  }
  pos_ += *n;
}

void TakeWalk::take_group(std::span<const std::optional<std::uint64_t>> group, std::uint64_t count) {
  if (error_ || count == 0) return;
  // size turns none if any member is none or the sum overflows; such a group falls through to one
  // walk of its members, where a none member fails as too large or an earlier take fails as a
  // shortage.
  std::optional<std::uint64_t> size = 0;
  for (const auto& n : group) size = checked_add(size, n);
  if (size && *size > 0) {
    // Whole groups that fit; the next one (if any is left) fails inside.
    const std::uint64_t fit = (total_ - pos_) / *size;
    const std::uint64_t whole = fit < count ? fit : count;
    // *size * whole is at most total_ - pos_, so it cannot overflow.
    pos_ += *size * whole;
    if (whole == count) return;
  } else if (size) {
    return;  // groups of nothing
  }
  for (const auto& n : group) take(n);
}

Result<void> TakeWalk::finish() const {
  // A recorded error is returned in place of the leftover check.
  if (error_) return *error_;
  if (pos_ != total_) return Error(leftover_text(pos_, total_));
  return ok();
}

Result<void> check_finite(std::span<const float> weights) {
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (!std::isfinite(weights[i])) return Error(fmt::format("Peso não finito na posição {}", i));
  }
  return ok();
}

}  // namespace quiravo::fx::nam_inference
