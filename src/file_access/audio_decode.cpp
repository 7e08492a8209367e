/*
 * Opens an audio stream by sniffing its first bytes and hands it to libmpg123 for MP3, or to
 * libsndfile for WAV, AIFF, FLAC and Ogg. Both libraries read through the ByteStream interface via
 * callbacks. Each decoder owns its stream, because the callbacks get a raw pointer to it. Each
 * call to next yields one AudioBlock of interleaved samples in the stream's format, pointing at
 * memory the decoder or libmpg123 holds. audio_buffer_to_f32 then appends a block's first two
 * channels to planar float vectors. peek_at lets sniffing look ahead without moving the read
 * position.
 */
#include "file_access/audio_decode.h"

#include <mpg123.h>
#include <sndfile.h>

#include <fmt/format.h>

#include "common/unicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace quiravo::file_access::audio_decode {
namespace {

// ---------------------------------------------------------------------------
// Byte sources

Error before_start() { return Error("seek before the start of the stream"); }

class MemoryStream final : public ByteStream {
 public:
  // Shares the byte vector, so several streams over the same bytes each keep their own position.
  explicit MemoryStream(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> read(void* dst, std::size_t size) override {
    const std::uint64_t total = bytes_->size();
    // At or past the end, reads return 0 bytes, which callers take as the end of the stream.
    if (pos_ >= total) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - pos_));
    std::memcpy(dst, bytes_->data() + pos_, n);
    pos_ += n;
    return n;
  }
  Result<std::uint64_t> seek(vfs::SeekFrom whence, std::int64_t offset) override {
    const auto target = vfs::seek_target(whence, offset, pos_, bytes_->size());
    if (!target) return before_start();
    // Seeking only moves pos_; no bytes are touched until the next read.
    return pos_ = *target;
  }
  std::uint64_t position() const override { return pos_; }
  Result<std::uint64_t> size() override { return std::uint64_t{bytes_->size()}; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::uint64_t pos_ = 0;
};

class BufferedStream final : public ByteStream {
 public:
  // inner_ is declared before pos_, so it already holds the stream when pos_ takes its position. A
  // size of 0 is raised to a one-byte buffer.
  BufferedStream(std::unique_ptr<ByteStream> inner, std::size_t size)
      : inner_(std::move(inner)), buffer_(std::max<std::size_t>(size, 1)), pos_(inner_->position()) {}

  Result<std::size_t> read(void* dst, std::size_t size) override {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < size) {
      // The window covers [buf_start_, buf_start_ + buf_len_). Bytes at pos_ inside it are copied
      // without touching the inner stream.
      if (pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) {
        const std::size_t off = static_cast<std::size_t>(pos_ - buf_start_);
        const std::size_t n = std::min(size - done, buf_len_ - off);
        std::memcpy(out + done, buffer_.data() + off, n);
        done += n;
        pos_ += n;
        continue;
      }
      // Large reads bypass the buffer once it has nothing to give.
      if (size - done >= buffer_.size()) {
        if (auto r = inner_seek(pos_); !r) return std::move(r).error();
        auto n = inner_->read(out + done, size - done);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
        done += *n;
        pos_ += *n;
        continue;
      }
      // Otherwise the buffer is refilled from pos_. With a 4096-byte buffer, two 100-byte reads
      // from offset 0 cost one inner read of up to 4096 bytes, while a 10000-byte read from an
      // empty buffer goes straight to the inner stream.
      if (auto r = fill(); !r) return std::move(r).error();
      // An empty fill means the inner stream has ended, so the read returns what it has, possibly
      // 0.
      if (buf_len_ == 0) break;
    }
    return done;
  }
  Result<std::uint64_t> seek(vfs::SeekFrom whence, std::int64_t offset) override {
    std::uint64_t length = 0;
    // Only End needs the inner size; for Start and Current a length of 0 is passed, and the target
    // comes from offset and pos_.
    if (whence == vfs::SeekFrom::End) {
      auto n = inner_->size();
      if (!n) return std::move(n).error();
      length = *n;
    }
    const auto target = vfs::seek_target(whence, offset, pos_, length);
    if (!target) return before_start();
    // A seek moves only pos_; the inner stream is repositioned on the next fill or direct read.
    return pos_ = *target;
  }
  std::uint64_t position() const override { return pos_; }
  Result<std::uint64_t> size() override { return inner_->size(); }

 private:
  Result<void> inner_seek(std::uint64_t to) {
    // Offsets that do not fit in int64 are refused before the inner seek.
    if (to > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return before_start();
    auto r = inner_->seek(vfs::SeekFrom::Start, static_cast<std::int64_t>(to));
    if (!r) return std::move(r).error();
    return ok();
  }
  Result<void> fill() {
    // The inner position may differ from pos_ after a seek, so each fill seeks first. It then
    // reads until the buffer is full or the inner stream ends.
    buf_start_ = pos_;
    buf_len_ = 0;
    if (auto r = inner_seek(pos_); !r) return r;
    while (buf_len_ < buffer_.size()) {
      auto n = inner_->read(buffer_.data() + buf_len_, buffer_.size() - buf_len_);
      if (!n) return std::move(n).error();
      if (*n == 0) break;
      buf_len_ += *n;
    }
    return ok();
  }

  std::unique_ptr<ByteStream> inner_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buf_start_ = 0;
  std::size_t buf_len_ = 0;
  std::uint64_t pos_;
};

// A failed size query counts as length 0.
std::uint64_t stream_length(ByteStream& s) {
  auto n = s.size();
  return n ? *n : 0;
}

bool seek_to(ByteStream& s, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  return s.seek(vfs::SeekFrom::Start, static_cast<std::int64_t>(offset)).ok();
}

// Reads up to `size` bytes at `offset`, leaving the stream's position unchanged.
std::size_t peek_at(ByteStream& source, std::uint64_t offset, std::uint8_t* dst, std::size_t size) {
  // The saved position is restored even when the seek or a read fails, so sniffing leaves the
  // stream where it was. Near the end, fewer than size bytes come back.
  const std::uint64_t saved = source.position();
  std::size_t got = 0;
  if (seek_to(source, offset)) {
    while (got < size) {
      auto n = source.read(dst + got, size - got);
      if (!n || *n == 0) break;
      got += *n;
    }
  }
  seek_to(source, saved);
  return got;
}

// ---------------------------------------------------------------------------
// Sniffing

bool is_mpeg_audio_header(const std::uint8_t* b) {
  // The first 11 bits must be the frame sync, and then each header field must avoid its reserved
  // or invalid value.
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 3;  // 1 is reserved
  const int layer = (b[1] >> 1) & 3;    // 0 is reserved (and is ADTS AAC's pattern)
  const int bitrate = b[2] >> 4;        // 15 is invalid
  const int rate = (b[2] >> 2) & 3;     // 3 is reserved
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

std::uint64_t id3v2_size(const std::uint8_t* b) {
  // The tag size is a sync-safe integer of seven bits per byte in bytes 6..9. For example, 00 00
  // 02 01 gives (2 << 7) | 1 = 257, so with its 10-byte header the tag spans 267 bytes, plus 10
  // when the footer flag in byte 5 is set.
  const std::uint64_t body = (std::uint64_t{b[6] & 0x7Fu} << 21) | (std::uint64_t{b[7] & 0x7Fu} << 14) |
                             (std::uint64_t{b[8] & 0x7Fu} << 7) | std::uint64_t{b[9] & 0x7Fu};
  const bool footer = (b[5] & 0x10) != 0;
  return 10 + body + (footer ? 10 : 0);
}

// ---------------------------------------------------------------------------
// libsndfile

sf_count_t vio_length(void* user) { return static_cast<sf_count_t>(stream_length(*static_cast<ByteStream*>(user))); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  // libsndfile passes stdio whence values, and anything other than SEEK_CUR or SEEK_END is taken
  // as from the start. A failed seek returns -1.
  const auto from = whence == SEEK_CUR ? vfs::SeekFrom::Current
                    : whence == SEEK_END ? vfs::SeekFrom::End
                                         : vfs::SeekFrom::Start;
  auto r = static_cast<ByteStream*>(user)->seek(from, offset);
  return r ? static_cast<sf_count_t>(*r) : -1;
}
sf_count_t vio_read(void* dst, sf_count_t count, void* user) {
  if (count <= 0) return 0;
  auto* src = static_cast<ByteStream*>(user);
  std::size_t done = 0;
  const auto want = static_cast<std::size_t>(count);
  // Loops because a ByteStream read may return fewer bytes than asked before the end.
  while (done < want) {
    auto n = src->read(static_cast<std::uint8_t*>(dst) + done, want - done);
    if (!n || *n == 0) break;  // a read failure looks like the end to libsndfile
    done += *n;
  }
  return static_cast<sf_count_t>(done);
}
// Files are opened for reading only, so writes report zero bytes.
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return static_cast<sf_count_t>(static_cast<ByteStream*>(user)->position()); }

// How each libsndfile encoding maps onto the sample formats of `AudioBlock`:
//   PCM 16-bit, A-law, µ-law, IMA/MS/OKI/NMS ADPCM, G.721/G.723, GSM 6.10, DWVW 12/16
//                      -> S16 (the codecs decode to 16-bit integers)
//   PCM 24-bit, DWVW 24, PCM 32-bit, DWVW N
//                      -> S32 (libsndfile justifies every integer to 32 bits; for a
//                         24-bit value v that is v * 2^8, and v * 2^8 * 2^-31 is
//                         exactly v * 2^-23, so one pass converts it)
//   FLAC (any depth)   -> S32 (FLAC frames decode to integers justified to 32 bits)
//   32-bit float, Vorbis, Opus -> F32
//   signed 8-bit       -> S8 (refused by audio_buffer_to_f32)
//   unsigned 8-bit     -> U8 (refused)
//   64-bit float       -> F64 (refused)
std::optional<SampleFormat> sndfile_sample_format(int format) {
  // The container is tested before the subtype because a FLAC file also carries a PCM depth as its
  // subtype, which the switch below would map by depth instead of to S32.
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return SampleFormat::S32;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
      return SampleFormat::S16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_DWVW_N:
      return SampleFormat::S32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
      return SampleFormat::F32;
    case SF_FORMAT_PCM_S8:
      return SampleFormat::S8;
    case SF_FORMAT_PCM_U8:
      return SampleFormat::U8;
    case SF_FORMAT_DOUBLE:
      return SampleFormat::F64;
    default:
      return std::nullopt;
  }
}

// Containers other than these are refused by open_sndfile even after libsndfile has opened them.
std::optional<Container> sndfile_container(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      return Container::Wav;
    case SF_FORMAT_AIFF:
      return Container::Aiff;
    case SF_FORMAT_FLAC:
      return Container::Flac;
    case SF_FORMAT_OGG:
      return Container::Ogg;
    default:
      return std::nullopt;
  }
}

// Frames per next() call; the sample vectors hold kBlockFrames times the channel count.
constexpr std::size_t kBlockFrames = 4096;

class SndfileDecoder final : public AudioDecoder {
 public:
  SndfileDecoder(std::unique_ptr<ByteStream> source, SNDFILE* file, StreamInfo info)
      : source_(std::move(source)), file_(file), info_(info) {}
  // sf_close runs in the destructor body, before any member is destroyed, so source_ still exists
  // for callbacks made during the close.
  ~SndfileDecoder() override { sf_close(file_); }
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;

  const StreamInfo& info() const override { return info_; }

  DecodeStep next(AudioBlock& block, std::string& error) override {
    // block.data points into the decoder's own vectors, which the next call refills, so a block is
    // valid only until next is called again.
    const std::size_t samples = kBlockFrames * info_.channels;
    sf_count_t got = 0;
    block.format = info_.format;
    block.channels = info_.channels;
    switch (info_.format) {
      case SampleFormat::S16:
        i16_.resize(samples);
        got = sf_readf_short(file_, i16_.data(), kBlockFrames);
        block.data = i16_.data();
        break;
      case SampleFormat::S32:
        i32_.resize(samples);
        got = sf_readf_int(file_, i32_.data(), kBlockFrames);
        block.data = i32_.data();
        break;
      case SampleFormat::F32:
        f32_.resize(samples);
        got = sf_readf_float(file_, f32_.data(), kBlockFrames);
        block.data = f32_.data();
        break;
      case SampleFormat::F64:
        f64_.resize(samples);
        got = sf_readf_double(file_, f64_.data(), kBlockFrames);
        block.data = f64_.data();
        break;
      default: {  // 8-bit: read as 16-bit and keep the top byte
        i16_.resize(samples);
        got = sf_readf_short(file_, i16_.data(), kBlockFrames);
        i8_.resize(samples);
        const bool is_unsigned = info_.format == SampleFormat::U8;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) * info_.channels; ++i) {
          // The arithmetic shift keeps the signed top byte, and unsigned output adds 128: -32768
          // becomes -128 and then 0, and 32767 becomes 127 and then 255.
          const int v = i16_[i] >> 8;
          i8_[i] = static_cast<std::uint8_t>(is_unsigned ? v + 128 : v);
        }
        block.data = i8_.data();
        break;
      }
    }
    // Zero frames means the end. error is set only when libsndfile reports one, so a clean end
    // leaves it as the caller passed it.
    if (got <= 0) {
      if (sf_error(file_) != SF_ERR_NO_ERROR) error = sf_strerror(file_);
      return DecodeStep::End;
    }
    block.frames = static_cast<std::size_t>(got);
    return DecodeStep::Block;
  }

 private:
  // Owned here because the virtual I/O callbacks receive source_.get() as their user pointer.
  std::unique_ptr<ByteStream> source_;
  SNDFILE* file_;
  StreamInfo info_;
  std::vector<std::int16_t> i16_;
  std::vector<std::int32_t> i32_;
  std::vector<float> f32_;
  std::vector<double> f64_;
  std::vector<std::uint8_t> i8_;
};

bool ogg_holds_known_codec(ByteStream& source) {
  // The first page's first packet names the codec of the stream.
  std::array<std::uint8_t, 64> page{};
  const std::size_t n = peek_at(source, 0, page.data(), page.size());
  if (n < 28) return false;
  // An Ogg page header is 27 bytes followed by page[26] segment sizes. With one segment the first
  // packet starts at byte 28, which is also why fewer than 28 bytes fail.
  const std::size_t segments = page[26];
  const std::size_t body = 27 + segments;
  std::array<std::uint8_t, 8> head{};
  if (peek_at(source, body, head.data(), head.size()) < 8) return false;
  auto starts = [&](const char* magic, std::size_t len) {
    return std::memcmp(head.data(), magic, len) == 0;
  };
  // Accepts the identification packets of Vorbis, Opus and FLAC in Ogg by their leading bytes.
  return starts("\x01vorbis", 7) || starts("OpusHead", 8) || starts("\x7F" "FLAC", 5);
}

Result<std::unique_ptr<AudioDecoder>> open_sndfile(std::unique_ptr<ByteStream> source,
                                                   Container sniffed) {
  SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  SF_INFO sfinfo{};
  // peek_at restored whatever position the stream had, so the start is set explicitly before
  // libsndfile probes.
  seek_to(*source, 0);
  SNDFILE* file = nullptr;
  int code = SF_ERR_NO_ERROR;
  {
    // libsndfile reports a failed open through one process-wide error code;
    // opening under a lock keeps each open's code its own.
    static std::mutex open_lock;
    std::lock_guard lock(open_lock);
    file = sf_open_virtual(&vio, SFM_READ, &sfinfo, source.get());
    if (file == nullptr) code = sf_error(nullptr);
  }
  if (file == nullptr) {
    Error cause(sf_error_number(code));
    // An Ogg stream whose first packet names none of the known codecs is reported as having no
    // audio track rather than as a probe failure.
    if (sniffed == Container::Ogg && !ogg_holds_known_codec(*source))
      return Error("No valid audio track found");
    if (code == SF_ERR_UNSUPPORTED_ENCODING)
      return Error("Failed to create decoder", std::move(cause));
    return Error("Failed to probe audio format", std::move(cause));
  }
  // Rejections after a successful open must close the file, since no decoder owns it yet.
  auto close_with = [&](Error e) -> Result<std::unique_ptr<AudioDecoder>> {
    sf_close(file);
    return e;
  };
  const auto container = sndfile_container(sfinfo.format);
  if (!container)
    return close_with(Error("Failed to probe audio format",
                            Error(fmt::format("unsupported container 0x{:X}", sfinfo.format))));
  const auto format = sndfile_sample_format(sfinfo.format);
  if (!format)
    return close_with(Error("Failed to create decoder",
                            Error(fmt::format("unsupported encoding 0x{:X}", sfinfo.format))));
  if (sfinfo.channels <= 0) return close_with(Error("No valid audio track found"));
  if (sfinfo.samplerate <= 0) return close_with(Error("Missing sample rate"));
  StreamInfo info;
  info.container = *container;
  info.sample_rate = static_cast<std::uint32_t>(sfinfo.samplerate);
  info.channels = static_cast<std::uint32_t>(sfinfo.channels);
  info.format = *format;
  // A count of zero or less, or SF_COUNT_MAX, leaves info.frames at its default.
  if (sfinfo.frames > 0 && sfinfo.frames != SF_COUNT_MAX) info.frames = static_cast<std::uint64_t>(sfinfo.frames);
  return std::unique_ptr<AudioDecoder>(new SndfileDecoder(std::move(source), file, info));
}

// ---------------------------------------------------------------------------
// libmpg123

ssize_t mpg_read(void* user, void* dst, size_t count) {
  auto* src = static_cast<ByteStream*>(user);
  auto n = src->read(dst, count);
  // A read failure becomes -1 for libmpg123; short counts pass through.
  if (!n) return -1;
  return static_cast<ssize_t>(*n);
}
off_t mpg_seek(void* user, off_t offset, int whence) {
  // Shares libsndfile's mapping of whence and its -1 on failure.
  return static_cast<off_t>(vio_seek(offset, whence, user));
}

void mpg123_init_once() {
  static std::once_flag once;
  // mpg123_init runs once per process, however many threads open MP3 files.
  std::call_once(once, [] { mpg123_init(); });
}

// Consecutive frame errors after which the stream counts as unreadable, so a
// damaged file cannot keep the decoder spinning.
constexpr int kMaxConsecutiveMp3Errors = 64;

struct Mpg123Closer {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    // The handle is closed before it is deleted.
    mpg123_delete(h);
  }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Closer>;

class Mp3Decoder final : public AudioDecoder {
 public:
  // `source` is declared first so that it outlives the handle that reads it.
  Mp3Decoder(std::unique_ptr<ByteStream> source, Mpg123Handle handle, StreamInfo info)
      : source_(std::move(source)), handle_(std::move(handle)), info_(info) {}

  const StreamInfo& info() const override { return info_; }

  DecodeStep next(AudioBlock& block, std::string& error) override {
    for (;;) {
      off_t frame_number = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      const int rc = mpg123_decode_frame(handle_.get(), &frame_number, &audio, &bytes);
      if (rc == MPG123_DONE) return DecodeStep::End;
      // A format change updates only the channel count, which the frame count of later blocks
      // depends on; the rate in info_ stays as opened.
      if (rc == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) == MPG123_OK && channels > 0)
          info_.channels = static_cast<std::uint32_t>(channels);
        continue;
      }
      if (rc != MPG123_OK) {
        error = mpg123_strerror(handle_.get());
        // Each failing frame is skipped with its message in error. 64 failures in a row end the
        // stream, and any good frame resets the count.
        if (++errors_ >= kMaxConsecutiveMp3Errors) return DecodeStep::End;
        return DecodeStep::Skip;
      }
      errors_ = 0;
      // Frames that yield no samples are passed over without returning.
      if (bytes == 0) continue;
      block.format = SampleFormat::F32;
      block.channels = info_.channels;
      // Output is always 32-bit float, so a stereo frame of 9216 bytes holds 9216 / (4 * 2) = 1152
      // frames.
      block.frames = bytes / (sizeof(float) * info_.channels);
      block.data = audio;
      return DecodeStep::Block;
    }
  }

 private:
  std::unique_ptr<ByteStream> source_;
  Mpg123Handle handle_;
  StreamInfo info_;
  int errors_ = 0;
};

Result<std::unique_ptr<AudioDecoder>> open_mp3(std::unique_ptr<ByteStream> source) {
  mpg123_init_once();
  int err = MPG123_OK;
  Mpg123Handle handle(mpg123_new(nullptr, &err));
  if (!handle) return Error("Failed to create decoder", Error(mpg123_plain_strerror(err)));
  mpg123_handle* h = handle.get();
  auto fail = [&](const char* what) -> Result<std::unique_ptr<AudioDecoder>> {
    return Error(what, Error(mpg123_strerror(h)));
  };
  // Gapless trimming off: the decoder delay stays at the front of the audio.
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears every output format, then allows only 32-bit float, mono or stereo, at each rate the
  // library lists, so decoded frames always match SampleFormat::F32.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; ++i)
    mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  // The stream is rewound because peek_at left it at its earlier position, and libmpg123 reads
  // from wherever it stands.
  seek_to(*source, 0);
  // No cleanup callback is given, because the source stays owned by the unique_ptr and then by
  // Mp3Decoder.
  if (mpg123_replace_reader_handle(h, mpg_read, mpg_seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(h, source.get()) != MPG123_OK)
    return fail("Failed to probe audio format");
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK)
    return fail("Failed to probe audio format");
  if (channels <= 0) return Error("No valid audio track found");
  if (rate <= 0) return Error("Missing sample rate");
  StreamInfo info;
  info.container = Container::Mp3;
  info.sample_rate = static_cast<std::uint32_t>(rate);
  info.channels = static_cast<std::uint32_t>(channels);
  info.format = SampleFormat::F32;
  // A length of 0 or less leaves info.frames at its default.
  if (const off_t length = mpg123_length(h); length > 0) info.frames = static_cast<std::uint64_t>(length);
  return std::unique_ptr<AudioDecoder>(new Mp3Decoder(std::move(source), std::move(handle), info));
}

// ---------------------------------------------------------------------------
// Conversion

template <class T, class F>
void append_frames(const AudioBlock& block, std::vector<float>& left, std::vector<float>& right,
                   F convert) {
  const auto* data = static_cast<const T*>(block.data);
  const std::size_t ch = block.channels;
  // Input is interleaved: frame f of channel c sits at data[f * ch + c]. Channel 0 goes to left,
  // channel 1 to right, and any further channels are dropped.
  if (block.frames == 0 || ch == 0) return;
  // Appends after what the vectors already hold, so successive blocks accumulate.
  const std::size_t base = left.size();
  left.resize(base + block.frames);
  for (std::size_t f = 0; f < block.frames; ++f) left[base + f] = convert(data[f * ch]);
  // Mono leaves right untouched, so it stays empty if it started empty.
  if (ch < 2) return;
  const std::size_t rbase = right.size();
  right.resize(rbase + block.frames);
  for (std::size_t f = 0; f < block.frames; ++f) right[rbase + f] = convert(data[f * ch + 1]);
}

}  // namespace

std::unique_ptr<ByteStream> memory_stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  return std::make_unique<MemoryStream>(std::move(bytes));
}

std::unique_ptr<ByteStream> memory_stream(std::vector<std::uint8_t> bytes) {
  return memory_stream(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

std::unique_ptr<ByteStream> buffered_stream(std::unique_ptr<ByteStream> inner, std::size_t buffer_size) {
  // A buffer_size of 0 becomes a one-byte buffer in the constructor.
  return std::make_unique<BufferedStream>(std::move(inner), buffer_size);
}

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return "u8";
    case SampleFormat::S8: return "s8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::S16: return "s16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::S24: return "s24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::S32: return "s32";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  // Reached only for values outside the named enumerators.
  return "?";
}

std::string_view container_name(Container container) {
  switch (container) {
    case Container::Wav: return "wav";
    case Container::Aiff: return "aiff";
    case Container::Flac: return "flac";
    case Container::Ogg: return "ogg";
    case Container::Mp3: return "mp3";
  }
  return "?";
}

Result<void> audio_buffer_to_f32(const AudioBlock& block, std::vector<float>& left,
                                 std::vector<float>& right) {
  switch (block.format) {
    case SampleFormat::S16:
      // -32768 maps to exactly -1.0, and 32767 to just under 1.0.
      append_frames<std::int16_t>(block, left, right,
                                  [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
      return ok();
    case SampleFormat::S24:
      // S24 values sit unshifted in an int32 within ±2^23, so scaling by 2^-23 brings them to ±1.
      append_frames<std::int32_t>(block, left, right,
                                  [](std::int32_t v) { return static_cast<float>(v) * 0x1p-23f; });
      return ok();
    // -2^31 maps to exactly -1.0.
    case SampleFormat::S32:
      // Scaling by a power of two after the rounding to float is exact.
      append_frames<std::int32_t>(block, left, right,
                                  [](std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; });
      return ok();
    case SampleFormat::F32:
      // Infinities and NaN become 0.
      append_frames<float>(block, left, right, [](float v) { return std::isfinite(v) ? v : 0.0f; });
      return ok();
    default:
      return Error("Unsupported audio buffer format");
  }
}

std::optional<Container> sniff_container(const std::uint8_t* b, std::size_t n) {
  auto is = [&](std::size_t at, const char* magic) {
    const std::size_t len = std::strlen(magic);
    // A signature counts only when all of its bytes lie within the n available.
    return n >= at + len && std::memcmp(b + at, magic, len) == 0;
  };
  if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
    return Container::Wav;
  if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return Container::Aiff;
  if (is(0, "fLaC")) return Container::Flac;
  if (is(0, "OggS")) return Container::Ogg;
  // An ID3 tag counts as MP3 only with its full 10-byte header present; open_decoder may still
  // change it to FLAC.
  if (is(0, "ID3") && n >= 10) return Container::Mp3;
  if (n >= 4 && is_mpeg_audio_header(b)) return Container::Mp3;
  return std::nullopt;
}

Result<std::unique_ptr<AudioDecoder>> open_decoder(std::unique_ptr<ByteStream> source,
                                                   std::string_view extension_hint) {
  std::array<std::uint8_t, 12> head{};
  // Twelve bytes cover the longest check, the 4-byte form type at offset 8.
  const std::size_t n = peek_at(*source, 0, head.data(), head.size());
  auto sniffed = sniff_container(head.data(), n);
  if (sniffed == Container::Mp3 && n >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
    // An ID3v2 tag may also stand in front of a FLAC stream.
    std::array<std::uint8_t, 4> after{};
    // Looks at the bytes right after the whole tag, footer included: for a 257-byte body that is
    // offset 267.
    if (peek_at(*source, id3v2_size(head.data()), after.data(), after.size()) == 4 &&
        std::memcmp(after.data(), "fLaC", 4) == 0)
      sniffed = Container::Flac;
  }
  // MP3 files may carry junk before their first frame; the extension vouches for them.
  if (!sniffed && unicode::equals_ignore_ascii_case(extension_hint, "mp3")) sniffed = Container::Mp3;
  if (!sniffed)
    return Error("Failed to probe audio format", Error("unrecognised container (no known signature)"));
  // Only MP3 goes to libmpg123. Every other sniffed container goes to libsndfile, which identifies
  // the container again itself.
  if (*sniffed == Container::Mp3) return open_mp3(std::move(source));
  return open_sndfile(std::move(source), *sniffed);
}

}  // namespace quiravo::file_access::audio_decode
