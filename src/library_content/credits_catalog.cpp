/*
 * Assembles the credits page as eight fixed sections of rows, each row pointing at a text under
 * the resources' "licenses" folder. Every row goes through catalogue_credit, which resolves the
 * file with licence_text_path and lets the file's NAME field replace the shown name. Content rows
 * add a description and a subfolder. A section's note comes from "licenses/_sections/<slug>.txt"
 * when that file has a NOTE field, and only the legal section gets the footer. Files are read
 * afresh on every call, and a missing file leaves a row without a path instead of dropping it.
 */
#include "library_content/credits_catalog.h"

#include <filesystem>
#include <utility>

#include "catalogue/credit_file.h"
#include "catalogue/folder_vocabulary.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "paths_log/app_paths.h"

namespace quiravo::library_content {

// The drums section's note when no section file supplies one.
const std::string_view kDrumsDefaultNote =
    "All factory drum samples are Quiravo's own sound design or come from the packs listed in this section; "
    "this build ships none.";
// Attached only to the "LEGAL" section, alongside whatever note that section has.
const std::string_view kLegalFooter =
    "Quiravo is free software under the GNU General Public License, version 3 or later, and comes with "
    "no warranty.";

namespace {

namespace fs = std::filesystem;
using catalogue::credit_file::parse_credit_field;

// Who made what this build does itself.
constexpr std::string_view kMaker = "Quiravo";
constexpr std::string_view kAirwindows = "Chris Johnson (Airwindows)";
constexpr std::string_view kCcBy = "CC BY 4.0";

// The value of `key` in the text file at `path`; none when the file cannot be
// read, is not UTF-8 or has no such value.
std::optional<std::string> text_file_field(const std::string& path, std::string_view key) {
  auto text = read_file(fs::path(path));
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return parse_credit_field(*text, key);
}

// Keeps the text up to the first newline, trimmed, so "  Title\nmore" gives "Title"; a value
// without a newline is trimmed whole.
std::string first_line(std::string_view value) {
  return std::string(unicode::trim(value.substr(0, value.find('\n'))));
}

CatalogueCredit described(CatalogueCredit row, std::string_view description) {
  row.description = std::string(description);
  return row;
}

CatalogueCredit content_row(std::string_view name, std::string_view description, std::string_view author,
                            std::string_view folder, std::string_view stem) {
  // Folder and stem form the relative text path, e.g. "ir/cab/" and "12inch" give
  // "ir/cab/12inch.txt". The description is the caller's and is never read from the file.
  return described(catalogue_credit(name, author, std::string(folder) + std::string(stem) + ".txt"), description);
}

// The impulse responses the resources ship ("audio/IR"), both synthesised by
// this project.
std::vector<CatalogueCredit> impulse_response_rows() {
  return {
      cabinet_ir_credit("12inch", "12-inch guitar speaker cabinet", "Quiravo (synthesised)", "12inch"),
      reverb_ir_credit("Hall", "a large hall reverb", "Quiravo (sound design)", "oldhall_long"),
  };
}

// The synth's building blocks are this project's own code, so only the designs
// it follows are credited.
std::vector<CatalogueCredit> synth_rows() {
  return {
      described(catalogue_credit("Reverb", "Jezar (Dreampoint)", "freeverb.txt"),
                "the Freeverb algorithm by Jezar at Dreampoint"),
      catalogue_credit("Synth design", kMaker, "synth-design.txt"),
  };
}

std::vector<CatalogueCredit> fx_panel_rows() {
  // Several rows share one text file. The multiband row passes an empty author, which stays an
  // empty string.
  return {
      catalogue_credit("Tone EQ - SmoothEQ3 + XHighpass + YLowpass", kAirwindows, "airwindows.txt"),
      catalogue_credit("Compressor - StoneFireComp + Pyewacket", kAirwindows, "airwindows.txt"),
      catalogue_credit("Amp - Neural Amp Modeler (NAM)", "Steven Atkinson and contributors",
                       "neural-amp-modeler.txt"),
      catalogue_credit("Chorus - TakeCare", kAirwindows, "airwindows.txt"),
      catalogue_credit("Delay - TapeDelay2", kAirwindows, "airwindows.txt"),
      catalogue_credit("Reverb - basic IR style design", kMaker, "fx-reverb-ir.txt"),
      catalogue_credit("Graphic EQ - basic digital EQ", kMaker, "fx-graphic-eq.txt"),
      catalogue_credit("Multiband Comp - PunkOTT-MB", "", "punkott-mb.txt"),
      catalogue_credit("Mastering - TapeHack2 + Mastering2", kAirwindows, "airwindows.txt"),
      catalogue_credit("FX panel UI", kMaker, "fx-panel-design.txt"),
  };
}

// The fonts the page bundles.
std::vector<CatalogueCredit> font_rows() {
  return {
      catalogue_credit("ADLaM Display", "Microsoft", "fonts/adlam-display.txt"),
      catalogue_credit("Noto Music", "Google (The Noto Project Authors)", "fonts/noto-music.txt"),
      catalogue_credit("DejaVu Sans", "the DejaVu fonts team (after Bitstream Vera)", "fonts/dejavu-sans.txt"),
  };
}

// The libraries this build links and the page's packages, each with its text
// under "licenses" (scripts/check_credits.mjs keeps this list and the build's
// dependencies together).
std::vector<CatalogueCredit> library_rows() {
  return {
      catalogue_credit("Rubber Band Library", "Chris Cannam (Particular Programs)", "rubberband.txt"),
      catalogue_credit("RtAudio", "Gary P. Scavone", "rtaudio.txt"),
      catalogue_credit("libpulse", "Lennart Poettering, Pierre Ossman and contributors", "libpulse.txt"),
      catalogue_credit("alsa-lib", "Jaroslav Kysela and contributors", "alsa-lib.txt"),
      catalogue_credit("libevdev", "Red Hat, Inc., David Herrmann and contributors", "libevdev.txt"),
      catalogue_credit("libX11", "The X.Org Foundation and contributors", "libx11.txt"),
      catalogue_credit("libsndfile", "Erik de Castro Lopo and contributors", "libsndfile.txt"),
      catalogue_credit("mpg123", "Michael Hipp, Thomas Orgis and contributors", "mpg123.txt"),
      catalogue_credit("FFTW", "Matteo Frigo and Steven G. Johnson", "fftw.txt"),
      catalogue_credit("GTK", "The GTK Team", "gtk.txt"),
      catalogue_credit("WebKitGTK", "The WebKitGTK Team", "webkitgtk.txt"),
      catalogue_credit("GLib", "The GLib Team", "glib.txt"),
      catalogue_credit("Preact", "Jason Miller and the Preact Team", "preact.txt"),
      catalogue_credit("Preact Signals", "The Preact Team", "preact-signals.txt"),
      catalogue_credit("Loudness metering", "ITU (ITU-R BS.1770); Robert Bristow-Johnson (biquad formulas)",
                       "loudness-metering.txt"),
      catalogue_credit("JSON for Modern C++", "Niels Lohmann", "nlohmann-json.txt"),
      catalogue_credit("{fmt}", "Victor Zverovich and contributors", "fmt.txt"),
      catalogue_credit("zlib", "Jean-loup Gailly and Mark Adler", "zlib.txt"),
      catalogue_credit("curl", "Daniel Stenberg and contributors", "curl.txt"),
      catalogue_credit("libsodium", "Frank Denis and contributors", "libsodium.txt"),
      catalogue_credit("libarchive", "Tim Kientzle and contributors", "libarchive.txt"),
      // The sound of the default instruments, rendered from it when the
      // resources are built.
      catalogue_credit("Fluid (R3) General MIDI SoundFont", "Frank Wen and contributors", "fluid-soundfont.txt"),
      // The solfège voice's syllables are its speech, made when the resources are built.
      catalogue_credit("eSpeak NG", "Jonathan Duddington, Reece H. Dunn and the eSpeak NG contributors", "espeak-ng.txt"),
  };
}

std::vector<CatalogueCredit> legal_rows() {
  return {catalogue_credit("GNU General Public License v3.0 or later", kMaker, "gpl-3.0.txt")};
}

std::optional<std::string> section_note(std::string_view title) {
  // Title "OTHER LIBRARIES & ALGORITHMS" looks for "_sections/other-libraries-and-algorithms.txt".
  // A file that exists but has no NOTE field falls through to the fallback, just as a missing file
  // does.
  const auto file = licence_text_path("_sections/" + section_slug(title) + ".txt");
  if (file)
    if (auto note = text_file_field(*file, "NOTE")) return note;
  // Only "DRUMS" has a built-in note; every other section without a NOTE has none.
  if (title == "DRUMS") return std::string(kDrumsDefaultNote);
  return std::nullopt;
}

CreditSection section(std::string_view title, std::vector<CatalogueCredit> rows) {
  // The footer starts absent and is set only for the legal title below.
  CreditSection out{std::string(title), section_note(title), std::move(rows), std::nullopt};
  if (title == "LEGAL") out.footer = std::string(kLegalFooter);
  return out;
}

}  // namespace

std::optional<std::string> licence_text_path(std::string_view relative) {
  auto file = paths_log::app_paths::resource_path("licenses");
  if (!file) return std::nullopt;
  // Splitting on "/" and appending piece by piece lets callers write "/" on every platform.
  // "fonts/noto-music.txt" becomes licenses, fonts and noto-music.txt joined with the native
  // separator.
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    *file /= std::string(relative.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Anything but a regular file at the end (links followed) gives none, as does a missing
  // "licenses" resource folder. A found path is returned as lossy UTF-8 text.
  if (!catalogue::is_regular_file_followed(*file)) return std::nullopt;
  return unicode::from_utf8_lossy(file->native());
}

CatalogueCredit catalogue_credit(std::string_view name, std::string_view author, std::string_view relative) {
  // Only the name, author and text path are set here; the other two fields start absent and are
  // filled only by the helpers below.
  CatalogueCredit row{std::string(name), std::nullopt, std::string(author), std::nullopt, licence_text_path(relative)};
  // When the text file has a NAME field, its first trimmed line replaces the name passed in. An
  // unreadable or non-UTF-8 file keeps the given name.
  if (row.credit_path)
    if (const auto named = text_file_field(*row.credit_path, "NAME")) row.name = first_line(*named);
  return row;
}

CatalogueCredit amp_model_credit(std::string_view name, std::string_view description, std::string_view author,
                                 std::string_view stem) {
  return content_row(name, description, author, "amps/", stem);
}

CatalogueCredit licensed_amp_model_credit(std::string_view name, std::string_view description,
                                          std::string_view author, std::string_view stem) {
  CatalogueCredit row = amp_model_credit(name, description, author, stem);
  // The tag is set whatever the text file says.
  row.licence_tag = std::string(kCcBy);
  return row;
}

CatalogueCredit reverb_ir_credit(std::string_view name, std::string_view description, std::string_view author,
                                 std::string_view stem) {
  return content_row(name, description, author, "ir/rev/", stem);
}

CatalogueCredit cabinet_ir_credit(std::string_view name, std::string_view description, std::string_view author,
                                  std::string_view stem) {
  return content_row(name, description, author, "ir/cab/", stem);
}

std::string section_slug(std::string_view title) {
  std::string spelled;
  // "&" is spelled out before filtering, so "R&B" becomes "r and b" and then "r-and-b".
  for (const char c : unicode::to_lower(title)) {
    if (c == '&') spelled += " and ";
    else spelled += c;
  }
  std::string out;
  for (const char c : spelled) {
    // Every run of bytes other than a-z and 0-9 collapses to one "-": "SYNTH ENGINE DSP" gives
    // "synth-engine-dsp".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    else if (!out.ends_with('-')) out += '-';
  }
  const std::size_t first = out.find_first_not_of('-');
  // A title with no letters or digits gives an empty slug; otherwise leading and trailing "-" are
  // cut, so " FX!" goes from "-fx-" to "fx".
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::vector<CreditSection> list_credit_sections() {
  // The eight sections always come in this order, and a section with no rows still carries its
  // note.
  std::vector<CreditSection> out;
  // Content rows credit only what the resources ship: this build ships no drum
  // samples or amp models, so those sections have no rows.
  out.push_back(section("DRUMS", {}));
  out.push_back(section("AMP MODELS", {}));
  out.push_back(section("IMPULSE RESPONSES", impulse_response_rows()));
  out.push_back(section("SYNTH ENGINE DSP", synth_rows()));
  out.push_back(section("FX PANEL DSP", fx_panel_rows()));
  out.push_back(section("FONTS", font_rows()));
  out.push_back(section("OTHER LIBRARIES & ALGORITHMS", library_rows()));
  out.push_back(section("LEGAL", legal_rows()));
  return out;
}

}  // namespace quiravo::library_content
