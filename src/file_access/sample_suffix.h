// The suffix rules of sample file stems that decoding needs: dynamic layer
// ("_dyn1".."_dyn4", optionally followed by "_" and one lower-case letter), round
// robin ("_rr" and a number after a layered stem), and numbered layer folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quiravo::file_access {

// Dynamic layer 0-3 of a stem ending in "_dyn1".."_dyn4", after removing one
// trailing "_" + lower-case ASCII letter: "060_dyn3" and "060_dyn3_b" give 2.
std::optional<std::uint8_t> parse_dyn_layer_suffix(std::string_view stem);

// (layer, round-robin number) when the text after the last "_rr" is a decimal
// number of at most 255 (one or more digits, a leading "+" allowed) and the text
// before it has a layer: "060_dyn2_rr3" gives (1, 3), "060_rr3" nothing.
std::optional<std::pair<std::uint8_t, std::uint8_t>> parse_round_robin_suffix(std::string_view stem);

// A non-empty run of ASCII digits whose value is at most 65535.
std::optional<std::uint16_t> parse_digits_u16(std::string_view text);

}  // namespace quiravo::file_access
