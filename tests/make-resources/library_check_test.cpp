// The check the resource step runs on a library it has rendered before the
// build keeps it: a silent file, or a note whose softer layer is louder than
// a harder one, or one as loud, fails it with the file named; a sound library passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "library_check.h"
#include "sound_files.h"

namespace quiravo::make_resources {
namespace {

namespace fs = std::filesystem;

class TempRoot {
 public:
  TempRoot() : path_(fs::temp_directory_path() / ("library-check-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempRoot() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<float> tone(float level) {
  std::vector<float> x(kRate / 2);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate));
  return x;
}

// A piano folder with notes 024 and 027 in four layers at the given levels.
void write_piano(const fs::path& folder, const std::vector<float>& levels_027) {
  const std::vector<float> good{0.55f, 0.34f, 0.17f, 0.055f};
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(write_mono(folder / ("024_dyn" + std::to_string(k + 1) + ".flac"), tone(good[k]), FileKind::Flac16));
    ASSERT_TRUE(write_mono(folder / ("027_dyn" + std::to_string(k + 1) + ".flac"), tone(levels_027[k]), FileKind::Flac16));
  }
}

TEST(LibraryCheck, PassesASoundLibraryAndNamesEachFileThatPlaysWrong) {
  struct Case {
    const char* what;
    std::vector<float> levels_027;
    float organ_level;
    std::vector<std::string> named;  // files the error must name; empty: passes
  };
  const std::vector<Case> cases{
      {"sound", {0.5f, 0.3f, 0.2f, 0.05f}, 0.4f, {}},
      {"layers at one level, as from a synth that ignores velocity",
       {0.4f, 0.4f, 0.4f, 0.4f}, 0.4f, {"027_dyn2.flac", "027_dyn3.flac", "027_dyn4.flac"}},
      {"a softer layer louder", {0.5f, 0.3f, 0.35f, 0.05f}, 0.4f, {"027_dyn3.flac"}},
      {"every layer upside down", {0.05f, 0.2f, 0.3f, 0.5f}, 0.4f, {"027_dyn2.flac", "027_dyn3.flac", "027_dyn4.flac"}},
      {"a silent file", {0.5f, 0.3f, 0.2f, 0.05f}, 0.0f, {"060_dyn2.flac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    write_piano(root.path() / "chords" / "pianos" / "90s_piano", c.levels_027);
    ASSERT_TRUE(write_mono(root.path() / "chords" / "organs" / "rock_organ" / "060_dyn2.flac", tone(c.organ_level),
                           FileKind::Flac16));
    const auto checked = check_rendered_library(root.path());
    if (c.named.empty()) {
      EXPECT_TRUE(checked) << checked.error().full_text();
      continue;
    }
    ASSERT_FALSE(checked);
    const std::string text = checked.error().full_text();
    for (const std::string& file : c.named) EXPECT_NE(text.find(file), std::string::npos) << text;
    EXPECT_EQ(text.find("024_dyn"), std::string::npos) << "a sound note was blamed: " << text;
  }
}

TEST(LibraryCheck, AnEmptyOrUnreadableLibraryFails) {
  TempRoot root;
  EXPECT_FALSE(check_rendered_library(root.path()));
  const fs::path broken = root.path() / "chords" / "pianos" / "x" / "024_dyn1.flac";
  fs::create_directories(broken.parent_path());
  ASSERT_TRUE(write_text(broken, "not a sound file"));
  const auto checked = check_rendered_library(root.path());
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().full_text().find("024_dyn1.flac"), std::string::npos);
}

}  // namespace
}  // namespace quiravo::make_resources
