/*
 * Turns one sample file into a LoadedSample. The size is checked before any read. NCW files go to
 * their own reader, chosen by extension; the others are opened through the VFS and decoded with
 * the extension as a hint. Dual-mono is then folded and the length capped. The rate is lowered
 * when settings ask, and the attach stage runs with the file's original rate so sidecar positions
 * scale to the new rate. The frames are stored as 16-bit or float.
 */
#include "sample_store/decode.h"

#include "file_access/ncw.h"
#include "sample_store/attach.h"
#include "file_access/decode_frames.h"
#include "file_access/name_text.h"
#include "file_access/resample.h"
#include "file_access/sample_stems.h"
#include "file_access/sample_storage.h"
#include "file_access/vfs.h"
#include "common/unicode.h"

#include <fmt/format.h>

namespace quiravo::sample_store {
namespace {

namespace fs = std::filesystem;

// The extension is matched ignoring ASCII case and only when it is valid UTF-8, so "X.NCW" goes to
// the NCW reader.
bool is_ncw_name(std::string_view name) {
  const auto ext = file_access::split_file_name(name).extension;
  return ext && unicode::is_valid_utf8(*ext) && unicode::equals_ignore_ascii_case(*ext, "ncw");
}

Result<file_access::DecodedFrames> read_frames(const fs::path& path, std::string_view file_name) {
  if (is_ncw_name(file_name)) {
    auto ncw = file_access::ncw::read_ncw_file(path);
    if (!ncw) return std::move(ncw).error();
    return file_access::DecodedFrames{std::move(ncw->left), std::move(ncw->right), ncw->sample_rate};
  }
  auto stream = file_access::vfs::vfs_open(path);
  if (!stream) return Error("Failed to open audio file: " + path.string(), std::move(stream).error());
  const auto ext = file_access::split_file_name(file_name).extension;
  // No extension or a non-UTF-8 one gives an empty hint.
  const std::string hint = ext && unicode::is_valid_utf8(*ext) ? std::string(*ext) : std::string();
  return file_access::decode_stream(std::move(*stream), hint);
}

// Lowers the rate when the settings ask for a lower one; never raises it.
Result<void> apply_resample_target(file_access::DecodedFrames& frames, const file_access::DecodeSettings& settings) {
  const auto target = settings.resample_target;
  // No target, a target of 0, or one not below the file rate leaves the frames untouched.
  if (!target || *target == 0 || *target >= frames.sample_rate) return ok();
  std::vector<std::vector<float>> channels;
  channels.push_back(std::move(frames.left));
  // Mono files send one channel, so the right channel stays empty.
  if (!frames.right.empty()) channels.push_back(std::move(frames.right));
  auto converted = file_access::resample_to_rate(channels, frames.sample_rate, *target);
  if (!converted) return std::move(converted).error();
  frames.left = std::move((*converted)[0]);
  // The right channel is replaced only when the resampler returns a second channel.
  if (converted->size() > 1) frames.right = std::move((*converted)[1]);
  frames.sample_rate = *target;
  return ok();
}

}  // namespace

file_access::SampleLocation location_from_path(const fs::path& path) {
  file_access::SampleLocation location;
  // A bare file name has no folder, which makes the attach stage return neutral values.
  if (path.has_parent_path()) location.folder = path.parent_path();
  const std::string name = path.filename().native();
  const std::string_view stem = file_access::split_file_name(name).stem;
  // A stem that is not UTF-8 stays empty.
  if (unicode::is_valid_utf8(stem)) location.stem = std::string(stem);
  return location;
}

std::string sample_display_name(const fs::path& path) {
  const std::string folder = path.has_parent_path() ? path.parent_path().filename().native() : std::string();
  return unicode::from_utf8_lossy(folder) + "/" + unicode::from_utf8_lossy(path.filename().native());
}

Result<file_access::LoadedSample> decode_and_attach(const fs::path& path, std::uint8_t note,
                                       const std::optional<file_access::SampleLocation>& given_location,
                                       const file_access::DecodeSettings& settings) {
  // A location given by the caller wins over one derived from the path.
  const file_access::SampleLocation location = given_location ? *given_location : location_from_path(path);
  const std::string shown = path.string();

  auto size = file_access::vfs::vfs_file_size(path);
  if (!size) return Error("Failed to stat audio file: " + shown, std::move(size).error());
  // The size check runs before decoding, so oversized files cost only a stat.
  if (*size > kMaxSampleFileBytes)
    return Error(fmt::format("Sample file too large: {} is {} bytes (cap {})", shown, *size, kMaxSampleFileBytes));

  auto frames = read_frames(path, path.filename().native());
  if (!frames) return std::move(frames).error();
  file_access::fold_dual_mono(*frames, shown);
  file_access::cap_length(*frames, shown);
  // Checked after folding and capping, on the left channel only.
  if (frames->left.empty()) return Error("No audio data decoded from file");

  // Captured before resampling: the attach stage converts sidecar positions from this rate to the
  // possibly lowered one.
  const std::uint32_t file_rate = frames->sample_rate;
  if (auto r = apply_resample_target(*frames, settings); !r) return std::move(r).error();

  file_access::LoadedSample sample;
  sample.name = sample_display_name(path);
  // May shorten both channels by the end trim before they are stored.
  AttachedData data =
      attach_sample_data(frames->left, frames->right, file_rate, frames->sample_rate, location, path);
  sample.loop_extension = data.loop_extension;
  sample.rms_envelope = std::move(data.rms_envelope);
  sample.loop = data.loop;
  sample.release_point = data.release_point;
  sample.loop_crossfade = data.loop_crossfade;
  sample.sample_rate = frames->sample_rate;
  sample.first_window_rms = data.first_window_rms;
  sample.gain = data.gain;
  sample.start_trim = data.start_trim;
  sample.pan = data.pan;
  sample.tune_cents = data.tune_cents;
  sample.hammer_start = data.hammer_start;
  sample.release_fade = data.release_fade;
  sample.equal_power_crossfade = data.equal_power_crossfade;
  sample.note = note;

  if (settings.store_16bit) {
    sample.left = file_access::samples_to_i16(std::move(frames->left));
    // In 16-bit form the right buffer is filled only for stereo; the float branch converts the
    // right channel even when it is empty.
    if (!frames->right.empty()) sample.right = file_access::samples_to_i16(std::move(frames->right));
  } else {
    sample.left = file_access::SampleBuffer::from_f32(std::move(frames->left));
    sample.right = file_access::SampleBuffer::from_f32(std::move(frames->right));
  }
  return sample;
}

}  // namespace quiravo::sample_store
