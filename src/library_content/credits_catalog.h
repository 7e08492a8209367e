// The credits catalogue: everything this build is made from besides the
// library's own instruments (content it ships, the designs behind the synth and
// the effects, fonts, software, the licence), compiled in as eight sections of
// rows. Text files below the resources' "licenses" folder, in the credit-file
// format, may rename a row (NAME), give the page a text to open, and give a
// section a note (NOTE, in "_sections/<slug>.txt").
//
// Nothing is cached: every call reads the text files afresh, so an edited file
// shows on the next call. Any thread but the audio thread; no locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::library_content {

struct CatalogueCredit {
  std::string name;  // NAME's first line from the row's text file, else the built-in name
  std::optional<std::string> description;
  std::string author;  // may be empty
  std::optional<std::string> licence_tag;
  std::optional<std::string> credit_path;  // the row's text file, when it exists
  friend bool operator==(const CatalogueCredit&, const CatalogueCredit&) = default;
};

struct CreditSection {
  std::string title;
  std::optional<std::string> note;
  std::vector<CatalogueCredit> entries;
  std::optional<std::string> footer;
  friend bool operator==(const CreditSection&, const CreditSection&) = default;
};

// The default note of "DRUMS" and the footer of "LEGAL".
extern const std::string_view kDrumsDefaultNote;
extern const std::string_view kLegalFooter;

// The path (as text, invalid UTF-8 replaced) of `relative` below the resources'
// "licenses" folder, split at "/", when it is an existing regular file.
std::optional<std::string> licence_text_path(std::string_view relative);

// A row without description or licence tag, named by its text file's NAME when
// that file exists, reads as UTF-8 and has one.
CatalogueCredit catalogue_credit(std::string_view name, std::string_view author, std::string_view relative);

// Rows of shipped amp models and impulse responses: their text file is
// "amps/<stem>.txt", "ir/rev/<stem>.txt" or "ir/cab/<stem>.txt".
CatalogueCredit amp_model_credit(std::string_view name, std::string_view description, std::string_view author,
                                 std::string_view stem);
CatalogueCredit licensed_amp_model_credit(std::string_view name, std::string_view description,
                                          std::string_view author, std::string_view stem);  // "CC BY 4.0"
CatalogueCredit reverb_ir_credit(std::string_view name, std::string_view description, std::string_view author,
                                 std::string_view stem);
CatalogueCredit cabinet_ir_credit(std::string_view name, std::string_view description, std::string_view author,
                                  std::string_view stem);

// The file-name form of a section title: lower-cased, "&" read as "and", every
// run of other characters than ASCII letters and digits one "-", none at the ends.
std::string section_slug(std::string_view title);

// The eight sections, each with its rows, note and footer. Never fails.
std::vector<CreditSection> list_credit_sections();

}  // namespace quiravo::library_content
