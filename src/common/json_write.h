// Writing json::Value documents the way our sidecar and settings files are
// written: object keys in ascending byte order at every level (of repeated keys
// the last one counts), two spaces of indentation, ": " between key and value,
// empty containers as "{}" and "[]". Integers are written as integers, floats
// always with a fraction or an exponent (2.0 stays "2.0", 1e21 is "1e21",
// 1.5e-7 is "1.5e-7"), non-finite floats as null. Strings are written as UTF-8
// with only '"', '\\' and control characters escaped.
// Pure functions; any thread.
#pragma once

#include <string>

#include "common/json_read.h"

namespace quiravo::json {

// The pretty text without a final newline.
std::string to_pretty(const Value& value);
// The file form: the pretty text and one "\n".
std::string to_pretty_file(const Value& value);
// The same document on one line, without spaces ({"a":1,"b":[true,null]}).
std::string to_compact(const Value& value);

// A float's text as written in documents ("1.0", "0.3", "1e21", "null" for NaN).
std::string format_float(double value);

}  // namespace quiravo::json
