// The solfège voice set: espeak-ng says each syllable once per register on a
// flat pitch, Rubber Band moves it to every note with its formants kept, and
// the pitch each file ends up at is measured, so the folder's samples.json can
// carry the few cents the shifting leaves as tune_cents.
#include "solfege.h"

#include <rubberband/RubberBandStretcher.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/frequency_probe.h"
#include "sound_files.h"

extern char** environ;

namespace quiravo::make_resources {

namespace fs = std::filesystem;

namespace {

struct Spoken {
  std::vector<float> samples;  // at the speech synthesiser's rate
  std::uint32_t rate = 0;
  double pitch_hz = 0.0;
};

// The syllables of each scale degree above the key's tonic: the raised and
// lowered forms that the voice set knows, and "Te" for the lowered seventh.
const std::vector<std::vector<std::string>>& degree_syllables() {
  static const std::vector<std::vector<std::string>> table{
      {"Do"}, {"Di", "Ra"}, {"Re"}, {"Ri", "Me"}, {"Mi"}, {"Fa"}, {"Fi", "Se"},
      {"Sol"}, {"Si", "Le"}, {"La"}, {"Te"}, {"Ti"},
  };
  return table;
}

// How the English voice says each syllable.
std::string spelling(const std::string& syllable) {
  static const std::map<std::string, std::string> words{
      {"Do", "doh"}, {"Di", "dee"}, {"Ra", "rah"}, {"Re", "ray"}, {"Ri", "ree"}, {"Me", "may"},
      {"Mi", "mee"}, {"Fa", "fah"}, {"Fi", "fee"}, {"Se", "say"}, {"Sol", "sole"}, {"Si", "see"},
      {"Le", "lay"}, {"La", "lah"}, {"Te", "tay"}, {"Ti", "tee"}, {"AH", "ah"},
  };
  return words.at(syllable);
}

Result<void> run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return Error("cannot start " + args[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(args[0] + " failed");
  }
  return ok();
}

// The fundamental of a voiced stretch: the shortest period whose normalised
// autocorrelation comes near the best (a multiple of the period correlates as
// well and would give an octave below), then refined as the mean pitch.
double voiced_pitch(std::span<const float> x, std::uint32_t rate) {
  const std::size_t lo = rate / 500, hi = std::min<std::size_t>(rate / 60, x.size() / 2);
  std::vector<double> values(hi + 1, -1.0);
  double best = 0.0;
  for (std::size_t lag = lo; lag <= hi; ++lag) {
    double c = 0.0, a = 0.0, b = 0.0;
    for (std::size_t i = 0; i + lag < x.size(); ++i) {
      c += x[i] * x[i + lag];
      a += x[i] * x[i];
      b += x[i + lag] * x[i + lag];
    }
    values[lag] = c / std::sqrt(a * b + 1e-20);
    best = std::max(best, values[lag]);
  }
  for (std::size_t lag = lo + 1; lag < hi; ++lag) {
    const bool peak = values[lag] >= values[lag - 1] && values[lag] >= values[lag + 1];
    if (peak && values[lag] >= 0.9 * best) {
      const double rough = static_cast<double>(rate) / static_cast<double>(lag);
      return rough * std::pow(2.0, frequency_probe::periodic_pitch_offset_cents(x, rough, rate) / 1200.0);
    }
  }
  return 0.0;
}

// One syllable said on one pitch: espeak-ng with its intonation flattened.
Result<Spoken> speak(const std::string& espeak, const std::string& voice, int pitch, const std::string& words,
                     const fs::path& scratch) {
  const fs::path wav = scratch / fmt::format("{}_{}_{}.wav", voice, pitch, words);
  const std::string ssml = fmt::format(R"(<speak><prosody range="0">{}</prosody></speak>)", words);
  if (auto done = run({espeak, "-m", "-v", voice, "-p", std::to_string(pitch), "-s", "130", "-w", wav.string(), ssml});
      !done) {
    return done.error();
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 1) return Error("cannot read " + wav.string());
  Spoken spoken;
  spoken.rate = static_cast<std::uint32_t>(info.samplerate);
  spoken.samples.resize(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, spoken.samples.data(), info.frames);
  sf_close(file);
  // The loudest fifth of a second is the vowel.
  const std::size_t window = std::min<std::size_t>(spoken.rate / 5, spoken.samples.size() / 2);
  const std::size_t best_at = frequency_probe::loudest_stretch(spoken.samples, window);
  spoken.pitch_hz = voiced_pitch(std::span<const float>(spoken.samples).subspan(best_at, window), spoken.rate);
  if (spoken.pitch_hz <= 0.0) return Error("no voiced pitch in " + wav.string());
  return spoken;
}

// The syllable moved to `note` at our rate, its formants kept in place.
std::vector<float> tune_to(const Spoken& spoken, int note) {
  // The synthesiser's samples are fed as if they were at our rate, which
  // raises them by kRate / rate; the pitch scale takes that back.
  const double rate_ratio = static_cast<double>(kRate) / spoken.rate;
  const double pitch_scale = note_hz(note) / spoken.pitch_hz / rate_ratio;
  using RubberBand::RubberBandStretcher;
  RubberBandStretcher stretcher(kRate, 1,
                                RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionFormantPreserved |
                                    RubberBandStretcher::OptionPitchHighQuality,
                                rate_ratio, pitch_scale);
  const float* input = spoken.samples.data();
  stretcher.setExpectedInputDuration(spoken.samples.size());
  stretcher.study(&input, spoken.samples.size(), true);
  stretcher.process(&input, spoken.samples.size(), true);
  std::vector<float> out;
  std::vector<float> block(4096);
  for (int available; (available = stretcher.available()) > 0;) {
    float* dest = block.data();
    const std::size_t got = stretcher.retrieve(&dest, std::min<std::size_t>(block.size(), available));
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
  }
  const float peak = peak_of(out);
  if (peak > 0.0f)
    for (float& v : out) v *= 0.5f / peak;
  fade_out(out, kRate / 50);
  return out;
}

struct Register {
  const char* folder;
  const char* voice;
  int pitch;
  int low;
  int high;
};

// One file to make: the syllable said in its register, moved to `note`.
struct Job {
  fs::path folder;
  std::string stem;
  const Spoken* spoken;
  int note;
};

// How many cents the file plays away from its note, measured on its vowel.
double offset_cents(std::span<const float> x, int note) {
  const std::size_t length = std::min<std::size_t>(kRate / 5, x.size() / 2);
  const std::size_t from = frequency_probe::loudest_stretch(x, length);
  return frequency_probe::periodic_pitch_offset_cents(x.subspan(from, length), note_hz(note), kRate);
}

}  // namespace

Result<void> render_solfege(const std::string& espeak, const fs::path& audio_root, const fs::path& scratch,
                            unsigned threads) {
  // "lo" sings the notes below middle C, "hi" the rest, each a little past
  // the split so that a key's shifted lookups still find their syllable.
  // The voices at the top of their ranges (espeak's pitch 0..99), near the
  // middle of the notes each register sings: about 100 and 290 Hz.
  const Register registers[] = {{"hi", "en+f4", 99, 57, 88}, {"lo", "en", 40, 33, 63}};
  const std::pair<const char*, int> keys[] = {{"C", 60}, {"E", 64}, {"Gs", 68}};

  // Each syllable is said once per register; every note of it is shifted from there.
  std::map<std::string, Spoken> said;
  auto syllable = [&](const Register& reg, const std::string& name) -> Result<const Spoken*> {
    const std::string key = std::string(reg.folder) + "/" + name;
    if (auto it = said.find(key); it != said.end()) return &it->second;
    auto spoken = speak(espeak, reg.voice, reg.pitch, spelling(name), scratch);
    if (!spoken) return std::move(spoken).error();
    return &said.emplace(key, std::move(*spoken)).first->second;
  };

  std::vector<Job> jobs;
  for (const Register& reg : registers) {
    for (const auto& [key_folder, tonic] : keys) {
      const fs::path folder = audio_root / "solfege" / key_folder / reg.folder;
      for (int note = reg.low; note <= reg.high; ++note) {
        const int degree = ((note - tonic) % 12 + 12) % 12;
        for (const std::string& name : degree_syllables()[degree]) {
          auto spoken = syllable(reg, name);
          if (!spoken) return std::move(spoken).error();
          jobs.push_back({folder, fmt::format("{:03d}_{}", note, name), *spoken, note});
        }
      }
    }
    auto ah = syllable(reg, "AH");
    if (!ah) return std::move(ah).error();
    for (int note = reg.low; note <= reg.high; ++note)
      jobs.push_back({audio_root / "solfege" / "AH" / reg.folder, fmt::format("{:03d}_AH", note), *ah, note});
  }

  // Per folder, the stems' measured corrections.
  std::map<fs::path, nlohmann::json> tunings;
  for (const Job& job : jobs) tunings.emplace(job.folder, nlohmann::json::object());
  std::mutex mutex;
  std::optional<Error> failure;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      const Job& job = jobs[i];
      const std::vector<float> tuned = tune_to(*job.spoken, job.note);
      const long cents = std::lround(offset_cents(tuned, job.note));
      auto written = write_mono(job.folder / (job.stem + ".flac"), tuned, FileKind::Flac16);
      std::lock_guard lock(mutex);
      if (!written && !failure) failure = written.error();
      if (cents != 0) tunings[job.folder][job.stem] = {{"tune_cents", -cents}};
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (failure) return std::move(*failure);

  for (const auto& [folder, samples] : tunings) {
    if (auto w = write_text(folder / "samples.json", samples.dump(2) + "\n"); !w) return w;
  }
  return write_text(audio_root / "solfege" / "_credit.txt",
                    "NAME: solfege voice\n"
                    "DESCRIPTION: Solfege syllables spoken by eSpeak NG and tuned to each note with Rubber Band\n"
                    "AUTHOR: Quiravo, with eSpeak NG (Jonathan Duddington, Reece H. Dunn and contributors)\n"
                    "SOURCE: Debian packages espeak-ng and librubberband, at build time\n"
                    "LICENSE: GPL-3.0-or-later\n");
}

}  // namespace quiravo::make_resources
