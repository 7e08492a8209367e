// Instrument listings through the dispatcher: the menu metadata of both
// libraries, and which registered instruments are looped or have several
// dynamic layers.
#include "command_fixture.h"

#include <map>

#include "catalogue/instrument_folder.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/tone_id.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
using catalogue::RecordMap;
using catalogue::ToneId;
using catalogue::ToneKind;

using InstrumentCommands = CommandTest;

TEST_F(InstrumentCommands, MenuMetadataOfBothLibraries) {
  write_file(audio / "chords" / "pianos" / "Grand" / "instrument.json",
             R"({"id": "grand", "menuHidden": true, "type": "piano", "coreTone": 1})");
  write_file(audio / "chords" / "pianos" / "_order.txt", "Grand\nUpright\n");
  write_file(audio / "chords" / "pianos" / "Odd" / "instrument.json", R"({"id": 5, "menuHidden": "no"})");
  write_file(audio / "chords" / "pianos" / "Broken" / "instrument.json", "{not json");
  write_file(audio / "drums" / "kit" / "instrument.json", R"([1, 2])");  // reserved folders are scanned too
  write_file(audio / "IR" / "_order.txt", "hall\n");
  write_file(audio / "melody" / "Shared" / "instrument.json", R"({"id": "primary"})");
  write_file(audio / "melody" / "bad" / "_order.txt", "\xFF\n");  // not text: passed over
  // A link back to the library root is followed once, not forever.
  fs::create_directory_symlink(audio, audio / "chords" / "loop");

  const fs::path second = dir / "external";
  write_file(second / "melody" / "Shared" / "instrument.json", R"({"id": "second", "type": "flute"})");
  write_file(second / "bass" / "_order.txt", "B\n");
  write_file(second / "other" / "instrument.json", R"({"id": "ignored"})");
  paths_log::app_paths::set_second_audio_root(second);

  const Answer answer = call("get_menu_metadata");
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto null = nlohmann::json();
  const nlohmann::json expected = {
      {"instrumentJsons",
       {{"chords/pianos/Grand/instrument.json", {{"id", "grand"}, {"menuHidden", true}, {"type", "piano"}}},
        {"chords/pianos/Odd/instrument.json", {{"id", null}, {"menuHidden", null}, {"type", null}}},
        {"drums/kit/instrument.json", {{"id", null}, {"menuHidden", null}, {"type", null}}},
        {"melody/Shared/instrument.json", {{"id", "second"}, {"menuHidden", null}, {"type", "flute"}}}}},
      {"orderFiles",
       {{"chords/pianos/_order.txt", "Grand\nUpright\n"}, {"IR/_order.txt", "hall\n"}, {"bass/_order.txt", "B\n"}}}};
  EXPECT_EQ(answer.json(), expected);
  EXPECT_TRUE(answer.text.starts_with(R"({"instrumentJsons":{)")) << "members in this order";
  EXPECT_NE(answer.text.find(R"({"id":"grand","menuHidden":true,"type":"piano"})"), std::string::npos);
}

TEST_F(InstrumentCommands, MenuMetadataWithoutLibraryFails) {
  const Answer answer = call("get_menu_metadata");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("Could not find audio directory. Tried: [")) << answer.text;
}

// Registers instrument folders (relative to the audio library, or full paths).
void register_folders(const std::vector<std::pair<ToneId, fs::path>>& folders) {
  RecordMap records;
  for (const auto& [tone, folder] : folders) records[tone].folder = folder;
  catalogue::replace_registry(std::move(records));
}

TEST_F(InstrumentCommands, LoopedTones) {
  write_file(audio / "chords" / "a" / "samples.json", R"({"060_a": {"loop_start": 10, "loop_end": 90}})");
  write_file(audio / "chords" / "b" / "2" / "samples.json", R"({"060_a": {"loop_start": 10}})");  // layer folder
  write_file(audio / "chords" / "c" / "loops" / "samples.json", R"({"060_a": {"loop_start": 10}})");  // not a layer
  write_file(audio / "chords" / "d" / "samples.json", R"({"060_a": {"release_point": 10}})");
  write_file(audio / "chords" / "e" / "loops.json", R"({"060_a.wav": [5, 9]})");  // older form
  const fs::path external = dir / "second" / "melody" / "f";
  write_file(external / "samples.json", R"({"070_x": {"loop_start": 1}})");
  register_folders({{ToneId{ToneKind::Piano, 0}, "chords/a"},
                    {ToneId{ToneKind::Dynamic, 210}, "chords/b"},
                    {ToneId{ToneKind::Organ, 0}, "chords/c"},
                    {ToneId{ToneKind::Harp, 0}, "chords/d"},
                    {ToneId{ToneKind::Dynamic, 300}, "chords/e"},
                    {ToneId{ToneKind::Dynamic, 301}, external},
                    {ToneId{ToneKind::Dynamic, 302}, "chords/missing"}});
  Answer answer = call("list_looped_tones");
  ASSERT_TRUE(answer.ok);
  std::vector<int> tones = answer.json().get<std::vector<int>>();
  std::sort(tones.begin(), tones.end());
  EXPECT_EQ(tones, (std::vector<int>{catalogue::tone_id_of_kind(ToneKind::Piano), 210, 300, 301}));

  paths_log::app_paths::testing::reset_for_tests();  // no library: nothing
  EXPECT_EQ(call("list_looped_tones").text, "[]");
}

TEST_F(InstrumentCommands, MultiLayerTones) {
  struct Case {
    std::vector<const char*> files;
    bool multi;
  };
  const Case cases[] = {
      {{"060_dyn1.wav", "060_dyn2.wav"}, true},
      {{"060.wav", "060_dyn3.wav"}, true},
      {{"060_dyn2.wav", "060.wav"}, false},
      {{"060_dyn1.wav", "060_dyn1_rel.wav"}, false},
      {{"060_dyn1.wav", "060_DYN3.wav"}, true},
      {{"1/060_dyn1.wav", "2/060_dyn2.wav"}, true},
      {{"060_dyn1.wav", "x/060_dyn4.wav"}, false},
      {{"060_dyn4.mp3", "notes.txt"}, false},
  };
  std::vector<std::pair<ToneId, fs::path>> folders;
  std::vector<int> expected;
  for (std::uint16_t i = 0; i < std::size(cases); ++i) {
    const fs::path rel = fs::path("melody") / ("inst" + std::to_string(i));
    for (const char* file : cases[i].files) write_file(audio / rel / file, "x");
    folders.emplace_back(ToneId{ToneKind::Dynamic, static_cast<std::uint16_t>(400 + i)}, rel);
    if (cases[i].multi) expected.push_back(400 + i);
  }
  register_folders(folders);
  const Answer answer = call("list_multi_dyn_tones");
  ASSERT_TRUE(answer.ok);
  std::vector<int> tones = answer.json().get<std::vector<int>>();
  std::sort(tones.begin(), tones.end());
  EXPECT_EQ(tones, expected);
}

}  // namespace
}  // namespace quiravo::testing

namespace quiravo::testing {
namespace {

TEST_F(InstrumentCommands, ListInstrumentsOfBothLibraries) {
  write_file(audio / "chords" / "pianos" / "Grand" / "instrument.json",
             R"({"id": "grand", "coreTone": 1, "behavior": {"z": 1, "a": [2.0, "x"]}})");
  write_file(audio / "bass" / "Low" / "instrument.json", R"({"coreTone": -1, "id": "low"})");
  write_file(audio / "melody" / "Big" / "instrument.json", R"({"coreTone": 70000})");
  write_file(audio / "melody" / "Bad" / "instrument.json", "{oops");
  write_file(audio / "drums" / "Kit" / "instrument.json", R"({"coreTone": 9})");  // reserved: not listed
  const fs::path second = dir / "external";
  write_file(second / "chords" / "keys" / "Other" / "instrument.json", R"({"coreTone": 1, "id": "other"})");
  paths_log::app_paths::set_second_audio_root(second);

  const Answer answer = call("list_instruments");
  ASSERT_TRUE(answer.ok) << answer.text;
  nlohmann::json listed = answer.json();
  ASSERT_TRUE(listed.is_array());
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& entry : listed) {
    EXPECT_EQ(entry.size(), 3u);
    by_id[entry["sidecar"].value("id", std::string("?"))] = entry;
  }
  EXPECT_EQ(by_id.size(), 3u) << "low, the unnamed one and other; grand gives way to other: " << answer.text;
  EXPECT_FALSE(by_id.contains("grand"));
  EXPECT_EQ(by_id["other"]["tone"], 1);
  EXPECT_EQ(by_id["other"]["category"], "keys");
  EXPECT_EQ(by_id["low"]["tone"], 0);
  EXPECT_EQ(by_id["low"]["category"], "bass");
  EXPECT_EQ(by_id["?"]["tone"], 4464) << "70000 keeps its low 16 bits";
  // Members in order, the document compact with sorted keys.
  const std::string other = R"({"tone":1,"category":"keys","sidecar":{"coreTone":1,"id":"other"}})";
  EXPECT_NE(answer.text.find(other), std::string::npos) << answer.text;
  EXPECT_EQ(answer.text.rfind(other), answer.text.size() - other.size() - 1) << "the second location comes last";
}

TEST_F(InstrumentCommands, ListInstrumentsWithoutLibraries) {
  EXPECT_EQ(call("list_instruments").text, "[]");
}

}  // namespace
}  // namespace quiravo::testing

namespace quiravo::testing {
namespace {

TEST_F(InstrumentCommands, InstrumentFolderForTone) {
  fs::create_directories(audio / "chords");
  const fs::path far = dir / "far" / "melody" / "Flute";
  register_folders({{catalogue::tone_from_id(35), "chords/keys/Honky"},
                    {ToneId{ToneKind::Dynamic, 300}, far}});
  EXPECT_EQ(catalogue::instrument_folder_for_tone(35), audio / "chords" / "keys" / "Honky");
  EXPECT_EQ(catalogue::instrument_folder_for_tone(300), far) << "a full record folder stands for itself";
  EXPECT_FALSE(catalogue::instrument_folder_for_tone(301));
  paths_log::app_paths::testing::reset_for_tests();
  EXPECT_FALSE(catalogue::instrument_folder_for_tone(35)) << "no audio library";
}

}  // namespace
}  // namespace quiravo::testing
