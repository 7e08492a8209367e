// The "app-log-writer" thread: lines held before the file is known, the header, the
// first file staying fixed, batches beyond one slice, and stopping with a flush.
#include "paths_log/log_writer.h"

#include "support/scratch.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quiravo::paths_log::log_writer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quiravo::testing::TempDir;

// The channel is shared between the test and the writer thread. line and open assert that each
// send was accepted, and stop waits up to ten seconds.
struct Harness {
  Harness() : channel(std::make_shared<LogChannel>()), writer(std::make_unique<LogWriterThread>(channel)) {}
  void line(std::string text) { ASSERT_EQ(channel->send(Line{std::move(text)}), SendStatus::Sent); }
  void open(const fs::path& path, std::string header) {
    ASSERT_EQ(channel->send(OpenFile{path, std::move(header)}), SendStatus::Sent);
  }
  bool stop() { return writer->stop(10s); }

  std::shared_ptr<LogChannel> channel;
  std::unique_ptr<LogWriterThread> writer;
};

// Before a file is known, only the first 500 lines are held and the later 100 are lost. The file
// gets 1 header, 500 held lines and 1 later line, which is 502.
TEST(LogWriter, KeepsFiveHundredLinesUntilTheFileOpens) {
  TempDir tmp;
  Harness h;
  for (int i = 0; i < 600; ++i) h.line("early " + std::to_string(i));
  h.open(tmp / "logs/app.log", "HEADER");
  h.line("later");
  ASSERT_TRUE(h.stop());

  const auto lines = quiravo::testing::read_lines(tmp / "logs/app.log");
  ASSERT_EQ(lines.size(), 502u);
  EXPECT_EQ(lines[0], "HEADER");
  EXPECT_EQ(lines[1], "early 0");
  EXPECT_EQ(lines[500], "early 499");
  EXPECT_EQ(lines[501], "later");
}

TEST(LogWriter, RunsOnAThreadNamedAppLogWriter) {
  Harness h;
  // This counts threads of this process whose comm equals kThreadName, plus the newline the kernel
  // adds.
  auto named_threads = [] {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      count += quiravo::testing::read_file(task.path() / "comm") == std::string(kThreadName) + "\n";
    }
    return count;
  };
  int found = 0;
  // The test polls up to 400 times at 5 ms, since the thread may not have named itself yet, and
  // expects exactly one such thread.
  for (int i = 0; i < 400 && found == 0; ++i) {
    found = named_threads();
    if (found == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(found, 1);
  ASSERT_TRUE(h.stop());
}

// A second OpenFile is ignored. b.log is never created, its header is never written, and "two"
// goes to a.log.
TEST(LogWriter, TheFirstFileStays) {
  TempDir tmp;
  Harness h;
  h.open(tmp / "a.log", "A");
  h.line("one");
  h.open(tmp / "b.log", "B");
  h.line("two");
  ASSERT_TRUE(h.stop());
  EXPECT_EQ(quiravo::testing::read_file(tmp / "a.log"), "A\none\ntwo\n");
  EXPECT_FALSE(fs::exists(tmp / "b.log"));
}

// 450 held lines stay under the 500 cap. Together with 900 live lines they span several slices,
// and the order must survive every slice boundary: 1 + 450 + 900 lines in total.
TEST(LogWriter, WritesBatchesLongerThanOneSliceInOrder) {
  TempDir tmp;
  Harness h;
  for (int i = 0; i < 450; ++i) h.line("held " + std::to_string(i));
  h.open(tmp / "app.log", "H");
  for (int i = 0; i < 900; ++i) h.line("live " + std::to_string(i));
  ASSERT_TRUE(h.stop());

  const auto lines = quiravo::testing::read_lines(tmp / "app.log");
  ASSERT_EQ(lines.size(), 1u + 450u + 900u);
  for (int i = 0; i < 450; ++i) ASSERT_EQ(lines[1 + i], "held " + std::to_string(i));
  for (int i = 0; i < 900; ++i) ASSERT_EQ(lines[451 + i], "live " + std::to_string(i));
}

// Lines sent before stop are flushed. Afterwards both try_send and send report Closed, and a
// repeated stop returns true.
TEST(LogWriter, StopWritesWhatCameBeforeAndRefusesWhatComesAfter) {
  TempDir tmp;
  Harness h;
  h.open(tmp / "app.log", "H");
  h.line("before");
  ASSERT_TRUE(h.stop());
  EXPECT_TRUE(h.writer->finished());
  EXPECT_EQ(h.channel->try_send(Line{"after"}), SendStatus::Closed);
  EXPECT_EQ(h.channel->send(OpenFile{tmp / "other.log", "X"}), SendStatus::Closed);
  EXPECT_EQ(quiravo::testing::read_file(tmp / "app.log"), "H\nbefore\n");
  EXPECT_TRUE(h.stop());  // a second stop finds the writer gone
}

// Without an OpenFile, held lines are dropped at stop and no file is created.
TEST(LogWriter, StopWithoutAFileWritesNothing) {
  TempDir tmp;
  Harness h;
  h.line("never written");
  ASSERT_TRUE(h.stop());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(LogChannel, FullInboxRefusesWithoutWaiting) {
  // With capacity 2, the third try_send fails at once, and send_until gives up at its 20 ms
  // deadline. Once a recv frees a slot, "e" is accepted and order stays first in, first out.
  LogChannel channel(2);
  EXPECT_EQ(channel.try_send(Line{"a"}), SendStatus::Sent);
  EXPECT_EQ(channel.try_send(Line{"b"}), SendStatus::Sent);
  EXPECT_EQ(channel.try_send(Line{"c"}), SendStatus::Full);
  EXPECT_EQ(channel.send_until(Line{"d"}, std::chrono::steady_clock::now() + 20ms), SendStatus::Full);
  EXPECT_EQ(std::get<Line>(channel.recv()).text, "a");
  EXPECT_EQ(channel.try_send(Line{"e"}), SendStatus::Sent);
  EXPECT_EQ(std::get<Line>(channel.recv()).text, "b");
  EXPECT_EQ(std::get<Line>(channel.recv()).text, "e");
  EXPECT_FALSE(channel.try_recv().has_value());
}

TEST(LogChannel, ReceiverSleepsUntilASendArrives) {
  LogChannel channel(4);
  // recv blocks, without a timeout, until this sender's line arrives about 20 ms later.
  std::thread late_sender([&] {
    std::this_thread::sleep_for(20ms);
    channel.try_send(Line{"woke"});
  });
  EXPECT_EQ(std::get<Line>(channel.recv()).text, "woke");
  late_sender.join();
}

TEST(LogWriter, StopWaitsNoLongerThanItsTimeoutForAStuckWriter) {
  // A FIFO without a reader: the writer's open blocks, as on a hung file system.
  TempDir tmp;
  const fs::path fifo = tmp / "app.log";
  // Opening a FIFO for writing blocks until a reader opens it. stop(100ms) therefore returns false
  // with the writer unfinished.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Harness h;
  h.open(fifo, "H");
  h.line("stuck");
  EXPECT_FALSE(h.writer->stop(100ms));
  EXPECT_FALSE(h.writer->finished());

  // A reader lets the writer through; it then meets the queued stop and ends.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  quiravo::testing::eventually([&] { return h.writer->finished(); });
  EXPECT_TRUE(h.writer->finished());
  char buffer[64] = {};
  // The 8 bytes are "H\n" and "stuck\n": the queued line is written before the pending stop ends
  // the writer.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 8), "H\nstuck\n");
  ::close(reader);
}

}  // namespace
}  // namespace quiravo::paths_log::log_writer
