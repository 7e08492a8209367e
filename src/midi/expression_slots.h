// `ExpressionSlots`: the names of the input ports that own a row of the
// expression table, at most 16. A port's slot is its name's position; names
// are only ever appended, so a port keeps its slot across reconnects and
// replugs for the life of the process. Behind a reader-writer lock that only
// the connect pass takes for writing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/rwlock.h"

namespace quiravo::midi {

inline constexpr std::size_t kMaxExpressionSlots = 16;

class ExpressionSlots {
 public:
  // The slot of `name` (compared exactly), appending it while fewer than 16
  // names are held; none once every slot belongs to another name. The
  // watcher's thread (the connect pass).
  std::optional<std::size_t> slot_for(std::string_view name);
  // Any thread.
  std::vector<std::string> names() const;

 private:
  RwLocked<std::vector<std::string>> names_;
};

ExpressionSlots& expression_slots();

}  // namespace quiravo::midi
