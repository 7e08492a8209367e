// Typed argument readers. Each reads one key of an invocation's payload and
// answers the value or the page-facing error text, already wrapped as
// "invalid args `{key}` for command `{name}`: {reason}".
// Instantiated for every type the catalogue uses (generated arg_readers_instances.cpp).
#pragma once

#include "common/result.h"
#include "ipc/arg_types.h"
#include "ipc/invocation.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quiravo::ipc {

struct CommandArgument {
  std::string_view command;
  std::string_view key;
  const Invocation& invocation;
};

// T: an integer type of the catalogue (std::uint8_t, std::int8_t, std::uint16_t,
// std::uint32_t, std::int32_t, std::uint64_t), float, double, bool, std::string,
// one of arg_types.h, std::vector<T> or std::optional<T> (absent or null: no value).
template <class T>
Result<T> read_arg(const CommandArgument& arg);

// A string out of a fixed set; anything else is refused with the set named.
Result<std::string> read_enum_arg(const CommandArgument& arg, std::span<const std::string_view> allowed);

// A text that names something on disk: a path, or a name that becomes part of
// one. The file system reads a text only up to its first NUL, so a text holding
// one would reach another file than the page named; it is refused with the
// command's own not-found text before the command runs: `not_found` with its
// first "{}" replaced by the text received ("folder not found: {}"), or as it
// stands when it has none. Every path and name argument is read here.
Result<std::string> read_path_arg(const CommandArgument& arg, std::string_view not_found);
Result<std::optional<std::string>> read_optional_path_arg(const CommandArgument& arg, std::string_view not_found);

// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace quiravo::ipc
