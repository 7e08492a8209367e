// The content-update files: manifests read strictly in their object and array
// forms, the factory item set from the three sources (a faulty file gives
// nothing), and the relative key of a record's folder.
#include "library_content/factory_instruments.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace quiravo::library_content {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// One item as an object; `drop` leaves a field out, `extra` adds members.
std::string item_object(const std::string& id, const std::string& drop = "", const std::string& extra = "") {
  // Fields in output order. The files value mixes the object form and the array form of a file
  // entry, so every item exercises both.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"kind", "\"instrument\""},
      {"id", "\"" + id + "\""},
      {"version", "3"},
      {"files", R"([{"path": "a.flac", "sha256": "ab", "size": 12}, ["b.flac", "cd", 0]])"},
      {"minAppVersion", "null"},
      {"sinceContentVersion", "7"},
      {"name", "\"Felt\""},
      {"pack", "\"keys\""},
  };
  // A comma goes before a field only when the string already holds more than the opening brace.
  // This stays correct when drop removes the first field, "kind".
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (key == drop) continue;
    out += (out.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  }
  // extra is appended raw, so it must bring its own leading comma, for example ", \"later\": 1".
  return out + extra + "}";
}

std::string manifest_with(const std::string& items) {
  return R"({"contentVersion": 4, "published": "2026-01-01", "items": [)" + items + "]}";
}

TEST(Manifest, ReadsBothFormsAndRefusesAnyFault) {
  // The item leaves out "pack" and adds an unknown member "later"; the read must accept both.
  const auto read = read_manifest(manifest_with(item_object("audio/chords/keys/Felt", "pack", ", \"later\": 1")));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->content_version, 4u);
  ASSERT_EQ(read->items.size(), 1u);
  const ManifestItem& item = read->items[0];
  EXPECT_EQ(item.id, "audio/chords/keys/Felt");
  EXPECT_EQ(item.since_content_version, 7u);
  ASSERT_EQ(item.files.size(), 2u);
  EXPECT_EQ(item.files[1].path, "b.flac");
  EXPECT_EQ(item.files[0].size, 12u);
  EXPECT_EQ(item.pack, std::nullopt) << "an optional field may be missing";
  EXPECT_EQ(item.min_app_version, std::nullopt);

  // In the array form, positions replace keys: content version, published, then items. Each item
  // is an eight-value array in a fixed order; here the kind is "presets" and the minimum app
  // version is "1.2".
  const std::string as_array =
      R"([4, "p", [["presets", "presets/app", 1, [], "1.2", 2, "Presets", null]]])";
  const auto array_form = read_manifest(as_array);
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->items.at(0).kind, "presets");
  EXPECT_EQ(array_form->items.at(0).min_app_version, "1.2");

  // Each text must make the whole read fail. Several cases replace one field by writing the new
  // member first, then appending the object with that field dropped and its opening brace cut off
  // (substr(1)). "repeated id" shows a duplicate key is refused, and "one good, one bad item"
  // shows one fault sinks the whole manifest.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"no sinceContentVersion", manifest_with(item_object("x", "sinceContentVersion"))},
      {"no name", manifest_with(item_object("x", "name"))},
      {"unknown kind", manifest_with(R"({"kind": "drums", )" + item_object("x", "kind").substr(1))},
      {"version as float", manifest_with(R"({"version": 3.0, )" + item_object("x", "version").substr(1))},
      {"version above u32", manifest_with(R"({"version": 4294967296, )" + item_object("x", "version").substr(1))},
      {"negative version", manifest_with(R"({"version": -1, )" + item_object("x", "version").substr(1))},
      {"pack a number", manifest_with(R"({"pack": 5, )" + item_object("x", "pack").substr(1))},
      {"repeated id", manifest_with(item_object("x", "", R"(, "id": "y")"))},
      {"one good, one bad item", manifest_with(item_object("good") + ", " + item_object("bad", "files"))},
      {"file without size", manifest_with(R"({"files": [{"path": "a", "sha256": "b"}], )" +
                                          item_object("x", "files").substr(1))},
      {"short array item", R"([4, "p", [["presets", "id", 1, [], null, 2, "Presets"]]])"},
      {"long array manifest", R"([4, "p", [], 9])"},
      {"no items", R"({"contentVersion": 4, "published": "p"})"},
      {"not JSON", "{"},
      {"a string", R"("manifest")"},
  };
  for (const auto& [what, text] : refused) EXPECT_EQ(read_manifest(text).has_value(), false) << what;
}

// factory_item_set merges three sources under the updates folder. These are the list in
// factory-items.json, every readable manifest under history, and the keys of the items object in
// state.json. A missing folder, or no folder at all, gives an empty list.
TEST(FactoryItemSet, UnionOfTheThreeSourcesWithoutRepeats) {
  TempDir dir;
  const fs::path updates = dir / "updates";
  EXPECT_TRUE(factory_item_set(updates).empty());
  EXPECT_TRUE(factory_item_set(std::nullopt).empty());

  write_file(updates / "factory-items.json", R"(["audio/chords/keys", "audio/bass/Deep", "audio/chords/keys"])");
  write_file(updates / "history/1.json",
             manifest_with(item_object("audio/melody/Flute") + ", " + item_object("audio/bass/Deep")));
  // A manifest missing a required field adds nothing, as with the non-JSON file and the folder.
  // The file name "2" has no .json extension.
  write_file(updates / "history/2", manifest_with(item_object("audio/melody/Bad", "sinceContentVersion")));
  write_file(updates / "history/3.json", "not json");
  fs::create_directories(updates / "history/folder");
  write_file(updates / "state.json", R"({"items": {"audio/pads/Warm": {"v": 1}, "audio/melody/Flute": 2}, "x": []})");
  // Trace: the list gives keys then Deep, and its second keys is dropped. 1.json adds Flute, and
  // its Deep is already present. state.json adds Warm, and its Flute is already present.
  EXPECT_EQ(factory_item_set(updates), (std::vector<std::string>{"audio/chords/keys", "audio/bass/Deep",
                                                                 "audio/melody/Flute", "audio/pads/Warm"}));

  // A list with a non-string entry is dropped whole, and an items array adds nothing. Only
  // history/1.json remains, giving Flute then Deep in its own order.
  write_file(updates / "factory-items.json", R"(["audio/chords/keys", 5])");
  write_file(updates / "state.json", R"({"items": ["audio/pads/Warm"]})");
  EXPECT_EQ(factory_item_set(updates), (std::vector<std::string>{"audio/melody/Flute", "audio/bass/Deep"}))
      << "a list with a non-text entry and an items array contribute nothing";
}

// Empty parts and "." parts are dropped. An absolute path, any "..", or a path that leaves no
// parts gives no key.
TEST(RelativePathKey, JoinsComponentsOfRelativePathsOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"chords/guitars/My Guitar", "chords/guitars/My Guitar"},
      {"./chords//keys/./Felt/", "chords/keys/Felt"},
      {"/abs/chords/keys", std::nullopt},
      {"chords/../keys", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(relative_path_key(path), key) << path;
}

}  // namespace
}  // namespace quiravo::library_content
