// One HTTPS GET with libcurl for the updater: certificates and host names
// checked, HTTPS only (redirects included), limits on time, stall and size.
// Blocking; any thread but the main thread and the audio thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quiravo::platform::https_fetch {

struct FetchOptions {
  std::chrono::milliseconds timeout{30000};          // the whole request
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::seconds stall{30};                     // no byte for this long ends it
  std::uint64_t max_bytes = 1u << 20;                 // a longer body ends it
  std::optional<std::filesystem::path> ca_file;       // none: the system's trust store
  std::string user_agent = "quiravo-updater";
};

struct Body {
  // Once, before the first chunk: the announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // Each piece of the body in order; false ends the request with an error.
  std::function<bool(std::string_view chunk)> chunk;
};

// GETs the address, following at most five redirects to HTTPS addresses only.
// Anything but a 200 answer, a body shorter than announced or longer than
// max_bytes is an error that names the address and the reason.
Result<void> https_get(const std::string& url, const FetchOptions& options, const Body& body);

// The body as text (for small documents).
Result<std::string> https_get_text(const std::string& url, const FetchOptions& options);

}  // namespace quiravo::platform::https_fetch
