// The effects' file loads through the headless driver, with files a user can
// pick by mistake: a named pipe or a device is refused at once (and the driver
// keeps answering), a model file too large to hold any model that builds is
// refused before it is read, and a model that builds leaves standard output to
// the JSON answers alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "support/driver_child.h"
#include "support/nam_fixtures.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

using nlohmann::json;
namespace ni = fx::nam_inference;

// Generous for a loaded machine; a refused file answers at once. Timed from
// a driver that has started: a sanitizer build on busy cores takes about as
// long as this to boot.
constexpr std::chrono::milliseconds kAnswer{20000};

std::string line(const std::string& name, const json& args) { return json({{"cmd", name}, {"args", args}}).dump(); }

// The answer to one command; events printed before it are left out.
std::optional<json> call(DriverChild& driver, const std::string& name, const json& args = json::object()) {
  driver.send(line(name, args));
  return driver.answer(kAnswer);
}

TEST(FxFilesDriver, PipesAndDevicesAreRefusedAtOnceAndTheDriverGoesOn) {
  TempDir dir;
  const std::string fifo = (dir.path() / "model.nam").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifo_wav = (dir.path() / "cab.wav").string();
  ASSERT_EQ(::mkfifo(fifo_wav.c_str(), 0600), 0);
  struct Row {
    std::string command;
    std::string path;
  };
  const std::vector<Row> rows{{"fx_load_nam", fifo},
                              {"fx_load_nam", "/dev/zero"},
                              {"fx_load_ir", fifo_wav},
                              {"fx_load_reverb_ir", fifo_wav},
                              {"fx_load_ir", "/dev/zero"}};
  // One driver takes every file in turn: each refusal leaves it answering.
  DriverChild driver;
  ASSERT_TRUE(driver.started()) << driver.errors();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.path);
    const auto answer = call(driver, row.command, {{"path", row.path}});
    ASSERT_TRUE(answer.has_value()) << "no answer: the load blocked";
    EXPECT_EQ(answer->value("err", ""), "not a regular file") << answer->dump();
    const auto next = call(driver, "fx_get_routes");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->value("ok", json()), (json{1, 2, 2, 2}));
  }
}

TEST(FxFilesDriver, AModelFileBeyondTheLargestModelIsRefusedUnread) {
  TempDir dir;
  const std::uint64_t limit = ni::max_model_file_bytes();
  DriverChild driver;
  ASSERT_TRUE(driver.started()) << driver.errors();
  for (const char* name : {"huge.nam", "huge.namb"}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    // Sparse: the size is there, the disk blocks are not.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(limit + 1)), 0);
    ::close(fd);
    const auto answer = call(driver, "fx_load_nam", {{"path", path.string()}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value("err", ""),
              "File too large (os error 27): " + std::to_string(limit + 1) + " bytes, at most " + std::to_string(limit));
  }
}

TEST(FxFilesDriver, ALoadedModelPrintsNothingButItsAnswerOnStandardOutput) {
  TempDir dir;
  const auto path = dir.path() / "tiny amp.nam";
  {
    const auto data = nam_fixture::lstm_data(1, 8, nam_fixture::seeded_weights(nam_fixture::lstm_weights(1, 8), 57));
    std::ofstream out(path, std::ios::binary);
    out << nam_fixture::nam_json(data);
  }
  DriverChild driver;
  ASSERT_TRUE(driver.started()) << driver.errors();
  const auto answer = call(driver, "fx_load_nam", {{"path", path.string()}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value("ok", ""), "tiny amp.nam") << answer->dump();
  const auto next = call(driver, "fx_get_routes");
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(driver.other_lines().empty()) << driver.other_lines().front();
}

}  // namespace
}  // namespace quiravo::testing
