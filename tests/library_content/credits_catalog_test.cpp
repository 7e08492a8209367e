// The credits catalogue: section slugs, rows named by their text files, the row
// makers' file places, section notes and the fixed note and footer, with and
// without a resources folder, and the licence texts this build ships for every
// row.
#include "library_content/credits_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "catalogue/credit_file.h"
#include "paths_log/app_paths.h"
#include "support/scratch.h"

namespace quiravo::library_content {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The eight section titles in the order list_credit_sections is expected to return them. Tests
// compare whole title lists against this, so adding or reordering a section means changing it
// here.
const std::vector<std::string> kTitles = {"DRUMS",        "AMP MODELS", "IMPULSE RESPONSES",
                                          "SYNTH ENGINE DSP", "FX PANEL DSP", "FONTS",
                                          "OTHER LIBRARIES & ALGORITHMS", "LEGAL"};

// Resets the app path state before and after each test, so a resource root set by one test never
// carries into the next. Once use_resources points at dir/resources, the row makers and section
// notes look for text files under licenses.
class CreditsCatalog : public ::testing::Test {
 protected:
  CreditsCatalog() { app_paths::testing::reset_for_tests(); }
  ~CreditsCatalog() override { app_paths::testing::reset_for_tests(); }
  void use_resources(const fs::path& root) { app_paths::set_resource_root(root); }
  TempDir dir;
  // This is only a path and nothing here creates the folder, which lets a test use a resources
  // root that has no licenses folder at all.
  fs::path licenses = dir / "resources" / "licenses";
};

// The cases pin down the slug rules. Text is lower-cased, '&' becomes "and", and each run of other
// non-alphanumeric characters becomes one hyphen. Hyphens at either end are dropped. For example,
// "--  Mixed   Case 42 --" gives "mixed-case-42", and "!!!" gives an empty slug.
TEST(SectionSlug, TitlesToFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DRUMS", "drums"},
      {"AMP MODELS", "amp-models"},
      {"IMPULSE RESPONSES", "impulse-responses"},
      {"SYNTH ENGINE DSP", "synth-engine-dsp"},
      {"FX PANEL DSP", "fx-panel-dsp"},
      {"FONTS", "fonts"},
      {"OTHER LIBRARIES & ALGORITHMS", "other-libraries-and-algorithms"},
      {"LEGAL", "legal"},
      {"A&B", "a-and-b"},
      {"--  Mixed   Case 42 --", "mixed-case-42"},
      {"\xC3\x9C" "ber Sound", "ber-sound"},  // a non-ASCII letter is one separator
      {"\xE2\x84\xAA" "ick", "kick"},         // KELVIN SIGN lower-cases to an ASCII k
      {"&", "and"},
      {"!!!", ""},
  };
  // Streaming the title labels each failure with the input that caused it.
  for (const auto& [title, slug] : cases) EXPECT_EQ(section_slug(title), slug) << title;
}

// With no resource root, no text file can be found. Every row keeps the name it was built with and
// has no credit_path; only DRUMS gets a note and only LEGAL gets a footer.
TEST_F(CreditsCatalog, WithoutResourcesEveryRowKeepsItsBuiltInName) {
  const auto sections = list_credit_sections();
  std::vector<std::string> titles;
  for (const auto& section : sections) titles.push_back(section.title);
  EXPECT_EQ(titles, kTitles);
  std::size_t rows = 0;
  for (const auto& section : sections) {
    for (const auto& row : section.entries) {
      EXPECT_FALSE(row.credit_path) << row.name;
      EXPECT_FALSE(row.name.empty());
      ++rows;
    }
    if (section.title == "DRUMS") EXPECT_EQ(section.note, std::string(kDrumsDefaultNote));
    else EXPECT_EQ(section.note, std::nullopt) << section.title;
    if (section.title == "LEGAL") EXPECT_EQ(section.footer, std::string(kLegalFooter));
    else EXPECT_EQ(section.footer, std::nullopt) << section.title;
  }
  // Without this check, an empty catalogue would pass the loops above without testing anything.
  EXPECT_GT(rows, 0u);

  use_resources(dir / "resources");  // a resources folder without "licenses" changes nothing
  // This compares whole section lists, so any field changed by the resources root would fail here.
  EXPECT_EQ(list_credit_sections(), sections);
}

// catalogue_credit rules as checked here. A trimmed NAME value replaces the built-in name, and the
// key matches regardless of case or spaces before the colon. A file without a usable NAME still
// gives its path. A missing path, or a directory, gives no path.
TEST_F(CreditsCatalog, RowsTakeTheirNameAndPathFromTheTextFile) {
  use_resources(dir / "resources");
  write_file(licenses / "named.txt", "NAME:  First line \nsecond line\nAUTHOR: someone\n");
  write_file(licenses / "nameless.txt", "AUTHOR: someone\n");
  // The reader does not accept this NAME value, so the row keeps its built-in name but still
  // carries the file's path.
  write_file(licenses / "broken.txt", "NAME: \xFF\xFE\n");
  write_file(licenses / "deep/er/file.txt", "name : Nested\n");
  // A directory named like a text file; it must not count as the row's text.
  fs::create_directories(licenses / "folder.txt");

  struct Case {
    std::string relative;
    std::string name;
    bool has_path;
  };
  const std::vector<Case> cases = {
      {"named.txt", "First line", true},  {"nameless.txt", "Built-in", true}, {"broken.txt", "Built-in", true},
      {"deep/er/file.txt", "Nested", true}, {"missing.txt", "Built-in", false}, {"folder.txt", "Built-in", false},
  };
  for (const auto& c : cases) {
    // Every row is built with the same name and author, so a different name can only come from the
    // file. The author must stay as given, and the description and licence tag must stay empty.
    const CatalogueCredit row = catalogue_credit("Built-in", "Author", c.relative);
    EXPECT_EQ(row.name, c.name) << c.relative;
    EXPECT_EQ(row.author, "Author");
    EXPECT_EQ(row.description, std::nullopt);
    EXPECT_EQ(row.licence_tag, std::nullopt);
    if (c.has_path) EXPECT_EQ(row.credit_path, (licenses / c.relative).string()) << c.relative;
    else EXPECT_EQ(row.credit_path, std::nullopt) << c.relative;
  }
  // Gives the same full path that a row built from this nested file carries.
  EXPECT_EQ(licence_text_path("deep/er/file.txt"), (licenses / "deep/er/file.txt").string());
}

// Each maker joins its last argument as a file stem under its own subfolder. For example,
// "01_Clean" becomes amps/01_Clean.txt, reverb IRs go under ir/rev and cabinet IRs under ir/cab.
// Every maker sets a description, and only licensed_amp_model_credit sets a licence tag.
TEST_F(CreditsCatalog, RowMakersPlaceTheirFilesAndTags) {
  use_resources(dir / "resources");
  // The files are written first because a row carries a path only when its file exists.
  for (const char* file : {"amps/01_Clean.txt", "amps/07_Rock_80s.txt", "ir/rev/01_Hall.txt", "ir/cab/12inch.txt"})
    write_file(licenses / file, "LICENSE: see the source\n");
  struct Case {
    CatalogueCredit row;
    std::string file;
    std::optional<std::string> tag;
  };
  const std::vector<Case> cases = {
      {amp_model_credit("Clean", "a clean amp", "A", "01_Clean"), "amps/01_Clean.txt", std::nullopt},
      {licensed_amp_model_credit("Rock 80s", "a rock amp", "D", "07_Rock_80s"), "amps/07_Rock_80s.txt", "CC BY 4.0"},
      {reverb_ir_credit("Hall", "a large hall reverb", "us", "01_Hall"), "ir/rev/01_Hall.txt", std::nullopt},
      {cabinet_ir_credit("12inch", "a cabinet", "us", "12inch"), "ir/cab/12inch.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.credit_path, (licenses / c.file).string()) << c.file;
    EXPECT_EQ(c.row.licence_tag, c.tag) << c.file;
    EXPECT_TRUE(c.row.description.has_value()) << c.file;
  }
}

// Note files sit under _sections/ and are named by section slug. A NOTE value, with its key in any
// case, can run onto later lines. A file without NOTE keeps any default note, and the LEGAL footer
// stays fixed whatever the file says.
TEST_F(CreditsCatalog, SectionNotesAndTheFixedNoteAndFooter) {
  use_resources(dir / "resources");
  // Rebuilds the sections on each call, so every lookup sees the files written just before it. A
  // missing title records a failure and returns no note.
  const auto note_of = [](const std::string& title) {
    for (const auto& section : list_credit_sections())
      if (section.title == title) return section.note;
    ADD_FAILURE() << "no section " << title;
    return std::optional<std::string>();
  };
  write_file(licenses / "_sections/drums.txt", "AUTHOR: nobody\n");
  EXPECT_EQ(note_of("DRUMS"), std::string(kDrumsDefaultNote)) << "a note file without NOTE keeps the default";
  write_file(licenses / "_sections/drums.txt", "NOTE: Our own kits.\nRecorded in one room.\n");
  // The note runs on to the following line; the final newline is dropped.
  EXPECT_EQ(note_of("DRUMS"), "Our own kits.\nRecorded in one room.");
  write_file(licenses / "_sections/other-libraries-and-algorithms.txt", "note: Thanks to all of them.\n");
  EXPECT_EQ(note_of("OTHER LIBRARIES & ALGORITHMS"), "Thanks to all of them.");
  // FONTS has neither a default note nor a note file, so it stays empty even after other sections
  // get notes.
  EXPECT_EQ(note_of("FONTS"), std::nullopt);

  write_file(licenses / "_sections/legal.txt", "NOTE: Read this first.\n");
  const auto sections = list_credit_sections();
  // LEGAL is expected last, as in kTitles.
  EXPECT_EQ(sections.back().title, "LEGAL");
  EXPECT_EQ(sections.back().note, "Read this first.");
  EXPECT_EQ(sections.back().footer, std::string(kLegalFooter)) << "the footer stays whatever the note file says";
}

// Several rows share one text file. Before the file exists they all have no path; afterwards they
// all carry the same path. The set merges equal paths, so a single element means every row agrees.
TEST_F(CreditsCatalog, RowsSharingATextFileShareItsPath) {
  use_resources(dir / "resources");
  const auto airwindows_paths = [] {
    std::set<std::optional<std::string>> paths;
    std::size_t rows = 0;
    for (const auto& section : list_credit_sections())
      for (const auto& row : section.entries)
        if (row.author == "Chris Johnson (Airwindows)") {
          paths.insert(row.credit_path);
          ++rows;
        }
    // Sharing is only shown if more than one row matches the author tested.
    EXPECT_GT(rows, 1u);
    return paths;
  };
  EXPECT_EQ(airwindows_paths(), (std::set<std::optional<std::string>>{std::nullopt}));
  write_file(licenses / "airwindows.txt", "AUTHOR: Chris Johnson\n");
  EXPECT_EQ(airwindows_paths(), (std::set<std::optional<std::string>>{(licenses / "airwindows.txt").string()}));
}

// Every row has its text in the shipped licences folder, in the credit format:
// no file renames its row (a file shared by several rows names none), and each
// says who made it and under which licence.
TEST_F(CreditsCatalog, ShippedLicenceTextsCoverEveryRow) {
  // Built-in names are read before a resource root is set and serve as the baseline.
  const auto built_in = list_credit_sections();
  // Points at the public folder in the source tree, whose location the build provides as
  // QUIRAVO_SOURCE_DIR.
  use_resources(fs::path(QUIRAVO_SOURCE_DIR) / "public");
  const auto shipped = list_credit_sections();
  // Equal section and row counts let the two lists be compared index by index.
  ASSERT_EQ(shipped.size(), built_in.size());
  std::set<std::string> files;
  for (std::size_t s = 0; s < shipped.size(); ++s) {
    ASSERT_EQ(shipped[s].entries.size(), built_in[s].entries.size());
    for (std::size_t r = 0; r < shipped[s].entries.size(); ++r) {
      const CatalogueCredit& row = shipped[s].entries[r];
      EXPECT_EQ(row.name, built_in[s].entries[r].name) << "renamed by its text file";
      ASSERT_TRUE(row.credit_path) << shipped[s].title << ": " << row.name << " has no text under licenses";
      // Collecting distinct files means a file shared by several rows is read only once.
      files.insert(*row.credit_path);
    }
  }
  for (const auto& file : files) {
    const std::string text = read_file(file);
    EXPECT_TRUE(catalogue::credit_file::parse_credit_field(text, "AUTHOR")) << file;
    EXPECT_TRUE(catalogue::credit_file::parse_credit_field(text, "LICENSE")) << file;
  }
}

}  // namespace
}  // namespace quiravo::library_content
