/*
 * Maps each load depth to the name log lines print, falling back to "Full" for a value outside the
 * enum.
 */
#include "sample_store/loader_command.h"

namespace quiravo::sample_store {

std::string_view load_depth_name(LoadDepth depth) {
  switch (depth) {
    case LoadDepth::Full: return "Full";
    case LoadDepth::CAndGs: return "CAndGs";
    case LoadDepth::COnly: return "COnly";
  }
  return "Full";
}

}  // namespace quiravo::sample_store
