/*
 * Turns the numeric button, cmd and mode indices into the texts the page uses, with an empty text
 * for any index past a table.
 */
#include "trackpad_viz/src/ui_event.h"

#include <array>

namespace quiravo::trackpad_viz {

namespace {

// Bounds-checked lookup shared by the three tables.
template <std::size_t N>
std::string_view text_at(const std::array<std::string_view, N>& texts, std::size_t i) {
  return i < N ? texts[i] : std::string_view{};
}

}  // namespace

std::string_view button_text(std::uint8_t button) {
  static constexpr std::array<std::string_view, 4> kTexts{"S", "L", "D", "R"};
  return text_at(kTexts, button);
}

std::string_view cmd_text(std::uint8_t cmd) {
  static constexpr std::array<std::string_view, 3> kTexts{"none", "above", "below"};
  return text_at(kTexts, cmd);
}

std::string_view mode_text(EngineMode mode) {
  static constexpr std::array<std::string_view, 4> kTexts{"piano", "autospread", "guitar", "fingerpick"};
  // The mode's underlying value serves as the index.
  return text_at(kTexts, static_cast<std::uint8_t>(mode));
}

}  // namespace quiravo::trackpad_viz
