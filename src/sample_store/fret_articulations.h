// The six articulation sets of a fretted instrument, found by file name in its
// folders: muted strings (per fret-layer folder and string), the slap mute,
// palm mutes, harmonics (folder "har"), ghost notes ("ghost") and staccato
// notes ("stac"). Every list is sorted by stem before it is decoded; a file
// that fails to decode is skipped. The loaders never fail: nothing found is an
// empty set.
//
// "fret-warm" threads (any thread but the audio thread): the loaders read files
// and take no lock; install_fret_articulations takes the store's write lock
// only to move the sets in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "catalogue/scan.h"
#include "catalogue/tone_id.h"
#include "common/result.h"
#include "file_access/loaded_sample.h"
#include "sample_store/fret_layer.h"

namespace quiravo::sample_store {

struct SampleStore;
class SampleStoreLock;

// How the fret loaders turn a scanned file into a sample for a note. The
// default decodes with decode_and_attach; tests count or interrupt.
using FretDecoder = std::function<Result<file_access::LoadedSample>(
    const catalogue::ScannedSample& file, std::uint8_t note, const file_access::DecodeSettings& settings)>;

FretDecoder default_fret_decoder();

// What one decode pass needs: the decoder and the settings of the tone's memory plan.
struct FretDecodeContext {
  FretDecoder decode;
  file_access::DecodeSettings settings;
};

struct FretArticulations {
  MutedStringSet muted_strings;
  LayeredLists slap_mute;
  NoteRoundRobins palm_mutes;
  NoteRoundRobins harmonics;
  NoteLayeredLists ghost;
  NoteLayeredLists stac;
};

// String number -> list, from the folder's muted-string files of the most
// preferred layer class each string has (none, then "_dyn2", "_dyn3", "_dyn1",
// "_dyn4"). Strings whose files all fail are left out.
std::map<std::uint8_t, RoundRobinList> load_muted_string_set(const std::filesystem::path& folder,
                                                             const FretDecodeContext& context);
// Slap-mute files of one folder by layer; unlayered files fill the layers that
// decoded nothing, then empty layers borrow from their neighbours.
LayeredLists collect_slap_mute_layers(const std::filesystem::path& folder, const FretDecodeContext& context);
// From "x", else from the instrument folder itself.
LayeredLists load_slap_mute_set(const std::filesystem::path& instrument_folder, const FretDecodeContext& context);
// Palm-mute files over the folder and its layer folders, one per stem (the
// better audio format wins, the earlier folder on a tie), by note.
NoteRoundRobins load_palm_mute_set(const std::filesystem::path& instrument_folder, const FretDecodeContext& context);
// Every noted file of "har", by note.
NoteRoundRobins load_harmonic_set(const std::filesystem::path& instrument_folder, const FretDecodeContext& context);
// Noted files of the named subfolder by note and layer (a round robin's layer,
// else the stem's layer, else layer 1); a note with any sample fills its empty layers.
NoteLayeredLists load_articulation_folder_set(const std::filesystem::path& instrument_folder, const std::string& subfolder,
                                              const FretDecodeContext& context);

// Each empty list takes a copy of the nearest non-empty one (the lower index
// on a tie), in layer order; a list filled earlier counts for later ones.
void fill_empty_layers(LayeredLists& lists);

// Sets the tone's six articulation entries, replacing any. Write lock held.
void put_fret_articulations(SampleStore& store, const catalogue::ToneId& tone, FretArticulations sets);

// Moves the sets into the store when the tone still has fret layers; otherwise
// they are dropped and the store is unchanged. Takes the write lock.
void install_fret_articulations(SampleStoreLock& store, const catalogue::ToneId& tone, FretArticulations sets);

}  // namespace quiravo::sample_store
