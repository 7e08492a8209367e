// The output device, buffer size and rate commands through the dispatcher: the
// preferences they note, the refused buffer size, the device list from the
// installed audio layer, and the rate before and after an open.
#include "command_fixture.h"

#include "audio_output/output_stream.h"
#include "platform/audio_fake.h"
#include "support/scratch.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::testing {
namespace {

// The device preference, buffer size, installed backend and engine rate are process-wide values,
// not part of the core, so each is put back to its starting value (none, 256, none, 48000) for the
// next test.
class DeviceCommands : public CommandTest {
 protected:
  ~DeviceCommands() override {
    audio_output::output_device_preference.set(std::nullopt);
    audio_output::buffer_size_preference.store(256);
    audio_output::install_audio_backend(nullptr);
    voice_manager::engine_sample_rate.store(48000);
  }
};

// An empty name and a JSON null both clear the preference; each logs "None", so the count is 2.
TEST_F(DeviceCommands, OutputDevicePreference) {
  RecordingLogger logger;
  EXPECT_EQ(call("get_output_device", nlohmann::json::object()).text, "null");
  ASSERT_TRUE(call("set_output_device", {{"name", "USB Interface"}}).ok);
  EXPECT_EQ(call("get_output_device", nlohmann::json::object()).json(), "USB Interface");
  EXPECT_EQ(logger.count("Output device preference noted: Some(\"USB Interface\")"), 1u);
  for (const nlohmann::json& none : {nlohmann::json(""), nlohmann::json(nullptr)}) {
    const Answer answer = call("set_output_device", {{"name", none}});
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(call("get_output_device", nlohmann::json::object()).text, "null");
  }
  EXPECT_EQ(logger.count("Output device preference noted: None"), 2u);
}

// 48 is not among the allowed sizes: the command refuses it and lists the allowed sizes, and the
// stored value stays 256. 512 is stored, echoed back and logged as needing a restart.
TEST_F(DeviceCommands, BufferSizeIsOneOfTheAllowedSizes) {
  RecordingLogger logger;
  EXPECT_EQ(call("get_buffer_size", nlohmann::json::object()).text, "256");
  const Answer refused = call("set_buffer_size", {{"bufferSize", 48}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Invalid buffer size: 48. Must be one of [32, 64, 128, 256, 512, 1024]");
  EXPECT_EQ(call("get_buffer_size", nlohmann::json::object()).text, "256");
  const Answer noted = call("set_buffer_size", {{"bufferSize", 512}});
  EXPECT_TRUE(noted.ok);
  EXPECT_EQ(noted.text, "512");
  EXPECT_EQ(call("get_buffer_size", nlohmann::json::object()).text, "512");
  EXPECT_EQ(logger.count("Buffer size preference noted: 512 (restart required for audio device)"), 1u);
}

// With no backend installed the list is empty. The fake's "Silent" device has no configurations
// and is left out, while the others keep the fake's order.
TEST_F(DeviceCommands, DeviceListComesFromTheAudioLayer) {
  EXPECT_EQ(call("list_output_devices", nlohmann::json::object()).text, "[]");
  auto backend = std::make_shared<platform::FakeAudioBackend>(platform::FakeAudioScript{
      {{"Speakers", {{48000, 48000, 2}}}, {"Silent", {}}, {"Headphones", {{44100, 96000, 2}}}}, "Speakers"});
  audio_output::install_audio_backend(backend);
  EXPECT_EQ(call("list_output_devices", nlohmann::json::object()).json(),
            (nlohmann::json{"Speakers", "Headphones"}));
  RecordingLogger logger;
  // An enumeration error still answers an empty list and logs the error once.
  backend->edit([](platform::FakeAudioScript& s) { s.enumeration_error = "no sound server"; });
  EXPECT_EQ(call("list_output_devices", nlohmann::json::object()).text, "[]");
  EXPECT_EQ(logger.count("Could not enumerate output devices: no sound server"), 1u);
}

// Each call reads the engine's current rate, so a change shows up on the next call without any
// command being sent.
TEST_F(DeviceCommands, SampleRateFollowsTheOpenStream) {
  EXPECT_EQ(call("get_audio_sample_rate", nlohmann::json::object()).text, "48000");
  voice_manager::engine_sample_rate.store(96000);
  EXPECT_EQ(call("get_audio_sample_rate", nlohmann::json::object()).text, "96000");
}

}  // namespace
}  // namespace quiravo::testing
