#include "decode.h"

#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audio_files.h"
#include "file_read.h"
#include "text.h"

namespace relprobe {
namespace {

// Frames are collected as left and right channels of each decoded block and mixed
// as (left + right) * 0.5; a one-channel block serves as both.
class MonoMixer {
 public:
  // Room for the length a header states, so the list does not regrow block by
  // block; a stated length is believed only up to a bound, so a lying header
  // costs no more than that.
  void expect(std::int64_t stated) {
    constexpr std::int64_t kMaxExpectedFrames = std::int64_t{1} << 24;
    if (stated > 0) frames_.reserve(static_cast<std::size_t>(std::min(stated, kMaxExpectedFrames)));
  }
  void add_interleaved(const float* data, std::size_t frames, int channels) {
    const std::size_t step = static_cast<std::size_t>(channels);
    const std::size_t base = frames_.size();
    frames_.resize(base + frames);
    float* out = frames_.data() + base;
    if (channels > 1) {
      for (std::size_t f = 0; f < frames; ++f) out[f] = (data[f * step] + data[f * step + 1]) * 0.5f;
    } else {
      for (std::size_t f = 0; f < frames; ++f) out[f] = (data[f] + data[f]) * 0.5f;
    }
  }
  std::vector<float> take() { return std::move(frames_); }
  bool empty() const { return frames_.empty(); }

 private:
  std::vector<float> frames_;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(int error) { return std::strerror(error); }

Result<MonoSamples> finish(MonoMixer& mixer, std::uint32_t rate) {
  if (mixer.empty()) return Failure{"no samples decoded"};
  return MonoSamples{mixer.take(), rate};
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

Result<MonoSamples> decode_with_sndfile(SNDFILE* file, const SF_INFO& info) {
  if (info.samplerate <= 0) return Failure{"no sample rate"};
  if (info.channels <= 0) return Failure{"no audio track"};
  constexpr sf_count_t kBlockFrames = 4096;
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(info.channels));
  MonoMixer mixer;
  mixer.expect(info.frames);
  for (;;) {
    // A read error ends the stream; what was decoded before it is kept.
    const sf_count_t got = sf_readf_float(file, block.data(), kBlockFrames);
    if (got <= 0) break;
    mixer.add_interleaved(block.data(), static_cast<std::size_t>(got), info.channels);
  }
  return finish(mixer, static_cast<std::uint32_t>(info.samplerate));
}

void init_mpg123_once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

struct Mpg123Closer {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};

std::unique_ptr<mpg123_handle, Mpg123Closer> new_mpg123_handle(std::string& error) {
  init_mpg123_once();
  int code = MPG123_OK;
  std::unique_ptr<mpg123_handle, Mpg123Closer> handle(mpg123_new(nullptr, &code));
  if (!handle) {
    error = mpg123_plain_strerror(code);
    return handle;
  }
  // Gapless off keeps the encoder and decoder delay in the output: positions then
  // match the application's decoder, which keeps them too.
  mpg123_param(handle.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_format_none(handle.get());
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i) {
    mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  return handle;
}

Result<MonoSamples> decode_with_mpg123(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return Failure{errno_text(errno)};
  std::string error;
  auto handle = new_mpg123_handle(error);
  if (!handle) return Failure{error};
  if (mpg123_open_fd(handle.get(), fd) != MPG123_OK) return Failure{mpg123_strerror(handle.get())};
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK) {
    return Failure{mpg123_strerror(handle.get())};
  }
  if (rate <= 0) return Failure{"no sample rate"};
  const auto first_rate = static_cast<std::uint32_t>(rate);
  MonoMixer mixer;
  // The length is an estimate: leave room for it to run over.
  mixer.expect(mpg123_length(handle.get()) + 8192);
  std::array<float, 8192> block{};
  for (;;) {
    std::size_t bytes = 0;
    const int code = mpg123_read(handle.get(), block.data(), sizeof(block), &bytes);
    if (code == MPG123_NEW_FORMAT) {
      mpg123_getformat(handle.get(), &rate, &channels, &encoding);
    }
    if (channels > 0 && bytes > 0) {
      const std::size_t frames = bytes / sizeof(float) / static_cast<std::size_t>(channels);
      mixer.add_interleaved(block.data(), frames, channels);
    }
    // mpg123 resynchronises over damaged frames itself; anything but more data
    // (end of stream or a hard error) ends the stream.
    if (code != MPG123_OK && code != MPG123_NEW_FORMAT) break;
  }
  return finish(mixer, first_rate);
}

}  // namespace

Result<MonoSamples> decode_to_mono(int folder_fd, const std::filesystem::path& name) {
  auto opened = open_regular_file(folder_fd, name);
  if (!opened) return Failure{opened.error()};
  FileDescriptor fd(*opened);

  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
  if (file) {
    // libsndfile recognises MP3 too, but trims its delay; hand it to mpg123.
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG) return decode_with_sndfile(file.get(), info);
    file.reset();
    return decode_with_mpg123(fd.get());
  }
  // The static text of the error code: libsndfile's formatted text for a failed
  // open lives in one buffer shared by every thread.
  const std::string sndfile_error = sf_error_number(sf_error(nullptr));
  const auto ext = file_extension(name);
  if (ext && ascii_lower(*ext) == "mp3") return decode_with_mpg123(fd.get());
  return Failure{sndfile_error};
}

}  // namespace relprobe
