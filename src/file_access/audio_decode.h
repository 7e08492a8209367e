// The one audio decoder layer of the application: WAV (PCM, float, ADPCM,
// A-law, µ-law), AIFF, FLAC and Ogg (Vorbis, Opus) through libsndfile, MP3
// through libmpg123. Every subsystem that decodes audio files goes through
// `open_decoder`; it reads from any seekable `ByteStream`, so pack members decode
// like loose files.
//
// The container is sniffed from the first bytes; the file's extension is only a
// hint (it lets an MP3 with junk before its first frame through). MP3 files are
// decoded with gapless trimming off: the encoder and decoder delay (1105 frames for
// a LAME file) stays at the front, which is what sidecar positions measured on
// MP3 files assume.
//
// Threads: any; each decoder belongs to the thread that uses it.
#pragma once

#include "file_access/byte_stream.h"
#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::file_access::audio_decode {

using vfs::ByteStream;

// Bytes held in memory (shared, so several streams may read one buffer).
std::unique_ptr<ByteStream> memory_stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
std::unique_ptr<ByteStream> memory_stream(std::vector<std::uint8_t> bytes);

// Reads through a buffer of `buffer_size` bytes in front of `inner`, so decoders
// that ask for a few bytes at a time do not pay a system call each.
constexpr std::size_t kReadBufferSize = 65536;
std::unique_ptr<ByteStream> buffered_stream(std::unique_ptr<ByteStream> inner,
                                            std::size_t buffer_size = kReadBufferSize);

// The sample format of one decoded block, as the codec produced it.
enum class SampleFormat { U8, S8, U16, S16, U24, S24, U32, S32, F32, F64 };

std::string_view sample_format_name(SampleFormat format);

// One decoded block: `frames` interleaved frames of `channels` samples. The data
// pointer's element type follows the format: uint8_t/int8_t for the 8-bit
// formats, uint16_t/int16_t, int32_t/uint32_t for 24 bits (the value in the low 24
// bits, sign-extended for S24) and 32 bits, float, double.
struct AudioBlock {
  SampleFormat format = SampleFormat::F32;
  std::uint32_t channels = 0;
  std::size_t frames = 0;
  const void* data = nullptr;
};

// Appends a block's frames to the two channel lists, as 32-bit floats at a full
// scale of ±1.0:
//   signed 16-bit   value / 32768
//   signed 24-bit   value * 2^-23
//   signed 32-bit   value * 2^-31
//   32-bit float    unchanged; NaN and ±infinity become 0.0
//   any other       error "Unsupported audio buffer format", nothing appended
// The first channel goes to `left`, the second (when the block has one) to
// `right`; further channels are ignored.
Result<void> audio_buffer_to_f32(const AudioBlock& block, std::vector<float>& left,
                                 std::vector<float>& right);

enum class Container { Wav, Aiff, Flac, Ogg, Mp3 };

std::string_view container_name(Container container);

struct StreamInfo {
  Container container = Container::Wav;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  // The stream's length in frames when the container states it (for MP3 the
  // decoder's figure, estimated from the file size when no header gives it).
  std::optional<std::uint64_t> frames;
};

// What one call of `AudioDecoder::next` produced.
enum class DecodeStep {
  Block,  // `block` holds a decoded block, valid until the next call
  Skip,   // a packet failed to decode; `error` says why; decoding may go on
  End,    // end of stream, or a read failure: the frames so far stand
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  virtual const StreamInfo& info() const = 0;
  virtual DecodeStep next(AudioBlock& block, std::string& error) = 0;
};

// Probes the stream and builds a decoder for its first audio track. Errors:
//   "Failed to probe audio format"  the bytes are no container we read (cause attached)
//   "No valid audio track found"    the container holds no audio we know
//   "Failed to create decoder"      the codec inside is not supported (cause attached)
//   "Missing sample rate"           the stream declares no rate
Result<std::unique_ptr<AudioDecoder>> open_decoder(std::unique_ptr<ByteStream> source,
                                                   std::string_view extension_hint);

// The container that the first bytes announce, if any. MP3 is recognised by an
// ID3v2 tag (not followed by FLAC) or a plausible MPEG audio frame header.
std::optional<Container> sniff_container(const std::uint8_t* bytes, std::size_t size);

}  // namespace quiravo::file_access::audio_decode
