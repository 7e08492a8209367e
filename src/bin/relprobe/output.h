// Where relprobe's report lines go. Progress lines go to `out`, error lines to
// `err`; each call carries one whole line (with its line feed), and lines of
// different workers may interleave but are never torn. Any thread may call.
#pragma once

#include <mutex>
#include <string_view>

namespace relprobe {

class Output {
 public:
  virtual ~Output() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

// Standard output and standard error, each line written and flushed whole.
class StandardStreams final : public Output {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;

 private:
  std::mutex mutex_;
};

}  // namespace relprobe
