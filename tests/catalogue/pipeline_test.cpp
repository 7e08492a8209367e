// The library pipeline over a fixture library with flat, hi/lo, S/A/T/B,
// packed, legacy and reserved folders and a link back to the root: the files
// it writes, the registry it builds (with the derived reverb values), the
// order of its steps, the second-location mode, a second run that changes no
// file, and a library whose sidecar and order file are links.
#include "catalogue/library_pipeline.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "catalogue/order_sync.h"
#include "catalogue/registry_dump.h"
#include "catalogue/sidecar_generation.h"
#include "catalogue/sidecar_sync.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::at;
using quiravo::testing::pack_of;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { build(lib.path()); }
  static void build(const fs::path& r) {
    write_file(r / "bass/Upright/instrument.json",
               R"({"coreTone": 181, "id": "Upright", "behavior": {"releaseReverb": "long"}})");
    add_samples(r / "bass/Upright", {"040_E2.wav"});
    add_samples(r / "bass/Legacy", {"040_E2.wav", "045_A2.wav"});
    write_file(r / "bass/Legacy/loops.json", R"({"040_E2": [10, 20]})");
    write_file(r / "bass/Legacy/releases.json", R"({"040_E2": {"release_point": 30}})");
    write_file(r / "bass/Legacy/instrument.json", R"({"coreTone": 300, "id": "Legacy"})");
    add_samples(r / "chords/pianos/_acoustic-piano-noises", {"060_noise.wav"});
    add_samples(r / "chords/pianos/Grand_Piano", {"048_C3.wav", "060_C4.wav"});
    add_samples(r / "chords/pianos/Split/hi", {"060_C4.wav"});
    add_samples(r / "chords/pianos/Split/lo", {"036_C2.wav"});
    for (const char* v : {"S", "A", "T", "B"}) add_samples(r / "chords/vocals/Choir" / v, {"060_C4.wav"});
    write_file(r / "melody/Packed/Packed.quiravo",
               pack_of({{"060_C4.wav", "x"},
                        {"_credit.txt", "credit"},
                        {"samples.json", R"({"060_C4": {"release_point": 5}})"},
                        {"instrument.json", R"({"coreTone": 300, "id": "Packed",
                          "behavior": {"reverb": {"mode": "normal", "wet": 0.5}}})"}}));
    write_file(r / "melody/PackSamples/PackSamples.quiravo",
               pack_of({{"060_C4.wav", "x"}, {"062_D4.wav", "x"}, {"samples.json", R"({"060_C4": {"release_point": 5}})"}}));
    add_samples(r / "melody/OldData", {"072_C5.wav"});
    write_file(r / "melody/OldData/releases.json", R"({"072_C5": {"release_point": 9}})");
    add_samples(r / "IR/Hall", {"060_ir.wav"});
    add_samples(r / "drums/Kit", {"036_kick.wav"});
    add_samples(r / "melody/_old/Gone", {"060_x.wav"});
    fs::create_directory_symlink(r, r / "melody/loop");
    add_samples(r / "other/Thing", {"060_C4.wav"});
  }
  const json::Value* record_of(const json::Value& dump, std::string_view folder) {
    for (const json::Value& r : dump.items()) {
      if (r.find("folder")->as_string() == folder) return &r;
    }
    return nullptr;
  }
  TempDir lib;
};

TEST_F(Pipeline, GeneratesRestoresAndBuildsTheRegistry) {
  RecordingLogger logs;
  std::vector<std::string> marks;
  LibraryPipelineOptions options;
  options.after_step = [&](std::string_view label) { marks.emplace_back(label); };
  const LibraryPipelineResult result = run_library_pipeline(lib.path(), options);
  const fs::path& r = lib.path();

  // The piano is the first folder that needs a new tone.
  const json::Value grand = parse_file(r / "chords/pianos/Grand_Piano/instrument.json");
  EXPECT_EQ(at(grand, {"coreTone"}), json::Value(256));
  EXPECT_EQ(at(grand, {"behavior", "minHoldMsLow"}), json::Value(300));
  EXPECT_EQ(at(parse_file(r / "chords/pianos/Split/lo/instrument.json"), {"coreTone"}), json::Value(257));
  EXPECT_EQ(at(parse_file(r / "chords/pianos/Split/hi/instrument.json"), {"coreTone"}), json::Value(258));
  EXPECT_EQ(at(parse_file(r / "chords/vocals/Choir/S/instrument.json"), {"coreTone"}), json::Value(262));
  EXPECT_EQ(at(parse_file(r / "melody/OldData/instrument.json"), {"coreTone"}), json::Value(263));
  EXPECT_EQ(at(parse_file(r / "melody/PackSamples/instrument.json"), {"coreTone"}), json::Value(264));
  // The packed default clashes with Legacy's tone 300 and is restored with the next one.
  EXPECT_EQ(at(parse_file(r / "melody/Packed/instrument.json"), {"coreTone"}), json::Value(265));
  EXPECT_EQ(at(parse_file(r / "melody/Packed/instrument.json"), {"id"}), json::Value("Packed"));
  EXPECT_EQ(read_file(r / "melody/Packed/_credit.txt"), "credit");
  EXPECT_EQ(at(parse_file(r / "other/Thing/instrument.json"), {"coreTone"}), json::Value(266));
  // Folders whose sample data lives in a pack or in the older files get no empty samples.json.
  EXPECT_FALSE(fs::exists(r / "melody/Packed/samples.json"));
  EXPECT_FALSE(fs::exists(r / "melody/PackSamples/samples.json"));
  EXPECT_FALSE(fs::exists(r / "melody/OldData/samples.json"));
  EXPECT_TRUE(fs::exists(r / "melody/OldData/instrument.json"));
  EXPECT_FALSE(fs::exists(r / "bass/Legacy/samples.json"));
  EXPECT_EQ(read_file(r / "chords/pianos/Grand_Piano/samples.json"), "{}\n");
  for (const char* untouched : {"IR/Hall", "drums/Kit", "melody/_old/Gone", "chords/pianos/_acoustic-piano-noises"}) {
    EXPECT_FALSE(fs::exists(r / untouched / "instrument.json")) << untouched;
  }

  const json::Value dump = registry_to_json(result.records);
  EXPECT_EQ(dump.items().size(), 13u);  // 2 bass, Grand, 2 Split, 4 Choir, 3 melody, Thing
  const json::Value* upright = record_of(dump, "bass/Upright");
  ASSERT_NE(upright, nullptr);
  EXPECT_EQ(at(*upright, {"tone"}), json::Value("UprightBass"));
  EXPECT_EQ(at(*upright, {"releaseTailOn"}), json::Value(true));
  EXPECT_EQ(at(*upright, {"releaseTailSize"}), json::Value("long"));
  const json::Value* packed = record_of(dump, "melody/Packed");
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(at(*packed, {"tone"}), json::Value("Dynamic(265)"));
  EXPECT_EQ(at(*packed, {"releaseTailOn"}), json::Value(false));
  EXPECT_NEAR(*at(*packed, {"reverb", "decaySecs"}).get_f64(), 1.8, 1e-6);
  EXPECT_NEAR(*at(*packed, {"reverb", "wet"}).get_f64(), 0.5, 1e-6);
  EXPECT_NEAR(*at(*packed, {"reverb", "damping"}).get_f64(), 0.58, 1e-6);
  EXPECT_EQ(at(*packed, {"suppressReleaseOnChordChange"}), json::Value(false));
  // Generated documents state the switch, so the coverage test does not apply to them.
  EXPECT_EQ(at(*record_of(dump, "melody/PackSamples"), {"suppressReleaseOnChordChange"}), json::Value(false));
  EXPECT_EQ(at(*record_of(dump, "chords/pianos/Split/hi"), {"layerSplitPartner"}), json::Value("Dynamic(257)"));
  EXPECT_EQ(at(*record_of(dump, "chords/pianos/Grand_Piano"), {"instrumentType"}), json::Value("piano"));

  ASSERT_GE(result.steps.size(), 2u);
  EXPECT_EQ(result.steps.front().label, "ensure_instrument_sidecars (recursive walk + autogen)");
  EXPECT_EQ(result.steps.back().label, "build_registry_from_disk (read all instrument.json)");
  EXPECT_EQ(result.steps.size(), 2 + library_maintenance_steps().size());
  std::vector<std::string> ran;
  for (const auto& step : result.steps) ran.push_back(step.label);
  EXPECT_EQ(marks, ran);
}

// The pipeline walks the library once for all passes (again after the pack
// names): it must write exactly what the passes write when each walks alone.
TEST_F(Pipeline, SharedWalkWritesWhatEachPassWritesAlone) {
  TempDir alone;
  build(alone.path());
  for (const fs::path& r : {lib.path(), alone.path()}) {
    write_file(r / "melody/Renamed/instrument.json", R"({"coreTone": 310, "id": "Renamed"})");
    write_file(r / "melody/Renamed/old_name.quiravo", pack_of({{"060_C4.wav", "x"}, {"hi/060_C4.wav", "x"}}));
  }
  run_library_pipeline(lib.path());

  ensure_instrument_sidecars(alone.path(), false);
  using Pass = void (*)(const fs::path&);
  const Pass passes[] = {sync_pack_names,       sync_instrument_type,  sync_piano_behavior,   sync_mono_section,
                         sync_tuning_variation, sync_reverb_schema,    sync_melody_archetype, sync_strum_style,
                         sync_slide_style,      sync_instrument_names, sync_library_paths,    sync_audio_order_files};
  for (const Pass pass : passes) pass(alone.path());

  const auto contents = [](const fs::path& root) {
    std::map<fs::path, std::string> out;
    for (const auto& [path, state] : snapshot(root)) out[path.lexically_relative(root)] = state.content;
    return out;
  };
  const auto shared = contents(lib.path());
  EXPECT_EQ(shared, contents(alone.path()));
  EXPECT_TRUE(shared.contains("melody/Renamed/Renamed.quiravo"));
  EXPECT_TRUE(shared.contains("chords/pianos/_order.txt"));
}

TEST_F(Pipeline, SecondRunWritesNothing) {
  run_library_pipeline(lib.path());
  const auto first = snapshot(lib.path());
  const auto again = run_library_pipeline(lib.path());
  EXPECT_EQ(snapshot(lib.path()), first);
  EXPECT_EQ(again.records.size(), 13u);
}

TEST_F(Pipeline, SecondLocationKeepsCategoryFoldersAndFullPaths) {
  LibraryPipelineOptions options;
  options.second_location = true;
  options.extra_identities.tones = {256};
  options.extra_identities.ids = {"Grand_Piano"};
  const auto result = run_library_pipeline(lib.path(), options);
  EXPECT_FALSE(fs::exists(lib / "other/Thing/instrument.json"));
  const json::Value grand = parse_file(lib / "chords/pianos/Grand_Piano/instrument.json");
  EXPECT_EQ(at(grand, {"coreTone"}), json::Value(257));
  EXPECT_EQ(at(grand, {"id"}), json::Value("Grand_Piano-pianos"));
  const auto it = result.records.find(tone_from_id(257));
  ASSERT_NE(it, result.records.end());
  EXPECT_EQ(it->second.folder, lib / "chords/pianos/Grand_Piano");
  EXPECT_EQ(result.records.size(), 12u);
  EXPECT_EQ(result.instrument_folders.size(), 12u);
  EXPECT_EQ(result.instrument_folders.front(), fs::path("bass/Legacy"));
}

// A library whose instrument.json and order file are links to files within
// it: instrument.json keeps its tone and id (nothing is generated over it; the
// repair passes treat it as a plain file), the order file the pipeline repairs
// is repaired in its target, both stay links, and every text comes out as in
// the same library made of plain files.
TEST(LinkedFilesInThePipeline, LinkedSidecarAndOrderFileKeepTheirContentAndStayLinks) {
  const auto build = [](const fs::path& r, const fs::path& shared) {
    add_samples(r / "chords/pianos/Grand_Piano", {"048_C3.wav", "060_C4.wav"});
    add_samples(r / "chords/pianos/Upright", {"060_C4.wav"});
    write_file(shared / "grand.json", R"({"coreTone": 400, "id": "my-grand"})");
    write_file(shared / "pianos_order.txt", "Grand_Piano\r\nGone\r\n");
  };
  TempDir linked_dir, plain_dir;
  // The files the links lead to lie in the library, in a folder no walk enters.
  const fs::path linked = linked_dir / "lib", shared = linked / "_shared";
  build(linked, shared);
  fs::create_symlink(shared / "grand.json", linked / "chords/pianos/Grand_Piano/instrument.json");
  fs::create_symlink("../../_shared/pianos_order.txt", linked / "chords/pianos/_order.txt");
  const fs::path plain = plain_dir / "lib";
  build(plain, plain_dir / "shared");
  fs::copy_file(plain_dir / "shared/grand.json", plain / "chords/pianos/Grand_Piano/instrument.json");
  fs::copy_file(plain_dir / "shared/pianos_order.txt", plain / "chords/pianos/_order.txt");

  const LibraryPipelineResult from_links = run_library_pipeline(linked);
  const LibraryPipelineResult from_plain = run_library_pipeline(plain);

  EXPECT_TRUE(fs::is_symlink(linked / "chords/pianos/Grand_Piano/instrument.json"));
  EXPECT_TRUE(fs::is_symlink(linked / "chords/pianos/_order.txt"));
  const json::Value grand = parse_file(shared / "grand.json");
  EXPECT_EQ(at(grand, {"coreTone"}), json::Value(400));
  EXPECT_EQ(at(grand, {"id"}), json::Value("my-grand"));
  const auto grand_record = from_links.records.find(tone_from_id(400));
  ASSERT_NE(grand_record, from_links.records.end());
  EXPECT_EQ(grand_record->second.folder, fs::path("chords/pianos/Grand_Piano"));
  EXPECT_EQ(read_file(shared / "grand.json"), read_file(plain / "chords/pianos/Grand_Piano/instrument.json"));
  EXPECT_EQ(read_file(shared / "pianos_order.txt"), read_file(plain / "chords/pianos/_order.txt"));
  EXPECT_NE(read_file(shared / "pianos_order.txt"), "Grand_Piano\r\nGone\r\n");
  EXPECT_EQ(at(parse_file(linked / "chords/pianos/Upright/instrument.json"), {"coreTone"}), json::Value(256));
  EXPECT_EQ(from_links.records.size(), from_plain.records.size());
}

}  // namespace
}  // namespace quiravo::catalogue
