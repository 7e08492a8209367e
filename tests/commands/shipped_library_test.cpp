// The default library as the build writes it into the build tree's resources:
// over a copy of it the library pipeline warns about nothing and writes
// nothing, start-up's analysis admission queues no job, the thirteen factory
// instruments are there under their ids, each loads completely through the
// loader, and every sample plays its file's note within 10 cents once its
// tune_cents is applied, the solfège voice included; the credits list what
// the resources ship.
#include "command_fixture.h"

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "catalogue/analysis_admission.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/library_pipeline.h"
#include "catalogue/tone_id.h"
#include "common/attack_level.h"
#include "common/frequency_probe.h"
#include "common/json_read.h"
#include "library_content/credits_catalog.h"
#include "paths_log/app_paths.h"
#include "sample_store/sample_library.h"
#include "shell/sample_library_start.h"
#include "support/library_fixture.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(QUIRAVO_BUILD_RESOURCES) / "audio";

// The page's factory ids and the tone numbers of their built-in kinds.
const std::map<std::string, std::uint64_t> kFactory{
    {"piano.grd", 13},       {"upright2", 26},      {"piano.out", 8},      {"rockorgan2", 45},   {"tonewheel", 47},
    {"glock", 21},           {"marimba", 23},       {"nervous_energy", 154}, {"juno.pwpluck", 85}, {"jx3p.dco", 107},
    {"juno.rich", 86},       {"juno.openpad", 83},  {"jx3p.simple", 113},
};

void copy_library(const fs::path& to) {
  fs::create_directories(to);
  fs::copy(kShipped, to, fs::copy_options::recursive);
}

// Contents only: the copy's own times and inodes say nothing about writes.
std::map<fs::path, std::string> contents(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& [path, state] : snapshot(root)) out[fs::relative(path, root)] = state.content;
  return out;
}

TEST(ShippedLibrary, ThePipelineAndTheAnalysisLeaveItAsItShips) {
  ASSERT_TRUE(fs::is_directory(kShipped)) << "the build writes " << kShipped;
  TempDir dir;
  const fs::path root = dir / "audio";
  copy_library(root);
  const auto before = contents(root);

  RecordingLogger logger(log::Level::Warn);
  const catalogue::LibraryPipelineResult result = catalogue::run_library_pipeline(root);
  for (const auto& record : logger.records()) ADD_FAILURE() << record.target << ": " << record.message;
  EXPECT_EQ(contents(root), before);

  catalogue::AnalysisQueue queue(root, std::nullopt, std::nullopt);
  for (const fs::path& folder : result.instrument_folders) catalogue::admit_instrument_folder(queue, root / folder, true);
  EXPECT_TRUE(queue.pending().empty()) << queue.pending().size() << " jobs, the first for "
                                       << queue.pending().front().folder;

  // Exactly the factory instruments, so the page's menu stays flat.
  std::map<std::string, std::uint64_t> found;
  for (const fs::path& folder : result.instrument_folders) {
    const auto doc = json::parse(read_file(root / folder / "instrument.json"));
    ASSERT_TRUE(doc);
    const json::Value* id = doc->find("id");
    const json::Value* tone = doc->find("coreTone");
    ASSERT_TRUE(id && tone && id->get_string() && tone->get_u64()) << folder;
    found[std::string(*id->get_string())] = *tone->get_u64();
    EXPECT_TRUE(fs::is_regular_file(root / folder / "_credit.txt")) << folder;
  }
  EXPECT_EQ(found, kFactory);
  // The glockenspiel plays in the high register.
  const auto glock = json::parse(read_file(root / "chords/mallets/glockenspiel/instrument.json"));
  ASSERT_TRUE(glock);
  EXPECT_GE(at(*glock, {"voicing", "spreadDefault", "low"}).get_f64().value_or(0.0), 50.0);

  for (const char* asset : {"IR/cab/12inch.wav", "IR/rev/oldhall_long.wav",
                            "chords/pianos/_acoustic-piano-noises/_acoustic-piano-noises.quiravo"}) {
    EXPECT_TRUE(fs::is_regular_file(root / asset)) << asset;
  }
}

// Every impulse response the resources ship has its row in the credits, with
// its text, and so have the soundfont and the speech synthesiser the default
// instruments and the solfège voice are made from.
TEST(ShippedLibrary, TheCreditsListWhatTheResourcesShip) {
  ASSERT_TRUE(fs::is_directory(kShipped));
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_resource_root(kShipped.parent_path());
  std::map<std::string, std::string> texts;  // credit text -> section
  for (const auto& section : library_content::list_credit_sections())
    for (const auto& row : section.entries)
      if (row.credit_path) texts[fs::relative(*row.credit_path, kShipped.parent_path() / "licenses").string()] = section.title;
  paths_log::app_paths::testing::reset_for_tests();

  std::size_t responses = 0;
  for (const char* kind : {"cab", "rev"}) {
    for (const auto& entry : fs::directory_iterator(kShipped / "IR" / kind)) {
      const std::string text = std::string("ir/") + kind + "/" + entry.path().stem().string() + ".txt";
      EXPECT_EQ(texts[text], "IMPULSE RESPONSES") << entry.path();
      ++responses;
    }
  }
  EXPECT_EQ(responses, 2u);
  // The sounds the default instruments and the solfège voice are made from.
  EXPECT_EQ(texts["fluid-soundfont.txt"], "OTHER LIBRARIES & ALGORITHMS");
  EXPECT_EQ(texts["espeak-ng.txt"], "OTHER LIBRARIES & ALGORITHMS");
}

// Whether the tone's load completes within a minute.
bool loads_completely(sample_store::SampleLibrary& library, const catalogue::ToneId& tone) {
  for (int i = 0; i < 6000; ++i) {
    {
      auto store = library.store().read();
      const auto it = store->preload_status.find(tone);
      if (it != store->preload_status.end() && it->second.is_complete()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double attack_rms(const file_access::LoadedSample& s) {
  std::vector<float> left(std::min<std::size_t>(s.frame_count(), s.sample_rate));
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = s.left.value(i);
  return attack_level::attack_rms(left, s.sample_rate);
}

// Layer 0 answers the hardest presses: of two layers holding different
// recordings of the same note, the one a higher velocity selects strikes
// louder. An instrument with fewer layers has the same recording fill the
// others.
void expect_harder_layers_louder(const sample_store::DynLayers& layers) {
  for (const auto& [note, held] : layers[0]) {
    double harder = attack_rms(*held.sample);
    const file_access::LoadedSample* harder_sample = held.sample.get();
    for (std::size_t k = 1; k < layers.size(); ++k) {
      const auto found = layers[k].find(note);
      if (found == layers[k].end() || found->second.sample.get() == harder_sample) continue;
      harder_sample = found->second.sample.get();
      const double rms = attack_rms(*found->second.sample);
      EXPECT_TRUE(attack_level::harder_layer_louder(harder, rms))
          << found->second.sample->name << " (layer " << k
          << ") is not quieter than the layer a harder press selects";
      harder = rms;
    }
  }
}

class ShippedTones : public CommandTest {
 protected:
  ~ShippedTones() override { core->events.set_sink(nullptr); }
  RecordingSink sink;
};

TEST_F(ShippedTones, EachFactoryToneLoadsCompletelyAndSitsOnItsNotes) {
  ASSERT_TRUE(fs::is_directory(kShipped));
  fs::remove_all(audio);
  copy_library(audio);
  core->events.set_sink(&sink);
  RecordingLogger logger(log::Level::Warn);
  auto& app = core->states.get<commands::AppState>();
  auto booted = shell::sample_library_start::boot_sample_library(app, core->events);
  ASSERT_TRUE(booted) << booted.error().message;
  const auto library = *booted;
  shell::sample_library_start::install_load_failure_notifier(app, core->events);

  for (const auto& [id, number] : kFactory) {
    SCOPED_TRACE(id);
    const catalogue::ToneId tone = catalogue::tone_from_id(static_cast<std::uint16_t>(number));
    ASSERT_TRUE(call("set_tone", {{"tone", number}}).ok);
    ASSERT_TRUE(loads_completely(*library, tone));

    std::set<const file_access::LoadedSample*> checked;
    auto store = library->store().read();
    for (const auto& layer : store->dyn_layers.at(tone)) {
      for (const auto& [note, held] : layer) {
        const file_access::LoadedSample& s = *held.sample;
        if (!checked.insert(&s).second) continue;
        EXPECT_EQ(s.sample_rate, 48000u) << s.name;
        // Below about 80 Hz a short window cannot resolve 10 cents.
        if (note < 40 || s.frame_count() < 48000 / 2) continue;
        const std::size_t from = 48000 / 20;
        const std::size_t length = std::min<std::size_t>(48000 / 2, s.frame_count() - from);
        std::vector<float> stretch(length);
        for (std::size_t i = 0; i < length; ++i) stretch[i] = s.left.value(from + i);
        const double nominal = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        const double cents = frequency_probe::pitch_offset_cents(stretch, nominal, 48000.0) + s.tune_cents;
        EXPECT_LE(std::fabs(cents), 10.0) << s.name << " after its tune_cents " << s.tune_cents;
      }
    }
    EXPECT_GT(checked.size(), 10u);
    expect_harder_layers_louder(store->dyn_layers.at(tone));
  }
  EXPECT_EQ(logger.count("LOAD FAILED"), 0u);
  for (const auto& [event, payload] : sink.take()) EXPECT_NE(event, "instrument-load-failed") << payload;
}

// The solfège voice as the loader installs it: every file of the eight
// folders loads, the syllable and "ah" sets cover their registers without a
// gap, and each file sings its note within 10 cents once its tune_cents is
// applied (measured on its vowel, the loudest fifth of a second).
TEST_F(ShippedTones, TheSolfegeVoiceSingsEachFileOnItsNote) {
  ASSERT_TRUE(fs::is_directory(kShipped / "solfege"));
  fs::remove_all(audio);
  copy_library(audio);
  RecordingLogger logger(log::Level::Warn);
  auto& app = core->states.get<commands::AppState>();
  auto booted = shell::sample_library_start::boot_sample_library(app, core->events);
  ASSERT_TRUE(booted) << booted.error().message;
  const auto library = *booted;
  ASSERT_TRUE(call("set_solfege_enabled", {{"on", true}}).ok);
  const catalogue::ToneId solfege{catalogue::ToneKind::Solfege, 0};
  ASSERT_TRUE(loads_completely(*library, solfege));
  for (const auto& record : logger.records()) ADD_FAILURE() << record.target << ": " << record.message;

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kShipped / "solfege"))
    if (entry.path().extension() == ".flac") ++files;

  std::set<const file_access::LoadedSample*> checked;
  auto check = [&](const file_access::SharedSample& held, std::uint8_t note) {
    const file_access::LoadedSample& s = *held;
    if (!checked.insert(&s).second) return;
    EXPECT_EQ(s.note, note) << s.name;
    std::vector<float> x(s.frame_count());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = s.left.value(i);
    const std::size_t length = std::min<std::size_t>(s.sample_rate / 5, x.size() / 2);
    const std::span<const float> vowel(x.data() + frequency_probe::loudest_stretch(x, length), length);
    const double nominal = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const double cents = frequency_probe::periodic_pitch_offset_cents(vowel, nominal, s.sample_rate) + s.tune_cents;
    EXPECT_LE(std::fabs(cents), 10.0) << s.name << " after its tune_cents " << s.tune_cents;
  };
  // The notes of a set run from its lowest to its highest without a gap.
  auto gapless = [](const std::set<std::uint8_t>& notes, const std::string& what) {
    ASSERT_GE(notes.size(), 24u) << what;
    EXPECT_EQ(static_cast<std::size_t>(*notes.rbegin() - *notes.begin() + 1), notes.size()) << what;
  };
  auto store = library->store().read();
  for (std::size_t key = 0; key < sample_store::kSolfegeKeySets; ++key) {
    for (std::size_t reg = 0; reg < sample_store::kSolfegeRegisters; ++reg) {
      std::set<std::uint8_t> notes;
      for (const auto& layer : store->solfege_syllable_sets[key][reg]) {
        for (const auto& [note_form, held] : layer) {
          notes.insert(note_form.first);
          check(held, note_form.first);
        }
      }
      gapless(notes, "syllables " + std::to_string(key) + "/" + std::to_string(reg));
    }
  }
  for (std::size_t reg = 0; reg < sample_store::kSolfegeRegisters; ++reg) {
    std::set<std::uint8_t> notes;
    for (const auto& layer : store->solfege_ah_sets[reg]) {
      for (const auto& [note, held] : layer) {
        notes.insert(note);
        check(held, note);
      }
    }
    gapless(notes, "ah " + std::to_string(reg));
  }
  EXPECT_EQ(checked.size(), files) << "every file is in a set";
}

}  // namespace
}  // namespace quiravo::testing
