// The records of an amp-model file and the reader of the ".nam" JSON form.
//
// read_nam_json checks the whole file for UTF-8 first, then reads one JSON
// object (or an array holding the members by position) strictly: required
// members, one occurrence of every known field, integers only where a size is
// asked for, nothing but white space after the document. Unknown members are
// skipped whatever they hold. Errors carry the JSON reader's texts with line and
// column ("duplicate field `dilations` at line 1 column 40", "invalid type:
// null, expected a sequence at ...", "missing field `config` at ...").
//
// Threads: the loading thread; pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "common/result.h"

namespace quiravo::fx::nam_inference {

struct NamLayerConfig {
  std::optional<std::uint64_t> input_size;
  std::optional<std::uint64_t> condition_size;
  std::optional<std::uint64_t> head_size;
  std::optional<std::uint64_t> channels;
  std::optional<std::uint64_t> kernel_size;
  std::optional<std::vector<std::uint64_t>> dilations;
  std::optional<std::string> activation;
  std::optional<bool> gated;
  std::optional<bool> head_bias;
};

struct NamConfig {
  std::vector<NamLayerConfig> layers;  // empty when absent
  std::optional<std::string> head;
  std::optional<float> head_scale;
  std::optional<std::uint64_t> num_layers;
  std::optional<std::uint64_t> hidden_size;
};

struct NamDate {
  std::optional<std::int32_t> year, month, day, hour, minute, second;
};

struct NamMetadata {
  std::optional<NamDate> date;
  std::optional<std::string> name, modeled_by, gear_make, gear_model, gear_type, tone_type;
  std::optional<json::Value> training;
  std::optional<float> input_level_dbu, output_level_dbu, loudness;
};

struct NamModelData {
  std::optional<std::string> version;
  std::string architecture;
  NamConfig config;
  std::vector<float> weights;
  std::optional<float> sample_rate;
  std::optional<NamMetadata> metadata;
};

// "NAM JSON not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 7" for
// bytes that are not UTF-8; otherwise the JSON reader's texts.
Result<NamModelData> read_nam_json(std::string_view bytes);

// How a UTF-8 decoder describes the first ill-formed sequence: "invalid utf-8
// sequence of N bytes from index I", or "incomplete utf-8 byte sequence from
// index I" when the text ends inside a character; none for valid text.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace quiravo::fx::nam_inference
