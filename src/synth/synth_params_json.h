// The JSON form of a synth patch: one lenient reader and two writers.
//
// Reading takes an object by key or an array by position; every key is
// optional, keys that name no field are skipped, numbers are rounded (halves
// away from zero) and saturated into integer fields, a float beyond the float
// range becomes an infinity, an unknown enumeration word takes the fallback.
// Only a wrong JSON type (null included) or an over-long array fails, with the
// JSON reader's text ("invalid type: null, expected f32 at line 1 column 20",
// "invalid length 164, expected fewer elements in array"); no partly read
// record is ever returned. Of a key given twice the later value counts.
//
// Writing lists all 163 keys in record order, floats with the shortest digits
// of their 32-bit value (non-finite as null, which the reader refuses).
// Pure functions; any thread but the audio thread (they allocate).
#pragma once

#include <string>
#include <vector>

#include "common/json_read.h"
#include "common/result.h"
#include "synth/synth_params.h"

namespace quiravo::synth {

Result<SynthParams> synth_params_from_json(const json::Value& value);

// The value of the key `eq_bands`: an array of band objects (by key) or band
// arrays (by position, at most eight values).
Result<std::vector<SynthEqBand>> deserialize_synth_eq_bands(const json::Value& value);

// The whole record as a JSON document, members in record order.
json::Value synth_params_to_value(const SynthParams& params);

// Compact text, without any white space: command replies.
std::string synth_params_to_json(const SynthParams& params);
// Two-space indented text without a final newline: preset files.
std::string synth_params_to_pretty_json(const SynthParams& params);

}  // namespace quiravo::synth
