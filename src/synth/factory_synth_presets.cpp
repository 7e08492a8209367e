/*
 * Pairs each factory preset name with its compiled-in JSON text. The texts are looked up by file
 * stem once, on the first call, into a static table kept in kRows order. find_factory_synth_preset
 * scans that table by name. The views point into static data, so the returned spans and pointers
 * stay valid for the life of the program.
 */
#include "synth/factory_synth_presets.h"

#include <algorithm>
#include <array>

namespace quiravo::synth {
namespace detail {
// Generated from factory_presets/<stem>.json; empty for an unknown stem.
std::string_view factory_preset_file(std::string_view stem);
}  // namespace detail

namespace {

// A preset's display name and the stem of the file its text is generated from.
struct Row {
  std::string_view name;
  std::string_view file_stem;
};

// The row order here is the order factory_synth_presets returns, with the init patch first.
constexpr std::array<Row, 21> kRows = {{
    {kInitPresetName, "init"},
    {"pluck 1", "pluck_1"},
    {"pluck 2", "pluck_2"},
    {"pluck 3", "pluck_3"},
    {"simple", "simple"},
    {"pure vibe", "pure_vibe"},
    {"80s 1", "80s_1"},
    {"80s 2", "80s_2"},
    {"mellow 1", "mellow_1"},
    {"mellow 2", "mellow_2"},
    {"lofi", "lofi"},
    {"eerie", "eerie"},
    {"supersaw 1", "supersaw_1"},
    {"supersaw 2", "supersaw_2"},
    {"swell 1", "swell_1"},
    {"harsh 1", "harsh_1"},
    {"harsh 2", "harsh_2"},
    {"harsh 3", "harsh_3"},
    {"pad 1", "pad_1"},
    {"pad 2", "pad_2"},
    {"pad 3", "pad_3"},
}};

}  // namespace

std::span<const FactorySynthPreset> factory_synth_presets() {
  // Built once under the language's thread-safe static initialisation. A stem with no generated
  // file would give a row with empty text.
  static const std::array<FactorySynthPreset, kRows.size()> table = [] {
    std::array<FactorySynthPreset, kRows.size()> rows;
    for (std::size_t i = 0; i < kRows.size(); ++i)
      rows[i] = {kRows[i].name, detail::factory_preset_file(kRows[i].file_stem)};
    return rows;
  }();
  return table;
}

const FactorySynthPreset* find_factory_synth_preset(std::string_view name) {
  const auto rows = factory_synth_presets();
  // Linear scan with an exact, case-sensitive match that returns the first hit. For example "Pad
  // 1" finds nothing while "pad 1" finds the pad_1 row.
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const FactorySynthPreset& r) { return r.name == name; });
  // The pointer refers into the static table and never dangles.
  return row == rows.end() ? nullptr : &*row;
}

}  // namespace quiravo::synth
