#!/usr/bin/env python3
"""Checks a saved take folder: the notes its MIDI file holds, and whether its WAV
sounds those pitches.

    take_check.py [--audio-only] FOLDER PITCH_CLASS...

Passes when the folder holds one ".mid" and at least one ".wav", the MIDI
file's note-ons are exactly the given pitch classes (0 = C ... 11 = B), every
note it holds rings in the WAV well above the level of the other semitones,
and the WAV's strongest pitch classes are the given ones. With --audio-only
(a pass closed at exit and recovered, which has no MIDI file) only the WAV's
strongest pitch classes are checked. Prints what it found; each failed check is
a line beginning "FAIL:".
"""

import math
import pathlib
import struct
import sys
import wave

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def vlq(data, at):
    value = 0
    while True:
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, at


def midi_notes(path):
    """The note numbers of every note-on with a velocity, over all tracks."""
    data = path.read_bytes()
    if data[:4] != b"MThd":
        raise ValueError("not a standard MIDI file")
    at = 8 + struct.unpack(">I", data[4:8])[0]
    notes = []
    while at + 8 <= len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        at += 8
        end = at + length
        if kind == b"MTrk":
            status = 0
            while at < end:
                _, at = vlq(data, at)
                if data[at] & 0x80:
                    status = data[at]
                    at += 1
                if status == 0xFF:
                    at += 1
                    length, at = vlq(data, at)
                    at += length
                elif status in (0xF0, 0xF7):
                    length, at = vlq(data, at)
                    at += length
                else:
                    size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                    if status & 0xF0 == 0x90 and data[at + 1] > 0:
                        notes.append(data[at])
                    at += size
        at = end
    return notes


def wav_mono(path):
    """The samples as floats (channels averaged) and the rate."""
    with wave.open(str(path), "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(w.getnframes())
    if width == 3:
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) / 8388608 for i in range(0, len(raw), 3)]
    elif width == 2:
        values = [v / 32768 for v in struct.unpack(f"<{len(raw) // 2}h", raw)]
    else:
        raise ValueError(f"{width}-byte samples")
    mono = [sum(values[i:i + channels]) / channels for i in range(0, len(values), channels)]
    return mono, rate


def loudest_window(samples, size):
    """The stretch of `size` samples with the most energy, in steps of a tenth."""
    step = max(1, size // 10)
    best, best_at = -1.0, 0
    for start in range(0, max(1, len(samples) - size), step):
        energy = sum(s * s for s in samples[start:start + size])
        if energy > best:
            best, best_at = energy, start
    return samples[best_at:best_at + size]


def power_at(samples, rate, freq):
    """Goertzel power of one frequency over a Hann-windowed stretch."""
    n = len(samples)
    coeff = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for i, x in enumerate(samples):
        w = 0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))
        s1, s2 = x * w + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def main():
    args = sys.argv[1:]
    audio_only = bool(args) and args[0] == "--audio-only"
    if audio_only:
        args = args[1:]
    folder = pathlib.Path(args[0])
    wanted = sorted({int(p) % 12 for p in args[1:]})
    failures = []
    mids = sorted(folder.glob("*.mid"))
    wavs = sorted(folder.glob("*.wav"))
    print(f"take folder {folder.name}: {[p.name for p in wavs + mids]}")
    if not wavs:
        failures.append("no WAV file")
    notes = []
    if not audio_only:
        if len(mids) != 1:
            failures.append(f"{len(mids)} MIDI files, not one")
        notes = sorted(set(midi_notes(mids[0]))) if len(mids) == 1 else []
        classes = sorted({n % 12 for n in notes})
        print("midi notes:", notes, "pitch classes:", [NAMES[c] for c in classes])
        if classes != wanted:
            failures.append(f"the MIDI file's pitch classes {[NAMES[c] for c in classes]} are not {[NAMES[c] for c in wanted]}")
    if wavs:
        samples, rate = wav_mono(wavs[0])
        # a quarter of a second is enough to tell semitones apart down to 40 Hz
        stretch = loudest_window(samples, rate // 4)
        peak = max((abs(s) for s in stretch), default=0.0)
        print(f"wav {wavs[0].name}: {len(samples) / rate:.2f} s at {rate} Hz, peak {peak:.3f}")
        if peak < 1e-3:
            failures.append("the WAV is silent")
        else:
            candidates = range(36, 97)
            power = {m: power_at(stretch, rate, 440 * 2 ** ((m - 69) / 12)) for m in candidates}
            floor = sorted(power.values())[len(power) // 2]
            for note in notes:
                ratio = power.get(note, 0.0) / floor if floor > 0 else math.inf
                print(f"  note {note}: {ratio:.0f} x the median semitone")
                if ratio < 10:
                    failures.append(f"note {note} does not ring in the WAV ({ratio:.1f} x the median)")
            chroma = [sum(p for m, p in power.items() if m % 12 == c) for c in range(12)]
            strongest = sorted(range(12), key=lambda c: -chroma[c])[: len(wanted)]
            print("wav's strongest pitch classes:", [NAMES[c] for c in strongest])
            if sorted(strongest) != wanted:
                failures.append(f"the WAV's strongest pitch classes are {[NAMES[c] for c in strongest]}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
