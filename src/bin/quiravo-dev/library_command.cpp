#include "library_command.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <ostream>

#include "common/json_write.h"
#include "common/log.h"
#include "catalogue/library_pipeline.h"
#include "catalogue/registry_dump.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;

// Prints the passes' log lines while the command runs.
class StreamLogger final : public log::Logger {
 public:
  StreamLogger(std::ostream& out, log::Level max) : out_(out), max_(max) {
    previous_ = log::logger();
    previous_level_ = log::max_level();
    log::set_logger(this);
    log::set_max_level(max);
  }
  ~StreamLogger() override {
    log::set_logger(previous_);
    log::set_max_level(previous_level_);
  }
  bool enabled(log::Level level, std::string_view) const override { return level <= max_; }
  void log(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    out_ << log::level_name(level) << " " << target << ": " << message << "\n";
  }

 private:
  std::ostream& out_;
  log::Level max_;
  log::Logger* previous_ = nullptr;
  log::Level previous_level_ = log::Level::Info;
  std::mutex mutex_;
};

}  // namespace

const char* const kLibraryUsage =
    "usage: quiravo-dev library ROOT [--second-location] [--quiet]\n"
    "  runs the library pipeline over ROOT (writing the sidecar files it generates or\n"
    "  repairs) and prints the instrument registry as JSON; log lines and step times go\n"
    "  to standard error; --second-location handles ROOT as a second audio location\n";

int run_library_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string root_arg;
  catalogue::LibraryPipelineOptions options;
  bool quiet = false;
  for (const std::string& a : args) {
    if (a == "--second-location") {
      options.second_location = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] != '-' && root_arg.empty()) {
      root_arg = a;
    } else {
      err << "unexpected argument " << a << "\n" << kLibraryUsage;
      return 2;
    }
  }
  std::error_code ec;
  if (root_arg.empty() || !fs::is_directory(root_arg, ec)) {
    err << (root_arg.empty() ? std::string("no library root given") : root_arg + " is not a folder") << "\n"
        << kLibraryUsage;
    return 2;
  }
  const fs::path root = fs::absolute(root_arg, ec).lexically_normal();

  catalogue::LibraryPipelineResult result;
  {
    StreamLogger logger(err, quiet ? log::Level::Warn : log::Level::Info);
    result = catalogue::run_library_pipeline(root, options);
  }
  out << json::to_pretty_file(catalogue::registry_to_json(result.records));
  for (const auto& step : result.steps) {
    err << fmt::format("{:>10.3f} ms  {}\n", std::chrono::duration<double, std::milli>(step.elapsed).count(), step.label);
  }
  err << result.records.size() << " instruments\n";
  return 0;
}

}  // namespace quiravo::dev
