/*
 * Implements the decode subcommand of quiravo-dev. run_decode_command parses its arguments into
 * Options and decodes the file through sample_store::decode_and_attach with those settings. It
 * then prints the resulting LoadedSample's fields and, when --out is given, writes its stored
 * frames as a float WAV file through write_file_atomic. The exit code is 2 for bad arguments, 1
 * when decoding or writing fails, and 0 otherwise.
 */
#include "decode_command.h"
#include "float_wav.h"

#include "common/atomic_file.h"
#include "sample_store/decode.h"
#include "file_access/sample_storage.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

namespace quiravo::dev {
namespace {

using file_access::LoadedSample;

struct Options {
  std::string file;
  // This is the note passed to the decoder when --note is not given.
  std::uint8_t note = 60;
  file_access::DecodeSettings settings;
  std::string out;
};

template <class T>
bool parse_number(const std::string& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both an error and unparsed trailing text reject the value, so "44100x" and "-1" are refused.
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse(const std::vector<std::string>& args, Options& o, std::string& problem) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // This consumes the next argument as the option's value, advancing the loop index past it, and
    // yields null when the option comes last.
    auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) return nullptr;
      return &args[++i];
    };
    if (a == "--i16") {
      o.settings.store_16bit = true;
    } else if (a == "--rate" || a == "--note" || a == "--out") {
      const std::string* v = value();
      // The comma expression sets the message and returns false in one statement; the same pattern
      // is used below.
      if (!v) return problem = a + " needs a value", false;
      if (a == "--out") {
        o.out = *v;
      } else if (a == "--rate") {
        std::uint32_t rate = 0;
        if (!parse_number(*v, rate)) return problem = "bad rate: " + *v, false;
        // Per the usage text, the decoder only lowers a file's rate to this target and never
        // raises it.
        o.settings.resample_target = rate;
      } else {
        unsigned note = 0;
        // The number is parsed wider than the field so that values above 255 are rejected rather
        // than wrapped when narrowed to uint8_t.
        if (!parse_number(*v, note) || note > 255) return problem = "bad note: " + *v, false;
        o.note = static_cast<std::uint8_t>(note);
      }
    } else if (!a.empty() && a[0] == '-') {
      return problem = "unknown option " + a, false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return problem = "more than one file given", false;
    }
  }
  if (o.file.empty()) return problem = "no file given", false;
  return true;
}

// The stored frames (16-bit storage expanded) as an interleaved 32-bit float WAV file.
std::string stored_frames_wav(const LoadedSample& s) {
  const auto left = file_access::expand_i16_samples(s.left, 0);
  const auto right = file_access::expand_i16_samples(s.right, 0);
  // An empty right channel means the sample is mono, so a one-channel WAV is written.
  if (right.empty()) return float_wav(left, 1, s.sample_rate);
  std::vector<float> interleaved;
  interleaved.reserve(left.size() * 2);
  // The stereo interleave walks the left channel's length, so it relies on both channels holding
  // the same number of frames.
  for (std::size_t i = 0; i < left.size(); ++i) {
    interleaved.push_back(left[i]);
    interleaved.push_back(right[i]);
  }
  return float_wav(interleaved, 2, s.sample_rate);
}

void describe(const LoadedSample& s, const Options& o, std::ostream& out) {
  const std::size_t frames = s.frame_count();
  out << fmt::format("file: {}\nname: {}\nnote: {}\n", o.file, s.name, s.note);
  out << fmt::format("rate: {} Hz\nframes: {} ({:.3f} s)\n", s.sample_rate, frames,
                     s.sample_rate ? static_cast<double>(frames) / s.sample_rate : 0.0);
  out << fmt::format("channels: {}\nstorage: {}\n", s.right.empty() ? 1 : 2,
                     s.left.is_i16() ? fmt::format("16-bit (scale {})", s.left.scale()) : std::string("32-bit float"));
  if (s.loop) {
    std::string crossfade = "no crossfade";
    if (s.loop_crossfade)
      crossfade = fmt::format("crossfade {} {}", *s.loop_crossfade, s.equal_power_crossfade ? "equal-power" : "linear");
    out << fmt::format("loop: {} .. {} ({})\n", s.loop->first, s.loop->second, crossfade);
  } else {
    out << "loop: none\n";
  }
  if (s.loop_extension)
    out << fmt::format("loop extension: decay {:.2f} dB/pass, lpf {}, {} dips\n", s.loop_extension->decay_db,
                       s.loop_extension->lpf_hz > 0 ? fmt::format("{:.0f} Hz", s.loop_extension->lpf_hz) : "none",
                       s.loop_extension->dip_count);
  out << (s.release_point ? fmt::format("release point: {}{}\n", *s.release_point, s.release_fade ? " (fade)" : "")
                          : std::string("release point: none\n"));
  out << fmt::format("start trim: {}\nhammer start: {}\n", s.start_trim, s.hammer_start);
  out << fmt::format("gain: {:.4f} ({:+.2f} dB)\npan: {:.2f}\ntune: {} cents\n", s.gain,
                     s.gain > 0 ? 20.0 * std::log10(s.gain) : -INFINITY, s.pan, s.tune_cents);
  out << fmt::format("rms windows: {} (first {:.4f})\n", s.rms_envelope.size(), s.first_window_rms);
}

}  // namespace

const char* const kDecodeUsage =
    "usage: quiravo-dev decode FILE [--note N] [--rate HZ] [--i16] [--out OUT.wav]\n"
    "  decodes FILE as the sample loader does (packs included), prints the result;\n"
    "  --rate lowers the rate to HZ when the file's is higher, --i16 stores 16-bit frames,\n"
    "  --out writes the stored frames as a 32-bit float WAV file\n";

int run_decode_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  std::string problem;
  if (!parse(args, o, problem)) {
    err << problem << "\n" << kDecodeUsage;
    return 2;
  }
  // The result is a LoadedSample on success and an error otherwise; both paths are handled below.
  auto sample = sample_store::decode_and_attach(o.file, o.note, std::nullopt, o.settings);
  if (!sample) {
    err << "decode failed: " << sample.error().full_text() << "\n";
    return 1;
  }
  describe(*sample, o, out);
  if (!o.out.empty()) {
    // The atomic write avoids leaving a half-written file at the --out path if the write fails.
    if (auto w = write_file_atomic(o.out, stored_frames_wav(*sample)); !w) {
      err << "write " << o.out << ": " << w.error().full_text() << "\n";
      return 1;
    }
    out << "written: " << o.out << "\n";
  }
  return 0;
}

}  // namespace quiravo::dev
