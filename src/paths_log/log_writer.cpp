#include "paths_log/log_writer.h"

#include "common/named_thread.h"
#include "paths_log/log_locations.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace quiravo::paths_log::log_writer {
namespace {

// The writer's own state; touched by the writer thread alone.
class WriterState {
 public:
  // Handles one batch in arrival order and writes what it produced. True at a Stop.
  bool take(std::vector<LogMessage>& batch) {
    std::vector<std::string> out;
    bool stop = false;
    for (LogMessage& message : batch) {
      if (auto* line = std::get_if<Line>(&message)) {
        add_line(std::move(line->text), out);
      } else if (auto* open = std::get_if<OpenFile>(&message)) {
        open_file(std::move(*open), out);
      } else {
        stop = true;
        break;
      }
    }
    write(out);
    return stop;
  }

 private:
  void add_line(std::string text, std::vector<std::string>& out) {
    if (path_) {
      out.push_back(std::move(text));
    } else if (pending_.size() < kMaxPendingLines) {
      pending_.push_back(std::move(text));
    }
  }

  void open_file(OpenFile open, std::vector<std::string>& out) {
    if (path_) return;
    out.push_back(std::move(open.header));
    for (std::string& line : pending_) out.push_back(std::move(line));
    pending_.clear();
    path_ = std::move(open.path);
  }

  void write(const std::vector<std::string>& out) {
    if (!path_) return;
    const std::span<const std::string> all(out);
    for (std::size_t at = 0; at < all.size(); at += log_locations::kMaxEntriesPerAppend) {
      const std::size_t n = std::min(log_locations::kMaxEntriesPerAppend, all.size() - at);
      (void)log_locations::append_log_entries(*path_, all.subspan(at, n));
    }
  }

  std::optional<std::filesystem::path> path_;
  std::deque<std::string> pending_;
};

void run_writer(LogChannel& channel) {
  WriterState state;
  std::vector<LogMessage> batch;
  for (;;) {
    batch.clear();
    batch.push_back(channel.recv());
    // What is already queued joins the batch; the cap keeps a busy stream of
    // producers from holding the batch open forever.
    while (batch.size() < kChannelCapacity) {
      std::optional<LogMessage> more = channel.try_recv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    if (state.take(batch)) return;
  }
}

}  // namespace

SendStatus LogChannel::try_send(LogMessage message) {
  if (closed_.load(std::memory_order_acquire)) return SendStatus::Closed;
  if (!ring_.try_push(message)) return SendStatus::Full;
  published_.fetch_add(1, std::memory_order_release);
  published_.notify_one();
  return SendStatus::Sent;
}

SendStatus LogChannel::send_until(LogMessage message, std::chrono::steady_clock::time_point deadline) {
  // A full inbox means the writer is busy draining it: poll for room.
  for (;;) {
    if (closed_.load(std::memory_order_acquire)) return SendStatus::Closed;
    if (ring_.try_push(message)) break;
    if (std::chrono::steady_clock::now() >= deadline) return SendStatus::Full;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  published_.fetch_add(1, std::memory_order_release);
  published_.notify_one();
  return SendStatus::Sent;
}

SendStatus LogChannel::send(LogMessage message) {
  return send_until(std::move(message), std::chrono::steady_clock::time_point::max());
}

LogMessage LogChannel::recv() {
  for (;;) {
    if (std::optional<LogMessage> message = ring_.try_pop()) return std::move(*message);
    // Read the counter before looking again: a send that lands after the second look
    // has bumped it, so the wait returns at once instead of sleeping past it.
    const std::uint32_t seen = published_.load(std::memory_order_acquire);
    if (std::optional<LogMessage> message = ring_.try_pop()) return std::move(*message);
    published_.wait(seen, std::memory_order_acquire);
  }
}

std::optional<LogMessage> LogChannel::try_recv() { return ring_.try_pop(); }

LogWriterThread::LogWriterThread(std::shared_ptr<LogChannel> channel)
    : channel_(std::move(channel)), shared_(std::make_shared<Shared>()) {
  thread_ = spawn_named(kThreadName, [shared = shared_, channel = channel_] {
    try {
      run_writer(*channel);
    } catch (...) {
      // Nothing to report to: the log itself is what failed.
    }
    channel->close();
    {
      std::lock_guard lock(shared->mutex);
      shared->finished = true;
    }
    shared->done.notify_all();
  });
}

LogWriterThread::~LogWriterThread() {
  if (!thread_.joinable()) return;
  if (finished()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool LogWriterThread::finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

bool LogWriterThread::stop(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (channel_->send_until(Stop{}, deadline) == SendStatus::Full) return false;
  std::unique_lock lock(shared_->mutex);
  if (!shared_->done.wait_until(lock, deadline, [&] { return shared_->finished; })) return false;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace quiravo::paths_log::log_writer
