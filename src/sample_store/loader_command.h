// The messages of the "sample-loader" thread and the load status of a tone.
// Plain values, copied through the loader's channel; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "catalogue/tone_id.h"

namespace quiravo::sample_store {

// How much of an instrument a load brings in.
enum class LoadDepth : std::uint8_t {
  Full = 0,    // every note, every dynamic layer, every articulation group
  CAndGs = 1,  // the notes nearest to every C and every G sharp, main layer only
  COnly = 2,   // the notes nearest to every C, main layer only
};

// "Full", "CAndGs", "COnly": the names log lines print.
std::string_view load_depth_name(LoadDepth depth);

struct LoaderCommand {
  enum class Kind : std::uint8_t {
    Load,            // progressive load of `tone` (and its partner) at `depth`
    CancelPreloads,  // unload everything but `tone`, its partner, the protected tones and the solfège set
    LoadSolfege,     // load the solfège voice set
    Stop,            // end the loader thread (the library's workers are stopping)
  };
  Kind kind = Kind::Load;
  catalogue::ToneId tone = catalogue::ToneId::none();
  LoadDepth depth = LoadDepth::Full;

  static LoaderCommand load(const catalogue::ToneId& tone, LoadDepth depth) { return {Kind::Load, tone, depth}; }
  static LoaderCommand cancel_preloads(const catalogue::ToneId& keep) { return {Kind::CancelPreloads, keep, LoadDepth::Full}; }
  static LoaderCommand load_solfege() { return {Kind::LoadSolfege, catalogue::ToneId::none(), LoadDepth::Full}; }
  static LoaderCommand stop() { return {Kind::Stop, catalogue::ToneId::none(), LoadDepth::Full}; }
};

// Per tone in the store: a load was asked for or ran without finishing
// (`samples` is what the last load inserted; 0 right after the request), or a
// full load inserted every queued file.
struct PreloadStatus {
  enum class State : std::uint8_t { Partial, Complete };
  State state = State::Partial;
  std::uint64_t samples = 0;  // Partial only

  static PreloadStatus partial(std::uint64_t samples) { return {State::Partial, samples}; }
  static PreloadStatus complete() { return {State::Complete, 0}; }
  bool is_complete() const { return state == State::Complete; }
  friend bool operator==(const PreloadStatus&, const PreloadStatus&) = default;
};

}  // namespace quiravo::sample_store
