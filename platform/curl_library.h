// libcurl, opened on first use rather than with the program. With the TLS,
// LDAP and SSH libraries it brings, it is a large share of what the dynamic
// loader maps and relocates before the program's first line runs, and only the
// updater and the bug report send anything over HTTP.
#pragma once

#include <curl/curl.h>

namespace quiravo::platform::curl_library {

// The functions the application calls, from the opened library.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Any thread. Opens libcurl and runs its global set-up, once; nullptr when the
// library or one of its functions cannot be found (the reason is logged once).
const Curl* curl();

}  // namespace quiravo::platform::curl_library
