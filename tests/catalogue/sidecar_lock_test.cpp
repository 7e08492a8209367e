// Two processes changing one folder's sidecars at the same moment, as the
// application and relprobe (or a second driver) do: each adds to a counter of
// its own many times, and no addition is lost.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>

#include "catalogue/sidecar_edit.h"
#include "catalogue/sidecar_files.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "support/library_fixture.h"
#include "support/relprobe_update.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Each child adds one to its own counter this many times, so the final value of each counter must
// equal kRounds exactly.
constexpr int kRounds = 150;

// Runs each body `kRounds` times in a process of its own, all released at once.
void run_together(const std::vector<std::function<bool()>>& bodies) {
  // The go pipe is the starting gun. Every child blocks in read until the parent closes the last
  // write end; read then returns 0 at end of file, releasing all children at once.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (const auto& body : bodies) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      // A byte or an error instead of end of file makes the child exit with 3. A failed body exits
      // with 2; only a clean run exits with 0.
      if (::read(go[0], &byte, 1) != 0) ::_exit(3);  // wait for the pipe's end
      for (int i = 0; i < kRounds; ++i) {
        if (!body()) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Lists the file names in one folder, so the tests can check that no temporary or lock file is
// left beside the sidecar.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The application's read-change-write adding one to `key`.
bool add_in_application(const fs::path& file, const char* key) {
  // The key starts at 1 when it is absent. The callback returns true so that the edit is written.
  auto edited = edit_instrument_json(file, [key](json::Value& document) -> Result<bool> {
    const json::Value* now = document.find(key);
    document.set(key, json::Value(static_cast<std::uint64_t>(now != nullptr ? now->as_unsigned() + 1 : 1)));
    return true;
  });
  // Succeeds only when the edit both ran without error and reported a write.
  return edited.ok() && *edited;
}

// Each process runs a read-change-write of its own key; one lost update would leave a counter
// below kRounds.
TEST(SidecarLock, TwoApplicationsLoseNoEdit) {
  TempDir dir;
  const fs::path file = dir / "Piano" / "instrument.json";
  write_file(file, "{}");
  run_together({[&] { return add_in_application(file, "a"); }, [&] { return add_in_application(file, "b"); }});
  const auto document = nlohmann::json::parse(read_file(file));
  EXPECT_EQ(document["a"], kRounds);
  EXPECT_EQ(document["b"], kRounds);
  EXPECT_EQ(names_in(dir / "Piano"), std::set<std::string>{"instrument.json"}) << "nothing is left behind";
}

// The two processes edit samples.json through different code paths: the library rewrite with the
// text-to-text change, and the relprobe helper built on nlohmann::json. Both must keep each
// other's key.
TEST(SidecarLock, TheApplicationAndRelprobeLoseNoEdit) {
  TempDir dir;
  const fs::path folder = dir / "Piano";
  write_file(folder / "samples.json", "{}");
  const auto application = [&] {
    // Returns the whole new text; a parse failure is passed on as the result's error.
    const auto change = [](const std::string& text) -> Result<std::optional<std::string>> {
      auto document = json::parse(text);
      if (!document) return std::move(document).error();
      const json::Value* now = document->find("a");
      document->set("a", json::Value(static_cast<std::uint64_t>(now != nullptr ? now->as_unsigned() + 1 : 1)));
      return std::optional(json::to_pretty_file(*document));
    };
    auto written = sidecar_files::rewrite_library_file(folder / "samples.json", change);
    return written.ok() && *written;
  };
  const auto relprobe = [&] {
    return testing::relprobe_update_samples_json(folder, [](nlohmann::json& object) {
             object["b"] = object.value("b", 0) + 1;
           }).ok();
  };
  run_together({application, relprobe});
  const auto document = nlohmann::json::parse(read_file(folder / "samples.json"));
  EXPECT_EQ(document["a"], kRounds);
  EXPECT_EQ(document["b"], kRounds);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"samples.json"});
}

}  // namespace
}  // namespace quiravo::catalogue
