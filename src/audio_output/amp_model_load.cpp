/*
 * Turns a model path into an installed amp model. The file is read with a size limit, parsed as
 * binary or JSON according to its extension, built, given a loudness trim and an input pad, warmed
 * up, and then swapped into the effects host under its lock. The trim comes from the factory table
 * first, then the cache, then a calibration through the default cabinet, whose result is stored in
 * the cache.
 */
#include "audio_output/amp_model_load.h"

#include <cmath>

#include "common/read_file.h"
#include "common/unicode.h"
#include "audio_output/ir_files.h"
#include "paths_log/app_paths.h"
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "quiravo-fx/nam-inference/src/loader/namb.h"

namespace quiravo::audio_output {

namespace ni = fx::nam_inference;

namespace {

constexpr std::size_t kWarmUpSamples = 2048;

// Splits at either slash or backslash, unlike model_file_name, which splits at slashes only.
std::string reply_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Result<ni::NamModelData> parse_model(std::string_view file_name, const std::string& bytes) {
  if (is_namb_name(file_name)) {
    return ni::read_namb(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  return ni::read_nam_json(bytes);
}

// The default cabinet's left channel at 48 kHz, at most 4096 samples; empty when
// there is none to use.
std::vector<float> calibration_cabinet(const AmpLoadContext& context) {
  if (!context.cabinet_file) return {};
  const auto file = context.cabinet_file();
  // No provider, no path, or a path that is not valid UTF-8 leaves the calibration without a
  // cabinet.
  if (!file || !unicode::is_valid_utf8(file->string())) return {};
  const IrKeep keep{static_cast<std::uint32_t>(ni::kCalibrationCabinetRate), ni::kCalibrationCabinetMax};
  auto decoded = decode_ir_file(*file, keep);
  if (!decoded || decoded->samples.empty()) return {};
  ResampledIr ir = resample_ir(decoded->samples, decoded->frames(), decoded->sample_rate, keep.to_rate, keep.max_len);
  // Only the left channel of the resampled response is kept.
  return std::move(ir.left);
}

std::optional<float> decide_trim_db(ni::NamModel& model, const std::string& path, std::string_view file_name,
                                    const AmpLoadContext& context) {
  if (auto factory = ni::factory_trim_db(file_name)) return factory;
  if (context.cache != nullptr) {
    if (auto cached = context.cache->find(path)) return cached;
  }
  const std::vector<float> cabinet = calibration_cabinet(context);
  auto measured = ni::calibrate_trim_db(model, file_name, cabinet);
  // Only a successful measurement is cached; a failed one passes none on to trim_gain.
  if (measured && context.cache != nullptr) context.cache->store(path, *measured);
  return measured;
}

}  // namespace

std::string model_file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto cut = path.rfind('/');
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return std::string(name);
}

bool is_namb_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A dot at index 0 does not start an extension, so ".namb" on its own is not taken as a binary
  // model.
  if (dot == std::string_view::npos || dot == 0) return false;
  return unicode::equals_ignore_ascii_case(file_name.substr(dot + 1), "namb");
}

AmpLoadContext default_amp_load_context() {
  AmpLoadContext context;
  context.cabinet_file = []() -> std::optional<std::filesystem::path> {
    auto folder = paths_log::app_paths::resource_path("audio/IR/cab");
    if (!folder) return std::nullopt;
    return *folder / "12inch.wav";
  };
  context.cache = &ni::calibration_cache();
  return context;
}

Result<std::string> load_amp_model(const FxShared& fx, std::string_view path, const AmpLoadContext& context) {
  const std::string path_text(path);
  const std::string file_name = model_file_name(path);
  ni::NamModelPtr model;
  {
    auto bytes = read_regular_file(std::filesystem::path(path_text), ni::max_model_file_bytes());
    if (auto* failed = std::get_if<FileReadError>(&bytes)) return Error(std::move(failed->text));
    auto data = parse_model(file_name, std::get<std::string>(bytes));
    if (!data) return std::move(data).error();
    auto built = ni::build_model(*data);
    if (!built) return std::move(built).error();
    model = std::move(*built);
  }
  const float gain = ni::trim_gain(decide_trim_db(*model, path_text, file_name, context));
  // The pad in dB is made linear: -6 dB gives about 0.501.
  const float pad = std::pow(10.0f, ni::input_pad_db(file_name) / 20.0f);
  model->prewarm(kWarmUpSamples);
  // Declared outside the locked scope, so the replaced models are destroyed only after the lock is
  // released.
  fx::chain::FxRetired retired;
  {
    auto host = fx.lock();
    retired = fx::chain::fx_install_nam(host->effects, std::move(model), pad, gain);
    host->wake();
  }
  return reply_name(path);
}

}  // namespace quiravo::audio_output
