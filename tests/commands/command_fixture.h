// Commands through the dispatcher, as the page calls them: a core with the
// managed states of start-up plus test doubles of the platform layers, path
// roots in a scratch folder, and the answer of one call.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_boot.h"
#include "paths_log/app_paths.h"
#include "command_table.h"
#include "platform/file_manager.h"
#include "platform/folder_chooser.h"
#include "support/pack_writer.h"

namespace quiravo::testing {

struct Answer {
  bool ok = false;
  std::string text;
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

// Records what the commands asked of the file manager.
class FakeFileManager final : public platform::FileManager {
 public:
  std::vector<std::string> calls;  // "open <path>" / "reveal <path>"
  std::optional<std::string> fail_with;
  Result<void> open(const std::filesystem::path& path) override { return record("open ", path); }
  Result<void> reveal(const std::filesystem::path& path) override { return record("reveal ", path); }

 private:
  Result<void> record(const char* what, const std::filesystem::path& path) {
    calls.push_back(what + path.string());
    if (fail_with) return Error(*fail_with);
    return {};
  }
};

// Answers each chooser with the next scripted folder (none: cancelled), from
// another thread, as a real one answers from the main thread.
class FakeFolderChooser final : public platform::FolderChooser {
 public:
  std::vector<std::optional<std::filesystem::path>> answers;
  std::vector<std::string> titles;
  bool drop_unanswered = false;
  void choose_folder(std::string title,
                     std::function<void(std::optional<std::filesystem::path>)> done) override {
    titles.push_back(title);
    if (drop_unanswered) return;
    std::optional<std::filesystem::path> answer = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    std::thread([done = std::move(done), answer] { done(answer); }).join();
  }
};

// Events the core sent to the page, in order. Any thread.
class RecordingSink final : public ipc::EventSink {
 public:
  void deliver(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::move(payload_json));
  }
  // Empties the list.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// A writable root (with its audio library folder) and a resources folder in a
// scratch folder; every root is cleared again afterwards.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(writable);
    paths_log::app_paths::set_resource_root(dir / "resources");
    core = shell::boot_core();
    core->states.manage<platform::FileManager>(files);
    core->states.manage<platform::FolderChooser>(chooser);
  }
  // The core's threads (a library's loader and analysis workers among them)
  // read the roots: they stop before the roots are cleared.
  ~CommandTest() override {
    shell::stop_core_threads(*core);
    paths_log::app_paths::testing::reset_for_tests();
  }

  Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<ipc::Reply> reply;
    auto answered = reply.get_future();
    ipc::Invocation invocation(name, args, ipc::ReplyRoute([&reply](ipc::Reply r) { reply.set_value(std::move(r)); }));
    EXPECT_TRUE(commands::dispatch_command(std::move(invocation), core->context)) << name;
    core->tasks.wait_idle();
    const ipc::Reply r = answered.get();
    return {r.ok, r.text};
  }

  TempDir dir;
  std::filesystem::path writable = dir / "Quiravo";
  std::filesystem::path audio = writable / "audio";
  std::shared_ptr<FakeFileManager> files = std::make_shared<FakeFileManager>();
  std::shared_ptr<FakeFolderChooser> chooser = std::make_shared<FakeFolderChooser>();
  std::unique_ptr<shell::CoreApp> core;
};

}  // namespace quiravo::testing
