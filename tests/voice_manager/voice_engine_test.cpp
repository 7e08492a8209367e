// The engine as start-up builds it: the manager's defaults, the tail worker
// running and ending with the engine.
#include "voice_manager/voice_engine.h"

#include <gtest/gtest.h>

#include "common/named_thread.h"

namespace quiravo::voice_manager {
namespace {

TEST(VoiceEngine, BuildsTheManagerAndRunsTheTailWorkerUntilDestroyed) {
  std::weak_ptr<LockedVoiceManager> weak;
  {
    VoiceEngine engine;
    weak = engine.manager();
    ASSERT_TRUE(engine.has_tail_worker());
    auto vm = engine.manager()->read();
    EXPECT_EQ(vm->voices.size(), 64u);
    EXPECT_TRUE(vm->tail_request_sender.has_value());
    EXPECT_NE(vm->message_receiver, nullptr);
    EXPECT_EQ(vm->synth_tail_length, 1024u);
  }
  EXPECT_TRUE(weak.expired());  // the worker kept no reference to the manager and has ended
}

}  // namespace
}  // namespace quiravo::voice_manager
