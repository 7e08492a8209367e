// The limits of the effects library in one place: buffer sizes that are fixed
// when a unit is built or re-timed, the largest block a unit processes in one
// piece, and the shared numeric limits of the filter designs and gain stages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quiravo::fx {

// The rate every unit is built for until the host re-times it.
inline constexpr float kDefaultSampleRate = 48000.0f;

// Units that need a work copy of the block size it for this many frames when they
// are built; a longer block is processed in pieces of this size, which gives the
// same result because every unit that keeps a work copy runs frame by frame.
inline constexpr std::size_t kMaxBlockFrames = 4096;

// Parameter ramps: 15 ms at the unit's rate, at least one frame.
inline constexpr float kRampSeconds = 0.015f;

// Filter design limits: frequency from 1 Hz to 0.45 x rate, Q, shelf/peak gain.
inline constexpr double kMaxFreqFraction = 0.45;
inline constexpr double kMinDesignFreq = 1.0;
inline constexpr double kMinQ = 0.1;
inline constexpr double kMaxQ = 20.0;
inline constexpr double kMaxDesignGainDb = 24.0;

// The circle constants the units' formulas are written with.
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kHalfPi = 1.5707963267948966;

// DC blocker: rests after this much all-zero input.
inline constexpr double kDcIdleSeconds = 0.3;
inline constexpr double kMasterDcCutoffHz = 15.0;

// Loudness: short-term window, and the floor that stands for "no signal".
inline constexpr double kShortTermSeconds = 3.0;
inline constexpr float kSilenceLufs = -120.0f;
inline constexpr double kLufsOffset = 0.691;

// Loudness matching: settling skip, measuring window, absolute gate, result clamp.
inline constexpr float kMatchSkipMs = 30.0f;
inline constexpr float kMatchWindowMs = 400.0f;
inline constexpr float kMatchGateLufs = -70.0f;
inline constexpr float kMatchMaxDb = 24.0f;

// Stage wrapper: the output-gain cap of an ordinary stage (+24 dB), the near-unity
// band in which a gain multiply is skipped, peak-meter decay and level hold.
inline constexpr float kStageOutGainCap = 15.848933f;
inline constexpr float kUnityBand = 1e-4f;
inline constexpr float kPeakMeterDecayMs = 350.0f;
inline constexpr float kPeakHoldSeconds = 2.0f;
inline constexpr std::size_t kStageCount = 12;

// Tape delay: circular tape per channel (only the first kTapeLength used), the
// largest step interval at high rates.
inline constexpr std::size_t kTapeLength = 88200;
inline constexpr std::size_t kTapeStorage = 88211;
inline constexpr std::uint64_t kMaxTapeCycle = 4;

// Chorus: eighteen lines of fixed storage, ring lengths between the two limits.
inline constexpr std::size_t kChorusLines = 18;
inline constexpr std::size_t kChorusLineStorage = 32770;
inline constexpr std::int32_t kChorusStartLen = 8192;
inline constexpr std::int32_t kChorusMinLen = 256;
inline constexpr double kChorusLenSpan = 32510.0;

// Reverb slot: interleaved predelay ring (150 ms at 192 kHz plus one frame),
// largest predelay, algorithmic network line table and input-echo length.
inline constexpr std::size_t kPredelayRingValues = 57602;
inline constexpr float kMaxPredelayMs = 150.0f;
inline constexpr std::size_t kDefaultPredelayFrames = 960;  // 20 ms at 48000 Hz
inline constexpr std::size_t kReverbBankLines = 25;
inline constexpr std::array<std::size_t, kReverbBankLines> kReverbLineTable = {
    371, 416, 557, 28,  316, 176, 432, 606, 313, 157, 567, 54, 40,
    467, 573, 31,  542, 147, 643, 59,  11,  518, 466, 465, 464};
inline constexpr std::size_t kReverbEchoTicks = 14000;
inline constexpr std::size_t kReverbEchoStorage = 14005;
inline constexpr float kReverbWetGain = 0.17782794f;  // -15 dB

}  // namespace quiravo::fx
