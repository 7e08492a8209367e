// The keys that wait for a slow page: every press and release typed reaches it
// in order when it answers within the bound, a key pressed again while its
// release still waits included; an auto-repeat stays one press; after a stall
// the taps made meanwhile go, while releases of keys pressed before and keys
// still down stay.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/key_gate.h"

namespace quiravo::platform {
namespace {

// "P3 R3" is a press and a release of the key 3.
std::vector<GateKey> keys(const std::string& text) {
  std::vector<GateKey> out;
  std::istringstream words(text);
  for (std::string word; words >> word;)
    out.push_back({word[0] == 'P', static_cast<std::uint16_t>(std::stoi(word.substr(1)))});
  return out;
}

std::string text(const std::vector<GateKey>& keys) {
  std::string out;
  for (const GateKey& key : keys) out += (out.empty() ? "" : " ") + std::string(key.press ? "P" : "R") + std::to_string(key.keycode);
  return out;
}

// The keys typed while a check is out, as they wait.
std::vector<GateKey> waiting_after(const std::vector<std::uint16_t>& down, const std::vector<GateKey>& typed) {
  std::vector<GateKey> waiting;
  for (const GateKey key : typed)
    if (joins_waiting(waiting, down, key)) waiting.push_back(key);
  return waiting;
}

// What the view gets of them once a stalled page answers.
std::vector<GateKey> kept_after_stall(const std::vector<GateKey>& waiting) {
  const std::vector<bool> tap = taps_among(waiting);
  std::vector<GateKey> kept;
  for (std::size_t i = 0; i < waiting.size(); ++i)
    if (!tap[i]) kept.push_back(waiting[i]);
  return kept;
}

TEST(KeyGate, QueuesEveryPressAndReleaseAndDropsOnlyRepeatsAndStaleTaps) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> down;  // the view has had these keys' presses, not their releases
    const char* typed;
    const char* slow;     // what reaches a page that answers within the bound
    const char* stalled;  // what reaches one that answers after a stall
  };
  const Case cases[] = {
      {"a key tapped again while its release waits", {3}, "R3 P3 R3 P3 R3", "R3 P3 R3 P3 R3", "R3"},
      {"pressed, let go and pressed again, all waiting", {}, "P3 R3 P3", "P3 R3 P3", "P3"},
      {"two keys in turn", {3}, "R3 P4 R4 P3 R3 P4", "R3 P4 R4 P3 R3 P4", "R3 P4"},
      {"auto-repeat of a key the view holds", {3}, "P3 P3 P3 R3", "R3", "R3"},
      {"auto-repeat of a waiting press", {}, "P3 P3 P3 R3", "P3 R3", ""},
      {"auto-repeat after a waiting release and a new press", {3}, "R3 P3 P3 P3", "R3 P3", "R3 P3"},
      {"a release of a key the view never had", {}, "R5 P3 R3 R3", "P3 R3", ""},
      {"a key held through, another tapped beside it", {2}, "P3 R3 P3 R3", "P3 R3 P3 R3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<GateKey> waiting = waiting_after(c.down, keys(c.typed));
    EXPECT_EQ(text(waiting), c.slow);
    EXPECT_EQ(text(kept_after_stall(waiting)), c.stalled);
  }
}

TEST(KeyGate, KeepsAtMostTheBoundOfPressesAndNoReleaseOfOneBeyondIt) {
  std::vector<GateKey> typed;
  for (std::size_t i = 0; i < kMaxWaitingPresses + 10; ++i) {
    typed.push_back({true, 3});
    typed.push_back({false, 3});
  }
  typed.push_back({false, 2});
  const std::vector<GateKey> waiting = waiting_after({2}, typed);
  ASSERT_EQ(waiting.size(), 2 * kMaxWaitingPresses + 1);
  for (std::size_t i = 0; i < 2 * kMaxWaitingPresses; ++i) ASSERT_EQ(waiting[i].press, i % 2 == 0) << i;
  EXPECT_EQ(text(kept_after_stall(waiting)), "R2");
}

TEST(KeyGate, KeyDownAfterReadsTheLastWaitingEventBeforeTheView) {
  const std::vector<std::uint16_t> down = {3};
  EXPECT_TRUE(key_down_after({}, down, 3));
  EXPECT_FALSE(key_down_after(keys("R3"), down, 3));
  EXPECT_TRUE(key_down_after(keys("R3 P3"), down, 3));
  EXPECT_FALSE(key_down_after(keys("P4"), down, 5));
  EXPECT_TRUE(key_down_after(keys("P4"), down, 4));
}

}  // namespace
}  // namespace quiravo::platform
