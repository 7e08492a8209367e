// Credit files: the field grammar (key lines, continuation lines, repeated and
// foreign keys, heading marks), the licence tag, the description without its
// licence note, the author, and a shared credit read from a folder.
#include "catalogue/credit_file.h"

#include <gtest/gtest.h>

#include "support/pack_writer.h"

namespace quiravo::catalogue::credit_file {
namespace {

using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Keys match whatever their case and with spaces before the colon. Values run until the next key
// line, CRLF becomes LF, and trailing blank lines are dropped. "URL" and "Notes" are not keys
// here, so they read as text.
TEST(ParseCreditField, ReadsAValueUpToTheNextKeyLine) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"NAME: Grand\n", "NAME", "Grand"},
      {"name : Grand", "Name", "Grand"},
      {"\tLicense:CC BY 4.0\r\n", "license", "CC BY 4.0"},
      // A second key line of the same key before any other key restarts the value.
      {"NAME: Upright\nx\nNAME: Grand\n", "NAME", "Grand"},
      {"NAME: Upright\nAUTHOR: me\nNAME: Grand\n", "NAME", "Upright"},
      // Continuation lines keep their leading white space; blank lines count.
      {"DESCRIPTION:\nfirst line\n  second line\n\nSOURCE: web\n", "DESCRIPTION", "first line\n  second line"},
      {"DESCRIPTION: a\r\nb\r\n", "DESCRIPTION", "a\nb"},
      // Words that are no key, or a key word followed by more letters, are text.
      {"NOTE: n\nNotes: x\nURL: y\n", "NOTE", "n\nNotes: x\nURL: y"},
      {"AUTHOR: a\nnote : x\n", "AUTHOR", "a"},
      {"note : x\n", "NOTE", "x"},
      // Heading marks go; a value of marks only is absent.
      {"DESCRIPTION: # Felt piano\n", "DESCRIPTION", "Felt piano"},
      {"DESCRIPTION: ###\n", "DESCRIPTION", std::nullopt},
      {"DESCRIPTION:   \n\n", "DESCRIPTION", std::nullopt},
      {"NAME: x\n", "DESCRIPTION", std::nullopt},
      {"URL: x\n", "URL", std::nullopt},
      {"", "NAME", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_credit_field(c.text, c.key), c.value) << c.text;
  }
}

TEST(ReadCreditField, MissingUnreadableOrInvalidFilesHaveNoFields) {
  TempDir dir;
  EXPECT_EQ(read_credit_field(dir.path(), "NAME"), std::nullopt);
  write_file(dir / "bad" / "_credit.txt", "NAME: Gr\xFF" "and\n");
  // A byte that is not valid UTF-8 makes the whole file unreadable, so no field is returned.
  EXPECT_EQ(read_credit_field(dir / "bad", "NAME"), std::nullopt);
  write_file(dir / "good" / "_credit.txt", "DESCRIPTION: one\ntwo\n");
  EXPECT_EQ(read_credit_field(dir / "good", "DESCRIPTION"), "one\ntwo");
}

// "CC" plus "BY" and optional NC/SA/ND parts is uppercased, and the version is split off with a
// space. Trailing dots and words are dropped, and only the first line is read. Texts without that
// form, including CC0, give no tag.
TEST(CreditLicenceTag, NormalisesCreativeCommonsTexts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"CC BY 4.0", "CC BY 4.0"},
      {"cc-by 3.0", "CC BY 3.0"},
      {"cc by-nc-sa 4.0 International", "CC BY-NC-SA 4.0"},
      {"CC BY-SA4.0", "CC BY-SA 4.0"},
      {"CC BY 4.0.", "CC BY 4.0"},
      {"cc by", "CC BY"},
      {"  CC BY-ND\n2.0", "CC BY-ND"},
      {"Creative Commons Attribution 4.0", std::nullopt},
      {"public domain", std::nullopt},
      {"CC0 1.0", std::nullopt},
      {"cc b", std::nullopt},
  };
  TempDir dir;
  for (const auto& [licence, tag] : cases) {
    write_file(dir / "_credit.txt", std::string("LICENSE: ") + licence + "\n");
    EXPECT_EQ(credit_licence_tag(dir.path()), tag) << licence;
  }
}

// A final parenthesis with a licence word is dropped together with any dash or comma before it. A
// text left empty is absent, and only the first line is kept.
TEST(CreditDescription, DropsOnlyLicenceNotesInParentheses) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Felt piano (CC BY 4.0)", "Felt piano"},
      {"Strings (updated)", "Strings"},  // "pd" inside counts as a licence word
      {"Organ (drawbars out)", "Organ (drawbars out)"},
      {"(public domain)", std::nullopt},
      {"Pads \u2014 (free for any use)  ", "Pads"},
      {"Bells, (MIT)", "Bells"},
      {"Keys (Licensed)", "Keys"},
      {"Two\nlines (CC BY)", "Two"},
  };
  TempDir dir;
  for (const auto& [text, description] : cases) {
    write_file(dir / "_credit.txt", std::string("DESCRIPTION: ") + text + "\n");
    EXPECT_EQ(credit_description(dir.path()), description) << text;
  }
}

// A non-blank AUTHOR value wins, trimmed. Otherwise the words after "by" in the description are
// used, stopping before " (" or a trailing comma; a dash alone yields nothing.
TEST(CreditAuthor, PrefersAuthorAndFallsBackOnTheDescription) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"DESCRIPTION: Nylon guitar sampled by Room Nine (2019)\n", "Room Nine"},
      {"DESCRIPTION: Nylon guitar \u2013 By Room Nine,\n", "Room Nine"},
      {"DESCRIPTION: Nylon guitar\n", std::nullopt},
      {"DESCRIPTION: x by \u2014\n", std::nullopt},
      {"AUTHOR:\n   \n  Jane Roe \nDESCRIPTION: by Someone Else\n", "Jane Roe"},
  };
  TempDir dir;
  for (const auto& [text, author] : cases) {
    write_file(dir / "_credit.txt", text);
    EXPECT_EQ(credit_author(dir.path()), author) << text;
  }
}

TEST(SplitTrailingParenthesis, SplitsAtTheLastOpeningParenthesis) {
  // Trailing spaces are ignored, the text before the last "(" keeps its own trailing space, and
  // the bracketed text is returned. Anything after ")" or no "(" at all gives nothing.
  EXPECT_EQ(split_trailing_parenthesis("a (b) (c)  "), (TrailingParenthesis{"a (b) ", "c"}));
  EXPECT_EQ(split_trailing_parenthesis("a (b) x"), std::nullopt);
  EXPECT_EQ(split_trailing_parenthesis("a b)"), std::nullopt);
  EXPECT_EQ(split_trailing_parenthesis("()"), (TrailingParenthesis{"", ""}));
}

TEST(ReadSharedCredit, BuildsTheEntryWithFolderNameFallback) {
  TempDir dir;
  const auto plain = dir / "_community-pads_soft";
  std::filesystem::create_directories(plain);
  const CreditEntry fallback = read_shared_credit("pads", plain);
  EXPECT_EQ(fallback.category, "pads");
  // With no NAME, the folder name loses its leading "_", and "-" and "_" become spaces.
  EXPECT_EQ(fallback.name, "community pads soft");
  EXPECT_EQ(fallback.description, std::nullopt);
  EXPECT_EQ(fallback.author, std::nullopt);
  EXPECT_EQ(fallback.licence_tag, std::nullopt);
  // The credit path is given even though no file exists there.
  EXPECT_EQ(fallback.credit_path, (plain / "_credit.txt").string());

  const auto named = dir / "_keys";
  write_file(named / "_credit.txt",
             "NAME:  Vintage Keys \nDESCRIPTION: Keys by Ann Lee (CC BY-SA 4.0)\nLICENSE: cc by-sa 4.0\n");
  const CreditEntry full = read_shared_credit("bass", named);
  EXPECT_EQ(full.name, "Vintage Keys");
  // The description loses its licence note, and the author is taken from its "by" phrase, since
  // there is no AUTHOR line.
  EXPECT_EQ(full.description, "Keys by Ann Lee");
  EXPECT_EQ(full.author, "Ann Lee");
  EXPECT_EQ(full.licence_tag, "CC BY-SA 4.0");
}

}  // namespace
}  // namespace quiravo::catalogue::credit_file
