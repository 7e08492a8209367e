// The instrument editor's saves (gain, brightness, reverb) into an instrument
// whose folder another program holds locked, through the dispatcher as the
// page calls them: the calls after them are answered at once, a save into
// another instrument is written meanwhile, the held instrument's saves land in
// the order they were sent once the other program lets go, and a save whose
// wait runs out answers just as a save called directly does.
#include "command_fixture.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/sidecar_files.h"
#include "commands/app_state.h"
#include "support/eventually.h"
#include "support/lock_holder.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint16_t kHeld = 300;   // "chords/Held"
constexpr std::uint16_t kOther = 301;  // "chords/Other"

// Far above what any step needs, so that a loaded machine never ends a wait
// the test relies on.
constexpr auto kLimit = std::chrono::seconds(60);

// One of the three saves: its call with a value, and where the file keeps it.
struct SaveKind {
  const char* name;
  std::function<json(std::uint16_t tone, double value)> args;
  std::function<json(const json& document)> stored;
  double first;
  double second;
};

const SaveKind kKinds[] = {
    {"set_instrument_gain",
     [](std::uint16_t tone, double db) { return json{{"tone", tone}, {"slot", "main"}, {"db", db}, {"persist", true}}; },
     [](const json& d) { return d["behavior"]["gain"]; }, 1.0, 2.0},
    {"set_instrument_brightness",
     [](std::uint16_t tone, double db) { return json{{"tone", tone}, {"db", db}, {"persist", true}}; },
     [](const json& d) { return d["behavior"]["brightness"]; }, 3.0, 4.0},
    {"set_instrument_reverb",
     [](std::uint16_t tone, double wet) {
       return json{{"tone", tone}, {"wet", wet}, {"decaySecs", 1.0}, {"brightness", 0.5}, {"persist", true}};
     },
     [](const json& d) { return d["behavior"]["reverb"]["wet"]; }, 0.3, 0.6},
};

// The answers of calls sent without waiting for them, in the order they came.
class Answers {
 public:
  ipc::ReplyRoute route(std::string label) {
    return ipc::ReplyRoute([this, label = std::move(label)](ipc::Reply reply) {
      std::lock_guard lock(mutex_);
      order_.push_back(label);
      texts_.push_back(reply.ok ? reply.text : "error: " + reply.text);
    });
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  bool has(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return std::find(order_.begin(), order_.end(), label) != order_.end();
  }
  std::string text(const std::string& label) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (order_[i] == label) return texts_[i];
    }
    return "(no answer)";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> order_;
  std::vector<std::string> texts_;
};

class HeldInstrumentSaves : public CommandTest {
 protected:
  HeldInstrumentSaves() {
    catalogue::InstrumentRecord held;
    held.folder = "chords/Held";
    held.category = "chords";
    catalogue::InstrumentRecord other;
    other.folder = "chords/Other";
    other.category = "chords";
    catalogue::replace_registry({{catalogue::tone_from_id(kHeld), held}, {catalogue::tone_from_id(kOther), other}});
    write_file(held_json(), kInstrument);
    write_file(audio / "chords" / "Other" / "instrument.json", kInstrument);
  }
  // The saves still under way answer into `calls` first.
  ~HeldInstrumentSaves() override {
    core->tasks.wait_idle();
    catalogue::replace_registry({});
  }

  fs::path held_json() const { return audio / "chords" / "Held" / "instrument.json"; }
  json stored(std::uint16_t tone) const {
    return json::parse(read_file(audio / "chords" / (tone == kHeld ? "Held" : "Other") / "instrument.json"));
  }
  commands::AppState& app() { return core->states.get<commands::AppState>(); }

  // Dispatches the call and returns without waiting for its answer.
  void send(Answers& answers, const std::string& label, const std::string& name, const json& args) {
    ipc::Invocation invocation(name, args, answers.route(label));
    ASSERT_TRUE(commands::dispatch_command(std::move(invocation), core->context)) << name;
  }

  LockHolder holding_held_folder() {
    const fs::path folder = held_json().parent_path();
    return LockHolder([folder](int ready) {
      const auto lock = catalogue::sidecar_files::FolderLock::take(folder, std::chrono::milliseconds(0));
      if (lock) hold_until_ended(ready);
    });
  }

  static constexpr const char* kInstrument = "{\n  \"behavior\": {},\n  \"id\": \"x\"\n}\n";
  std::deque<Answers> calls;  // one for each round of calls
};

TEST_F(HeldInstrumentSaves, OtherCallsGoOnAndTheHeldInstrumentsSavesLandInOrderOnceLetGo) {
  // Saves wait for the other program until the test lets go, however slow
  // the machine.
  app().instrument_saves.set_lock_wait(kLimit);
  for (const SaveKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Answers& answers = calls.emplace_back();
    write_file(held_json(), kInstrument);
    LockHolder holder = holding_held_folder();
    ASSERT_TRUE(holder.held());

    send(answers, "first save", kind.name, kind.args(kHeld, kind.first));
    send(answers, "second save", kind.name, kind.args(kHeld, kind.second));
    send(answers, "ping", "get_max_voices", json::object());
    send(answers, "other instrument", kind.name, kind.args(kOther, kind.first));
    ASSERT_TRUE(eventually([&] { return answers.has("other instrument"); }, kLimit));

    // The other program still holds the folder: nothing of it is written yet.
    EXPECT_EQ((std::vector<std::string>{"ping", "other instrument"}), answers.order());
    EXPECT_EQ(answers.text("other instrument"), "null");
    EXPECT_EQ(kind.stored(stored(kOther)), kind.first);
    EXPECT_EQ(read_file(held_json()), kInstrument);

    holder.end();
    ASSERT_TRUE(eventually([&] { return answers.has("second save"); }, kLimit));
    core->tasks.wait_idle();
    EXPECT_EQ((std::vector<std::string>{"ping", "other instrument", "first save", "second save"}), answers.order());
    EXPECT_EQ(answers.text("first save"), "null");
    EXPECT_EQ(answers.text("second save"), "null");
    EXPECT_EQ(kind.stored(stored(kHeld)), kind.second) << "the later save was written last";
  }
}

TEST_F(HeldInstrumentSaves, ASaveWhoseWaitRunsOutAnswersAsADirectSaveDoes) {
  LockHolder holder = holding_held_folder();
  ASSERT_TRUE(holder.held());
  const Result<void> direct = catalogue::set_behavior_number(held_json(), "gain", 1.0f, std::chrono::milliseconds(0));
  ASSERT_FALSE(direct.ok());
  for (const SaveKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Answers& answers = calls.emplace_back();
    send(answers, "first save", kind.name, kind.args(kHeld, kind.first));
    send(answers, "second save", kind.name, kind.args(kHeld, kind.second));
    ASSERT_TRUE(eventually([&] { return answers.has("second save"); }, kLimit));
    EXPECT_EQ((std::vector<std::string>{"first save", "second save"}), answers.order());
    EXPECT_EQ(answers.text("first save"), "error: " + direct.error().message);
    EXPECT_EQ(answers.text("second save"), "error: " + direct.error().message);
  }
  core->tasks.wait_idle();
  EXPECT_EQ(read_file(held_json()), kInstrument);
}

}  // namespace
}  // namespace quiravo::testing
