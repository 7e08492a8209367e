/*
 * Runs one blocking libcurl GET whose body streams through Body's callbacks: https_get sets up the
 * easy handle, on_data passes each chunk through a Transfer that counts bytes and fires started
 * once, and the flags Transfer records decide the error reported after easy_perform.
 * https_get_text gathers the chunks into one string.
 */
#include "platform/https_fetch.h"

#include "platform/curl_library.h"

#include <memory>

namespace quiravo::platform::https_fetch {

namespace {

using curl_library::Curl;

// State shared by https_get and on_data for one easy_perform; curl gets its address as WRITEDATA,
// so it must outlive the transfer.
struct Transfer {
  const Curl* c = nullptr;
  CURL* curl = nullptr;
  const Body* body = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool started = false;
  bool too_long = false;
  bool stopped = false;

  // Started goes out once the answer's headers are in, before its first byte.
  void start() {
    // Runs for every chunk and once more after a 200 answer; the flag keeps started to one call,
    // and the late call covers an empty body.
    if (started) return;
    started = true;
    curl_off_t length = -1;
    c->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (body->started) body->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->start();
  transfer->received += bytes;
  // The running total, not one chunk, is checked: with max_bytes 1048576, a chunk that brings the
  // total to 1048577 ends it. Returning 0 makes curl abort the transfer.
  if (transfer->received > transfer->max_bytes) {
    transfer->too_long = true;
    return 0;
  }
  // With no chunk callback the bytes are only counted.
  if (transfer->body->chunk && !transfer->body->chunk(std::string_view(data, bytes))) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

// The unique_ptr deleter, so easy_cleanup runs on every return path.
struct CurlCleanup {
  const Curl* c;
  void operator()(CURL* curl) const { c->easy_cleanup(curl); }
};

}  // namespace

Result<void> https_get(const std::string& url, const FetchOptions& options, const Body& body) {
  const Curl* c = curl_library::curl();
  if (c == nullptr) return Error("the HTTP client could not be created");
  std::unique_ptr<CURL, CurlCleanup> handle(c->easy_init(), CurlCleanup{c});
  if (!handle) return Error("the HTTP client could not be created");
  CURL* curl = handle.get();
  Transfer transfer{c, curl, &body, options.max_bytes};
  // Zeroed so an empty buffer after a failure falls back to easy_strerror.
  char error_text[CURL_ERROR_SIZE] = {};
  c->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  c->easy_setopt(curl, CURLOPT_URL, url.c_str());
  // HTTPS only, before and after every redirect: a plain connection would let
  // anyone on the way swap the release document or the package.
  c->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  c->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  c->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  c->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  c->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) c->easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  c->easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  c->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  c->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  c->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall.count()));
  // Rejects an announced length over the limit before the body arrives; on_data covers unannounced
  // lengths.
  c->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  // Worker threads: no signals for name look-up time-outs.
  c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Answers of 400 and above fail in curl instead of reaching chunk.
  c->easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  c->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = c->easy_perform(curl);
  // Checked before code: on_data's aborts come back as a write error, and these flags name the
  // cause.
  if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED)
    return Error("the answer from " + url + " is longer than " + std::to_string(options.max_bytes) + " bytes");
  if (transfer.stopped) return Error("the download from " + url + " was stopped");
  if (code != CURLE_OK) {
    const std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(c->easy_strerror(code));
    return Error("network: " + url + ": " + text);
  }
  long status = 0;
  c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Other successful answers, such as 204, are errors too.
  if (status != 200) return Error("network: " + url + " answered http " + std::to_string(status));
  transfer.start();  // an empty body still starts
  return ok();
}

Result<std::string> https_get_text(const std::string& url, const FetchOptions& options) {
  std::string text;
  Body body;
  // Only chunk is set, so start() calls nothing; max_bytes bounds the string.
  body.chunk = [&text](std::string_view chunk) {
    text += chunk;
    return true;
  };
  if (auto got = https_get(url, options, body); !got) return got.error();
  return text;
}

}  // namespace quiravo::platform::https_fetch
