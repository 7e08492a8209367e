/*
 * Turns one stem's frame messages into a 24-bit stereo PCM WAV file, and patches such a file's
 * size fields afterwards. stem_wav_writer owns a StemFile, which gathers bytes in an 8 KiB buffer
 * and writes them with pwrite at an offset it tracks itself, so the file position is never used.
 * The 44-byte header goes out first with both size fields 0, and finish patches them through
 * write_wav_sizes once the frame count is known. repair_wav_header uses the same patch on a file
 * whose writer never reached finish.
 */
#include "recording/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/os_error.h"

namespace quiravo::recording {

namespace {

constexpr std::size_t kBufferBytes = 8192;
// The senders wake the writer after every block and when the last of them
// goes; the stop flag has no wake-up of its own, so a writer with nothing to
// write looks at it this often.
constexpr auto kIdleWait = std::chrono::milliseconds(50);

// Little-endian, as every RIFF field is stored; put_u32 below does the same for four bytes.
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Error os_error(int err) { return Error(os_error_text(err)); }

// Loops on short writes and on EINTR, moving the pointer and the offset together so a partial
// pwrite resumes where it stopped.
Result<void> write_all_at(int fd, const std::uint8_t* bytes, std::size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, bytes, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
  return ok();
}

// The open file of one stem with its write buffer and statistics. Nothing is
// allocated per frame.
class StemFile {
 public:
  // A cap above kWavFrameCap is lowered to it, so the frame count can never overflow the RIFF size
  // field.
  StemFile(int fd, std::uint32_t cap) : fd_(fd), cap_(std::min(cap, kWavFrameCap)) {}
  StemFile(const StemFile&) = delete;
  StemFile& operator=(const StemFile&) = delete;
  ~StemFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write_header(std::uint32_t rate) {
    const auto header = wav_header(rate);
    return append(header.data(), header.size());
  }

  Result<void> write_frame(float left, float right) {
    // Frames past the cap are dropped without error; only limit_reached records it.
    if (stats_.frames >= cap_) {
      stats_.limit_reached = true;
      return ok();
    }
    const float l = std::fabs(left);
    const float r = std::fabs(right);
    // NaN compares false, so it leaves the peak and the audible mark alone.
    stats_.peak = std::max({stats_.peak, l == l ? l : 0.0f, r == r ? r : 0.0f});
    if (l > kAudibleLevel || r > kAudibleLevel) {
      stats_.audible = true;
      // The index of this frame, counted from 0, because frames is bumped only below.
      stats_.last_audible_frame = stats_.frames;
    }
    std::uint8_t frame[kWavFrameBytes];
    store24(frame, sample_to_pcm24(left));
    store24(frame + 3, sample_to_pcm24(right));
    stats_.frames += 1;
    return append(frame, sizeof frame);
  }

  Result<void> write_silence(std::uint64_t count) {
    // Silence is clipped to the room left under the cap and written in chunks of up to 256 zero
    // frames, e.g. 600 frames go as 256, 256 and 88.
    const std::uint64_t room = cap_ - std::min(stats_.frames, cap_);
    if (count > room) stats_.limit_reached = true;
    std::uint64_t left = std::min(count, room);
    static constexpr std::uint8_t zeros[kWavFrameBytes * 256] = {};
    while (left > 0) {
      const std::uint64_t n = std::min<std::uint64_t>(left, 256);
      stats_.frames += static_cast<std::uint32_t>(n);
      if (auto r = append(zeros, n * kWavFrameBytes); !r.ok()) return r;
      left -= n;
    }
    return ok();
  }

  // Flushes the buffer, writes the size fields, puts the take on the disk (the
  // commit reports it saved next) and closes the file.
  Result<void> finish() {
    if (auto r = flush(); !r.ok()) return r;
    if (auto r = write_wav_sizes(fd_, stats_.frames); !r.ok()) return r;
    if (::fdatasync(fd_) != 0) return os_error(errno);
    // fd_ is cleared before close so the destructor cannot close the descriptor a second time,
    // even when close fails.
    const int fd = std::exchange(fd_, -1);
    // An EINTR from close counts as success here.
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return ok();
  }

  const StemStats& stats() const { return stats_; }

 private:
  static void store24(std::uint8_t* at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    at[0] = static_cast<std::uint8_t>(u);
    at[1] = static_cast<std::uint8_t>(u >> 8);
    at[2] = static_cast<std::uint8_t>(u >> 16);
  }

  Result<void> append(const std::uint8_t* bytes, std::size_t count) {
    // The strict less-than keeps the buffer from ever being left exactly full, so the fast path
    // always has room for at least one more byte.
    if (used_ + count < kBufferBytes) {  // the common case: one frame into a buffer with room
      std::memcpy(buffer_.data() + used_, bytes, count);
      used_ += count;
      return ok();
    }
    while (count > 0) {
      // A 6-byte frame can straddle a flush because 8192 is not a multiple of 6; writes by offset
      // make that harmless.
      const std::size_t n = std::min(count, kBufferBytes - used_);
      std::memcpy(buffer_.data() + used_, bytes, n);
      used_ += n;
      bytes += n;
      count -= n;
      if (used_ == kBufferBytes) {
        if (auto r = flush(); !r.ok()) return r;
      }
    }
    return ok();
  }

  Result<void> flush() {
    if (used_ == 0) return ok();
    if (auto r = write_all_at(fd_, buffer_.data(), used_, offset_); !r.ok()) return r;
    offset_ += static_cast<off_t>(used_);
    used_ = 0;
    return ok();
  }

  int fd_;
  std::uint32_t cap_;
  std::array<std::uint8_t, kBufferBytes> buffer_{};
  std::size_t used_ = 0;
  off_t offset_ = 0;
  StemStats stats_;
};

Result<void> write_message(StemFile& file, const voice_manager::StemFrameMessage& message) {
  if (message.kind == voice_manager::StemFrameMessage::Kind::Dropped) return file.write_silence(message.dropped);
  return file.write_frame(message.left, message.right);
}

}  // namespace

// Fields at 4 (RIFF size) and 40 (data size) stay 0 here and are filled by write_wav_sizes.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t rate) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 2);
  put_u32(h.data() + 24, rate);
  // Byte rate = rate × 6 bytes per frame (2 channels × 3 bytes); block align is 6 and bits per
  // sample 24.
  put_u32(h.data() + 28, rate * 6);
  put_u16(h.data() + 32, 6);
  put_u16(h.data() + 34, 24);
  std::memcpy(h.data() + 36, "data", 4);
  return h;
}

std::int32_t sample_to_pcm24(float sample) noexcept {
  if (sample != sample) return 0;
  // Example: 0.5 scales to 4194303.5 and rounds to 4194304; -0.5 gives -4194304; 2.0 clamps to
  // 8388607.
  const double scaled = std::clamp(static_cast<double>(sample), -1.0, 1.0) * 8388607.0;
  // Half away from zero without a library call: the writer does this twice a
  // frame, and a double holds every sum here exactly.
  return scaled >= 0.0 ? static_cast<std::int32_t>(scaled + 0.5) : -static_cast<std::int32_t>(0.5 - scaled);
}

Result<void> write_wav_sizes(int fd, std::uint32_t frames) {
  // Example: 48000 frames give 288000 data bytes, so 288036 goes at offset 4 and 288000 at offset
  // 40.
  const std::uint32_t data = frames * static_cast<std::uint32_t>(kWavFrameBytes);
  std::uint8_t field[4];
  put_u32(field, data + 36);
  if (auto r = write_all_at(fd, field, 4, 4); !r.ok()) return r;
  put_u32(field, data);
  return write_all_at(fd, field, 4, 40);
}

Result<void> truncate_file(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return ok();
}

Result<StemStats> stem_wav_writer(StemWriterInputs inputs) {
  voice_manager::StemReceiver receiver(inputs.channel);
  const int fd = ::open(inputs.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  StemFile file(fd, inputs.frame_cap);
  // On any error return from here on, the destructor closes the file with its size fields still 0,
  // which is the state repair_wav_header handles.
  if (auto r = file.write_header(inputs.rate); !r.ok()) return std::move(r).error();

  // Read once, to bound the final drain after a stop.
  const std::size_t capacity = inputs.channel->ring.capacity();
  bool stopping = false;
  for (;;) {
    if (auto message = receiver.try_receive()) {
      if (auto r = write_message(file, *message); !r.ok()) return std::move(r).error();
      // The flag is looked at after every message: a producer that never
      // pauses must not keep the writer (and whoever joins it) going.
      if (inputs.stop->load(std::memory_order_acquire)) {
        stopping = true;
        break;
      }
      continue;
    }
    // A stop seen while the queue is empty ends at once; there is nothing to drain.
    if (receiver.finished() || inputs.stop->load(std::memory_order_acquire)) break;
    receiver.wait_for_senders(kIdleWait);
  }
  // The drain takes at most one ring's worth of messages, so senders that keep producing cannot
  // hold the writer open.
  if (stopping) {
    for (std::size_t i = 0; i < capacity; ++i) {
      const auto message = receiver.try_receive();
      if (!message) break;
      if (auto r = write_message(file, *message); !r.ok()) return std::move(r).error();
    }
  }
  // Frames counted as dropped but not yet sent as a Dropped message still become silence here.
  const std::uint32_t pending = inputs.channel->pending_dropped.load(std::memory_order_acquire);
  if (auto r = file.write_silence(pending); !r.ok()) return std::move(r).error();
  if (auto r = file.finish(); !r.ok()) return std::move(r).error();
  return file.stats();
}

Result<std::uint32_t> repair_wav_header(const std::filesystem::path& path, std::uint32_t frame_cap) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= 43) return Error("no WAV header to repair");
  // Example: a 55-byte file has (55 - 44) / 6 = 1 whole frame, so it is cut to 50 bytes.
  const std::uint64_t whole = size < kWavHeaderBytes ? 0 : (size - kWavHeaderBytes) / kWavFrameBytes;
  const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, std::min(frame_cap, kWavFrameCap)));
  // Truncating also drops any frames beyond the cap, so the file length matches the sizes written
  // next.
  if (auto r = truncate_file(fd, kWavHeaderBytes + std::uint64_t{frames} * kWavFrameBytes); !r.ok()) {
    return std::move(r).error();
  }
  if (auto r = write_wav_sizes(fd, frames); !r.ok()) return std::move(r).error();
  return frames;
}

}  // namespace quiravo::recording
