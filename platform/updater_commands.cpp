/*
 * Answers the page's updater calls by running Updater work on detached threads and replying
 * through callbacks. Both calls share state_ under its mutex. check stores each offer under a new
 * rid and records it as last_rid. download_and_install takes an offer by rid or the last one, and
 * sets installing so only one install runs; done clears it before replying. The lambdas capture
 * the shared updater and state pointers, which keeps both alive for the threads.
 */
#include "platform/updater_commands.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <thread>

namespace quiravo::platform {

namespace {

constexpr std::string_view kCommandTarget = "quiravo::platform::updater";

// An empty text means absent and is sent as JSON null.
nlohmann::json text_or_null(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

// Compact output. The replace handler substitutes invalid UTF-8, as in notes, instead of throwing.
std::string handle_json(std::int64_t rid, const UpdateOffer& offer) {
  return nlohmann::json{{"rid", rid},
                        {"version", offer.version},
                        {"currentVersion", offer.current_version},
                        {"date", text_or_null(offer.pub_date)},
                        {"body", text_or_null(offer.notes)}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The work of a call on a thread of its own: no exception leaves it.
void run_detached(std::function<void()> work, std::function<void(std::string)> fail) {
  // Any exception from work goes to fail, so a reply is still made. The detached thread owns its
  // copies of both functions.
  std::thread([work = std::move(work), fail = std::move(fail)] {
    try {
      work();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown failure");
    }
  }).detach();
}

// Passes Started and Finished on at once and gathers Progress between them.
class ProgressPoster {
 public:
  ProgressPoster(UpdaterCommands::Post post, std::chrono::milliseconds interval)
      : post_(std::move(post)), interval_(interval) {}

  // Suppose a 100 ms interval and chunks every 10 ms: about ten chunks add up into one Progress
  // message. Started sets the clock, so the first Progress waits a full interval.
  void operator()(const UpdateEvent& event) {
    switch (event.kind) {
      case UpdateEvent::Kind::Started: {
        nlohmann::json data = nlohmann::json::object();
        if (event.content_length) data["contentLength"] = *event.content_length;
        send({{"event", "Started"}, {"data", data}});
        last_ = std::chrono::steady_clock::now();
        break;
      }
      case UpdateEvent::Kind::Progress:
        gathered_ += event.chunk_length;
        if (std::chrono::steady_clock::now() - last_ >= interval_) flush();
        break;
      case UpdateEvent::Kind::Finished:
        // Flushing before Finished posts the remainder, so the posted chunk lengths add up to
        // every byte received.
        flush();
        send({{"event", "Finished"}});
        break;
    }
  }

 private:
  // When nothing is gathered, nothing is posted, so Finished right after a flush sends no empty
  // Progress.
  void flush() {
    if (gathered_ == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", gathered_}}}});
    gathered_ = 0;
    last_ = std::chrono::steady_clock::now();
  }
  void send(const nlohmann::json& message) {
    if (post_) post_(message.dump());
  }

  UpdaterCommands::Post post_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t gathered_ = 0;
};

}  // namespace

UpdaterCommands::UpdaterCommands(std::shared_ptr<Updater> updater, std::chrono::milliseconds progress_interval)
    : updater_(std::move(updater)), progress_interval_(progress_interval) {}

void UpdaterCommands::check(Reply reply) {
  // Without an updater the answer is "null", the same as no update.
  if (!updater_) {
    reply(true, "null");
    return;
  }
  auto fail = [reply](std::string text) { reply(false, std::move(text)); };
  run_detached(
      [updater = updater_, state = state_, reply] {
        auto found = updater->check();
        if (!found) {
          log::warn(kCommandTarget, "[updater] check failed: {}", found.error().full_text());
          reply(false, found.error().full_text());
          return;
        }
        if (!*found) {
          reply(true, "null");
          return;
        }
        // The rid is taken and stored under one lock, so concurrent checks get distinct handles.
        // Offers are never erased, so an earlier handle still works.
        std::int64_t rid = 0;
        {
          std::lock_guard lock(state->mutex);
          rid = state->next_rid++;
          state->offers[rid] = **found;
          state->last_rid = rid;
        }
        reply(true, handle_json(rid, **found));
      },
      fail);
}

void UpdaterCommands::download_and_install(const json::Value& args, Post post, Reply reply) {
  if (!updater_) {
    reply(false, "this build has no update source");
    return;
  }
  UpdateOffer offer;
  {
    std::lock_guard lock(state_->mutex);
    const json::Value* given = args.find("rid");
    // A missing or non-integer rid falls back to the latest offer. The lookup and the installing
    // test share one lock, so two calls cannot both start.
    const std::int64_t rid = given != nullptr && given->get_i64() ? *given->get_i64() : state_->last_rid;
    auto it = state_->offers.find(rid);
    if (it == state_->offers.end()) {
      reply(false, "no update was offered under that handle");
      return;
    }
    if (state_->installing) {
      reply(false, "an update is being installed already");
      return;
    }
    state_->installing = true;
    offer = it->second;
  }
  // installing is cleared before the reply, so a call made in answer to it is not refused.
  // run_detached's failure path also goes through done.
  auto done = [state = state_, reply](bool ok, std::string text) {
    {
      std::lock_guard lock(state->mutex);
      state->installing = false;
    }
    reply(ok, std::move(text));
  };
  run_detached(
      [updater = updater_, offer = std::move(offer), post = std::move(post), interval = progress_interval_, done] {
        ProgressPoster poster(post, interval);
        auto installed = updater->download_and_install(offer, [&poster](const UpdateEvent& e) { poster(e); });
        if (!installed) {
          log::warn(kCommandTarget, "[updater] install of {} failed: {}", offer.version, installed.error().full_text());
          done(false, installed.error().full_text());
          return;
        }
        done(true, "null");
      },
      [done](std::string text) { done(false, std::move(text)); });
}

}  // namespace quiravo::platform
