// The page's updater and relaunch calls as the shell answers them, apart from
// the toolkit so that tests can drive them:
//
//   plugin:updater|check                 -> null, or the handle
//     {"rid": n, "version": v, "currentVersion": v, "date": text|null, "body": text|null}
//   plugin:updater|download_and_install  {"rid": n?, "channel": n?}
//     -> null once installed; before that, on the channel, in order:
//     {"event":"Started","data":{"contentLength":n?}}, {"event":"Progress","data":{"chunkLength":n}}...,
//     {"event":"Finished"}
//
// The blocking work runs on a thread of its own per call; replies and channel
// messages come from there. Progress is gathered into at most one message per
// interval (the page adds the lengths up, so the sum is unchanged).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/json_read.h"
#include "platform/updater.h"

namespace quiravo::platform {

class UpdaterCommands {
 public:
  using Reply = std::function<void(bool ok, std::string text)>;
  using Post = std::function<void(std::string message_json)>;

  // A null updater answers every check with null.
  explicit UpdaterCommands(std::shared_ptr<Updater> updater,
                           std::chrono::milliseconds progress_interval = std::chrono::milliseconds(100));

  // Any thread; the reply comes from a worker thread.
  void check(Reply reply);
  // Any thread. Without a `rid`, the handle the last check answered. One
  // install at a time: a second call meanwhile is refused.
  void download_and_install(const json::Value& args, Post post, Reply reply);

 private:
  struct State {
    std::mutex mutex;
    std::map<std::int64_t, UpdateOffer> offers;
    std::int64_t next_rid = 1;
    std::int64_t last_rid = 0;
    bool installing = false;
  };
  std::shared_ptr<Updater> updater_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::chrono::milliseconds progress_interval_;
};

}  // namespace quiravo::platform
