/*
 * Runs the library pipeline over one root folder, optionally runs the analysis jobs it would
 * queue, and prints the resulting instrument registry as JSON on `out`, with log lines, step times
 * and counts on `err`. While the pipeline and analysis run, StreamLogger sends the process-wide
 * log to `err`. With --settle, each round hands the records to the registry, builds an analysis
 * queue from the instrument folders and drains it on worker threads. The pipeline then runs again,
 * for at most four rounds or until the queue comes up empty.
 */
#include "library_command.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "common/json_write.h"
#include "common/log.h"
#include "catalogue/analysis_admission.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/library_pipeline.h"
#include "catalogue/registry_dump.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;

// Prints the passes' log lines while the command runs.
class StreamLogger final : public log::Logger {
 public:
  // Saves the current logger and level and installs this one in their place; the destructor puts
  // them back, so loggers made this way must be destroyed in the reverse order of their creation.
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
    // Analysis workers log from several threads, and the lock keeps their lines from mixing on the
    // stream.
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

// The jobs the start-up admission would queue for the pipeline's folders.
std::shared_ptr<catalogue::AnalysisQueue> admit_all(const fs::path& root, const catalogue::LibraryPipelineResult& result,
                                                    std::optional<fs::path> relprobe) {
  auto queue = std::make_shared<catalogue::AnalysisQueue>(root, std::move(relprobe), std::nullopt);
  for (const fs::path& relative : result.instrument_folders) {
    // An empty relative path stands for the root folder itself.
    catalogue::admit_instrument_folder(*queue, relative.empty() ? root : root / relative, true);
  }
  return queue;
}

// Runs the queue's jobs to the end on a few threads of this process.
void drain(catalogue::AnalysisQueue& queue) {
  std::vector<std::thread> workers;
  // Each worker runs analysis_worker over the shared queue, and the joins block until every worker
  // has returned.
  for (std::size_t i = 0; i < catalogue::analysis_worker_count(); ++i) {
    workers.emplace_back([&queue] { catalogue::analysis_worker(queue); });
  }
  for (auto& w : workers) w.join();
}

}  // namespace

const char* const kLibraryUsage =
    "usage: quiravo-dev library ROOT [--second-location] [--quiet] [--settle RELPROBE]\n"
    "  runs the library pipeline over ROOT (writing the sidecar files it generates or\n"
    "  repairs) and prints the instrument registry as JSON; log lines, step times and\n"
    "  the number of analysis jobs start-up would queue go to standard error;\n"
    "  --second-location handles ROOT as a second audio location; --settle runs the\n"
    "  analysis jobs (with RELPROBE) and the pipeline again until no job is left\n";

int run_library_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string root_arg;
  catalogue::LibraryPipelineOptions options;
  bool quiet = false;
  std::optional<fs::path> settle_with;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A --settle with no value after it falls through to the last branch and is refused as an
    // unexpected argument.
    if (a == "--settle" && i + 1 < args.size()) {
      settle_with = args[++i];
    } else if (a == "--second-location") {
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
  // Passing `ec` keeps is_directory from throwing; a filesystem error counts as "not a folder".
  if (root_arg.empty() || !fs::is_directory(root_arg, ec)) {
    err << (root_arg.empty() ? std::string("no library root given") : root_arg + " is not a folder") << "\n"
        << kLibraryUsage;
    return 2;
  }
  const fs::path root = fs::absolute(root_arg, ec).lexically_normal();

  catalogue::LibraryPipelineResult result;
  std::size_t queued = 0;
  {
    // The logger lives only for this block, so the registry JSON and step times below are printed
    // with the earlier logger back in place.
    StreamLogger logger(err, quiet ? log::Level::Warn : log::Level::Info);
    result = catalogue::run_library_pipeline(root, options);
    // The analysis writes what it measured; the next pipeline run settles the
    // sidecars around it. A few rounds reach a library that start-up leaves alone.
    for (int round = 0; settle_with && round < 4; ++round) {
      catalogue::replace_registry(result.records);
      const auto queue = admit_all(root, result, settle_with);
      // An empty queue means nothing is left to analyse, which ends the rounds early.
      if (queue->pending().empty()) break;
      drain(*queue);
      result = catalogue::run_library_pipeline(root, options);
    }
    // Counted after any settling, with no RELPROBE; a second location gets no count.
    if (!options.second_location) queued = admit_all(root, result, std::nullopt)->pending().size();
  }
  out << json::to_pretty_file(catalogue::registry_to_json(result.records));
  for (const auto& step : result.steps) {
    // Milliseconds right-aligned in ten columns with three decimals, e.g. 1.5 ms prints as "
    // 1.500 ms  label".
    err << fmt::format("{:>10.3f} ms  {}\n", std::chrono::duration<double, std::milli>(step.elapsed).count(), step.label);
  }
  err << result.records.size() << " instruments\n";
  if (!options.second_location) err << queued << " analysis jobs start-up would queue\n";
  return 0;
}

}  // namespace quiravo::dev
