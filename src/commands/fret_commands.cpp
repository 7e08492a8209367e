// The fret commands of fretted instruments: warming a tone's fret layers on a
// "fret-warm" thread, announcing the chord about to be played, and the muted
// string and palm-mute questions of the page.
//
// Each takes the sample source from the voice manager under its read lock and
// lets the lock go before it works: the render takes the write lock every
// block and must never wait for a folder scan or a thread start.
#include "command_table.h"

#include <exception>

#include "catalogue/instrument_registry.h"
#include "catalogue/scan.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "common/named_thread.h"
#include "sample_store/sample_library.h"

namespace quiravo::commands {

namespace {

constexpr const char* kInstrumentTarget = "quiravo::commands::instrument";

std::shared_ptr<sample_store::SampleSource> sample_source_of(AppState& app) {
  return app.voice_manager()->read()->sample_source;
}

// "main", "bass" and "melody" name the three selected-instrument slots; any
// other text names none.
std::optional<std::uint8_t> fret_slot_index(const std::optional<std::string>& slot) {
  if (!slot) return std::nullopt;
  if (*slot == "main") return 0;
  if (*slot == "bass") return 1;
  if (*slot == "melody") return 2;
  return std::nullopt;
}

}  // namespace

Result<void> handle_warm_fret_layers(ipc::CommandContext&, AppState& app, std::uint16_t id,
                                     std::optional<std::string> slot) {
  const catalogue::ToneId tone = catalogue::tone_from_id(id);
  auto source = sample_source_of(app);
  if (!source) return {};
  // The slot first, so that the tone counts as wanted for the load that follows.
  if (const auto index = fret_slot_index(slot)) source->set_active_tone(*index, tone);
  try {
    (void)app.tasks.start("fret-warm", [source = std::move(source), tone] {
      try {
        source->ensure_fret_layers(tone);
      } catch (const std::exception& e) {
        log::error(kInstrumentTarget, "fret-warm for {} failed: {}", tone, e.what());
      }
    });
  } catch (const std::exception&) {
    // No thread: the tone stays unsettled and the next warm-up tries again.
  }
  return {};
}

Result<std::vector<std::uint8_t>> handle_set_fret_chord_context(ipc::CommandContext&, AppState& app, std::uint16_t id,
                                                                std::uint8_t bass, std::vector<std::uint8_t> notes,
                                                                std::optional<std::uint8_t> capo) {
  const catalogue::ToneId tone = catalogue::tone_from_id(id);
  const auto source = sample_source_of(app);
  if (!source) return std::vector<std::uint8_t>{};
  source->update_fret_chord_context(tone, bass, notes, capo.value_or(0));
  return source->muted_strings_for_tone(tone);
}

Result<std::vector<std::uint8_t>> handle_get_muted_string_availability(ipc::CommandContext&, AppState& app,
                                                                       std::uint16_t id) {
  const auto library = app.sample_library();
  if (!library) return std::vector<std::uint8_t>{};
  const catalogue::ToneId tone = catalogue::tone_from_id(id);
  const auto folder = catalogue::instrument_folder_path(library->audio_root(), tone);
  std::vector<std::uint8_t> strings = folder ? catalogue::list_muted_string_numbers(*folder) : std::vector<std::uint8_t>{};
  library->store().write()->muted_string_numbers[tone] = strings;
  return strings;
}

Result<bool> handle_has_palm_mutes(ipc::CommandContext&, AppState& app, std::uint16_t id) {
  const auto source = sample_source_of(app);
  return source && source->has_palm_mute_samples(catalogue::tone_from_id(id));
}

}  // namespace quiravo::commands
