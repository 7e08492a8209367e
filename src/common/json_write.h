// Writing json::Value documents the way our sidecar and settings files are
// written: object keys in ascending byte order at every level (of repeated keys
// the last one counts), two spaces of indentation, ": " between key and value,
// empty containers as "{}" and "[]". Integers are written as integers, floats
// always with a fraction or an exponent (2.0 stays "2.0", 1e21 is "1e21",
// 1.5e-7 is "1.5e-7"), non-finite floats as null. Strings are written as UTF-8
// with only '"', '\\' and control characters escaped.
// WriteOptions change two things for formats that need them: members in the
// order the document holds them, and floats as 32-bit values.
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

struct WriteOptions {
  // Members in document order, each written as it stands, instead of sorted by
  // key with repeated keys merged.
  bool keep_member_order = false;
  // Every float is a 32-bit value: written with the shortest digits that read
  // back to the same float (format_float32).
  bool single_precision = false;
};
std::string to_pretty(const Value& value, const WriteOptions& options);
std::string to_compact(const Value& value, const WriteOptions& options);

// A float's text as written in documents ("1.0", "0.3", "1e21", "null" for NaN).
std::string format_float(double value);
// A 32-bit float's text: the shortest digits of its own precision, written
// plainly from 1e-6 up to below 1e13 ("632.0", "0.000015315138") and with an
// exponent outside that ("1e-7", "1.5e-7", "2.5e13"); "null" when not finite.
std::string format_float32(float value);

}  // namespace quiravo::json
