// The folder's peak gain as "maxGain" in instrument.json: a line edit that leaves
// every other line as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "folder_handle.h"
#include "output.h"

namespace relprobe {

// Gain in dB, to one decimal, that brings `peak` to full scale.
float max_gain_db(float peak);

// "6" for a whole number, else the shortest text that reads back as the value.
std::string max_gain_value_text(float gain);

struct GainEdit {
  bool changed = false;  // false: the file keeps its exact bytes
  std::string text;
};

// Replaces existing "maxGain" lines, or inserts one after the first "gain" line
// (else after the first "behavior" line). The edited text may be invalid JSON
// when the input was; callers check before writing.
GainEdit edit_max_gain(std::string_view text, std::string_view value_text);

// Reads, edits, checks and writes the folder's instrument.json; reports the
// dry-run line or a failure. Unless it is a dry run, the caller holds the
// folder's sidecar lock.
void write_max_gain(const FolderHandle& folder, bool dry_run, float peak, Output& output);

}  // namespace relprobe
