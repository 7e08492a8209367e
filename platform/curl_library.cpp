/*
 * Loads libcurl at run time on the first call to curl(), looks up each function the application
 * needs by name into a Curl table, runs the library's global set-up, and keeps the result in a
 * function-local static. Every caller gets that one shared attempt: the same table, or nullptr
 * after a failure.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "common/log.h"

namespace quiravo::platform::curl_library {

namespace {

constexpr std::string_view kTarget = "quiravo::platform::http";
// The soname of the libcurl the program is built against.
constexpr const char* kLibrary = "libcurl.so.4";

// Stores the symbol cast to the slot's own function-pointer type; a missing symbol leaves the slot
// null and is logged by name.
template <typename F>
bool find(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (slot == nullptr) log::error(kTarget, "{} has no {}", kLibrary, name);
  return slot != nullptr;
}

std::optional<Curl> open_curl() {
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    log::error(kTarget, "cannot open {}: {}", kLibrary, reason != nullptr ? reason : "unknown reason");
    return std::nullopt;
  }
  // Kept open for the life of the process.
  Curl c{};
  // The && chain stops at the first missing function, so only that one is logged.
  const bool all = find(library, "curl_global_init", c.global_init) && find(library, "curl_easy_init", c.easy_init) &&
                   find(library, "curl_easy_setopt", c.easy_setopt) &&
                   find(library, "curl_easy_perform", c.easy_perform) &&
                   find(library, "curl_easy_getinfo", c.easy_getinfo) &&
                   find(library, "curl_easy_cleanup", c.easy_cleanup) &&
                   find(library, "curl_easy_strerror", c.easy_strerror) &&
                   find(library, "curl_slist_append", c.slist_append) &&
                   find(library, "curl_slist_free_all", c.slist_free_all);
  if (!all) return std::nullopt;
  c.global_init(CURL_GLOBAL_DEFAULT);
  return c;
}

}  // namespace

const Curl* curl() {
  // A function-local static is initialised once, even when threads call at the same time, so a
  // failed open is never retried.
  static const std::optional<Curl> opened = open_curl();
  return opened ? &*opened : nullptr;
}

}  // namespace quiravo::platform::curl_library
