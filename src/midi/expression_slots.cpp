/*
 * Hands out expression-table rows by port name. The process-wide ExpressionSlots appends each new
 * name under the write lock, and names() copies the whole list under the read lock.
 */
#include "midi/expression_slots.h"

#include <algorithm>

namespace quiravo::midi {

std::optional<std::size_t> ExpressionSlots::slot_for(std::string_view name) {
  auto names = names_.write();
  const auto it = std::find(names->begin(), names->end(), name);
  if (it != names->end()) return static_cast<std::size_t>(it - names->begin());
  // A 17th distinct name gets no slot and is not stored, so asking for it again also gets none.
  if (names->size() >= kMaxExpressionSlots) return std::nullopt;
  names->emplace_back(name);
  return names->size() - 1;
}

std::vector<std::string> ExpressionSlots::names() const { return *names_.read(); }

ExpressionSlots& expression_slots() {
  static ExpressionSlots slots;
  return slots;
}

}  // namespace quiravo::midi
