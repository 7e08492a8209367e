// The credit commands through the dispatcher: one credit per instrument (its
// own, a voice-part folder's parent's, or four nulls; solfège last), the shared
// credit folders of both libraries in their order with the second location's
// twin replacing the first, the credits catalogue as the page reads it, and
// which paths open_credit_file hands to the file manager.
#include "command_fixture.h"

#include "catalogue/instrument_registry.h"
#include "catalogue/tone_id.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

class CreditCommands : public CommandTest {
 protected:
  // The registry is process-wide, so each test empties it on teardown; otherwise the next test
  // would start with these instruments still registered.
  ~CreditCommands() override { catalogue::replace_registry({}); }
  // An instrument.json with the tone, registered at its folder below the library.
  void instrument(std::uint16_t tone, const std::string& relative) {
    // Each call adds one record keyed by the tone and then replaces the whole registry with the
    // accumulated map, so instruments from earlier calls stay registered.
    write_file(audio / relative / "instrument.json", "{\"coreTone\": " + std::to_string(tone) + "}");
    records[catalogue::tone_from_id(tone)].folder = relative;
    catalogue::replace_registry(records);
  }
  // Author and licence are always the same, so entries can only be told apart by their
  // description.
  static void credit(const fs::path& folder, const std::string& description) {
    write_file(folder / "_credit.txt", "DESCRIPTION: " + description + "\nAUTHOR: Ann\nLICENSE: CC BY 4.0\n");
  }
  catalogue::RecordMap records;
};

// Tone 21 has no credit anywhere; 22 sits in an S folder whose parent has a credit; 23 sits in a
// Hi folder whose parent has one. The expected text fixes the order 22, 20, 21, 23, with both
// uncredited tones last.
TEST_F(CreditCommands, InstrumentCredits) {
  instrument(20, "chords/keys/Felt");
  // The description is written as "Felt piano (CC BY 4.0)" but expected as "Felt piano", so the
  // trailing parenthesised licence is dropped from it.
  credit(audio / "chords/keys/Felt", "Felt piano (CC BY 4.0)");
  instrument(21, "chords/keys/Plain");
  instrument(22, "chords/choir/Voices/S");
  credit(audio / "chords/choir/Voices", "Choir");
  instrument(23, "chords/pads/Duo/Hi");
  credit(audio / "chords/pads/Duo", "Duo pad");

  const std::string felt = (audio / "chords/keys/Felt/_credit.txt").string();
  const std::string choir = (audio / "chords/choir/Voices/_credit.txt").string();
  // This is the tail of an entry, closing brace included, so `{"tone":21,` plus this makes one
  // complete object with all four fields null.
  const std::string nulls = R"("description":null,"author":null,"licenceTag":null,"creditPath":null})";
  const std::string listed = call("list_instrument_credits").text;
  EXPECT_EQ(listed, "[{\"tone\":22,\"description\":\"Choir\",\"author\":\"Ann\",\"licenceTag\":\"CC BY 4.0\",\"creditPath\":\"" +
                        choir + "\"},{\"tone\":20,\"description\":\"Felt piano\",\"author\":\"Ann\",\"licenceTag\":\"CC BY 4.0\"," +
                        "\"creditPath\":\"" + felt + "\"},{\"tone\":21," + nulls + ",{\"tone\":23," + nulls + "]")
      << "an S folder shows its parent's credit, a Hi folder does not";

  // Only the folder is created, with no instrument.json and no registry record, yet a fifth entry
  // with tone 5 appears after the four registered ones.
  fs::create_directories(audio / "solfege");
  const auto with_solfege = call("list_instrument_credits").json();
  ASSERT_EQ(with_solfege.size(), 5u);
  EXPECT_EQ(with_solfege.back()["tone"], 5) << "the solfège set comes last";
}

// Expected: a pack directly under chords is skipped, a nested one (bass/electric/_Deep) is listed
// under bass, and a folder with no _credit.txt is skipped. The first library's bass/_Kits is
// dropped in favour of the second root's, which comes last.
TEST_F(CreditCommands, SharedCreditsInOrderWithTheSecondLocationsTwinLast) {
  fs::create_directories(audio / "melody");
  credit(audio / "chords/keys/_Pack", "keys pack");
  credit(audio / "chords/_Pack", "not a category");
  credit(audio / "bass/electric/_Deep", "nested");
  credit(audio / "bass/_Kits", "direct, first library");
  credit(audio / "bass/_Zed", "direct");
  credit(audio / "melody/_Flutes", "flutes");
  write_file(audio / "bass/_NoCredit/readme.txt", "no credit file");
  // The second root gets a folder with the same category and name as one in the first library.
  const fs::path second = dir / "drive" / "audio";
  credit(second / "bass/_Kits", "direct, second location");
  paths_log::app_paths::set_second_audio_root(second);

  const auto listed = call("list_shared_credits").json();
  std::vector<std::string> seen;
  for (const auto& entry : listed)
    seen.push_back(entry["category"].get<std::string>() + "/" + entry["name"].get<std::string>() + ": " +
                   entry["description"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"keys/Pack: keys pack", "bass/Zed: direct", "bass/Deep: nested",
                                            "melody/Flutes: flutes", "bass/Kits: direct, second location"}));
  // The last entry's path lies in the second root, so this entry is the second location's Kits and
  // not the first library's.
  EXPECT_EQ(listed.back()["creditPath"], (second / "bass/_Kits/_credit.txt").string());
  // dump() of a parsed nlohmann object writes its keys sorted, so this checks the field set and
  // values only; key order is checked on the raw text in the sections test.
  EXPECT_EQ(listed.front().dump(), "{\"author\":\"Ann\",\"category\":\"keys\",\"creditPath\":\"" +
                                       (audio / "chords/keys/_Pack/_credit.txt").string() +
                                       "\",\"description\":\"keys pack\",\"licenceTag\":\"CC BY 4.0\",\"name\":\"Pack\"}");
}

// Every section has exactly these four keys and every row has five fields. The first section is
// DRUMS, with a note and a null footer; the last has a footer and takes its first entry's name
// from the NAME: line of a licence file in the resources root.
TEST_F(CreditCommands, CreditSectionsInThePagesShape) {
  write_file(dir / "resources/licenses/gpl-3.0.txt", "NAME: The Licence\nsecond line\n");
  const auto sections = call("list_credit_sections").json();
  ASSERT_EQ(sections.size(), 8u);
  for (const auto& section : sections) {
    std::vector<std::string> keys;
    // items() walks the keys in sorted order, so the expected list is alphabetical whatever order
    // the command wrote.
    for (const auto& [key, value] : section.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"entries", "footer", "note", "title"})) << section;
    for (const auto& row : section["entries"]) {
      EXPECT_EQ(row.size(), 5u) << row;
      EXPECT_TRUE(row["name"].is_string() && row["author"].is_string()) << row;
    }
  }
  EXPECT_EQ(sections.front()["title"], "DRUMS");
  EXPECT_TRUE(sections.front()["note"].is_string()) << "the default note";
  EXPECT_TRUE(sections.front()["footer"].is_null());
  const auto& legal = sections.back();
  EXPECT_TRUE(legal["footer"].is_string());
  EXPECT_EQ(legal["entries"].at(0)["name"], "The Licence");
  EXPECT_EQ(legal["entries"].at(0)["creditPath"], (dir / "resources/licenses/gpl-3.0.txt").string());
  // The raw text shows the order actually sent: title before note, and name, description, author
  // within a row.
  const std::string text = call("list_credit_sections").text;
  EXPECT_TRUE(text.starts_with(R"([{"title":"DRUMS","note":")")) << "keys in the order the page documents";
  EXPECT_NE(text.find(R"({"name":"The Licence","description":null,"author":)"), std::string::npos) << text;
}

// The roundabout path with ".." and the upper-case ".TXT" are accepted, and the opener receives
// the normalised path. A success answers "null".
TEST_F(CreditCommands, OpenCreditFileOnlyInsideTheRoots) {
  fs::create_directories(audio / "chords");
  write_file(audio / "chords/keys/Felt/LICENSE.TXT", "text");
  write_file(dir / "resources/licenses/fonts.txt", "text");
  write_file(dir / "outside.txt", "text");
  write_file(audio / "chords/keys/Felt/notes.md", "text");
  write_file(audio / "chords/keys/Felt/.txt", "text");
  fs::create_directories(audio / "chords/folder.txt");
  fs::create_symlink(dir / "outside.txt", audio / "chords/keys/Felt/link.txt");

  const fs::path roundabout = audio / "chords/keys/../keys/Felt/LICENSE.TXT";
  Answer answer = call("open_credit_file", {{"path", roundabout.string()}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  ASSERT_TRUE(call("open_credit_file", {{"path", (dir / "resources/licenses/fonts.txt").string()}}).ok);
  EXPECT_EQ(files->calls, (std::vector<std::string>{"open " + (audio / "chords/keys/Felt/LICENSE.TXT").string(),
                                                   "open " + (dir / "resources/licenses/fonts.txt").string()}));

  // Refused: a file outside both roots, a directory named .txt, a .md file, a symlink leading out
  // of the library, a bare ".txt" name, a relative name and an empty path. Each answer echoes the
  // path as given.
  for (const fs::path& refused : {dir / "outside.txt", audio / "chords/folder.txt", audio / "chords/keys/Felt/notes.md",
                                  audio / "chords/keys/Felt/link.txt", audio / "chords/keys/Felt/.txt",
                                  fs::path("-x.txt"), fs::path()}) {
    answer = call("open_credit_file", {{"path", refused.string()}});
    EXPECT_FALSE(answer.ok) << refused;
    EXPECT_EQ(answer.text, "not a credit file: " + refused.string());
  }
  // A NUL byte would end the path early for the system calls, so such a text
  // is refused before anything looks at the disk.
  const std::string cut = roundabout.string() + std::string(1, '\0') + ".txt";
  answer = call("open_credit_file", {{"path", cut}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("not a credit file: ")) << answer.text;
  // The opener still has exactly the two calls from the accepted paths.
  EXPECT_EQ(files->calls.size(), 2u) << "nothing refused reached the opener";

  // The fake records the call and then fails; the command reports that failure behind its own
  // prefix.
  files->fail_with = "no opener";
  answer = call("open_credit_file", {{"path", roundabout.string()}});
  EXPECT_EQ(answer.text, "could not open credit file: no opener");
}

}  // namespace
}  // namespace quiravo::testing
