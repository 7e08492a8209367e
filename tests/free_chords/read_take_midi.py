"""Prints what an independent reader (mido) finds in a MIDI file: one line per
message with its absolute time in milliseconds, then the file's length."""
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print(f"type {midi.type} tracks {len(midi.tracks)} ticks {midi.ticks_per_beat}")
at = 0.0
for message in midi:  # times are seconds since the previous message
    at += message.time
    ms = round(at * 1000, 3)
    if message.type in ("note_on", "note_off"):
        print(f"{ms:g} {message.type} {message.channel} {message.note} {message.velocity}")
    elif message.type == "set_tempo":
        print(f"{ms:g} tempo {message.tempo}")
    elif message.type == "time_signature":
        print(f"{ms:g} metre {message.numerator}/{message.denominator}")
    elif message.type == "key_signature":
        print(f"{ms:g} key {message.key}")
    elif message.type == "program_change":
        print(f"{ms:g} program {message.channel} {message.program}")
    else:
        print(f"{ms:g} {message.type}")
print(f"length {midi.length:g}")
