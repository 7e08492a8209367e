#!/usr/bin/env python3
"""One run of the key-to-sound measurement, on the display and session bus
key_to_sound.sh gives it (x_session.sh) and the PulseAudio server it names
(PULSE_SERVER, one null sink SINK).

  key_to_sound.py QUIRAVO WORK FRAMES PRESSES SINK

Writes the buffer-size preference (FRAMES) to the settings file the program
reads at start, starts the program with the home folder the caller made,
records the sink's monitor with parec (raw float, 5 ms latency) while sending
PRESSES presses of the key 3 through XTEST (down, held 300 ms, up, then
KEY_TO_SOUND_REST seconds of rest, 3.5 by default: the note rings on for
about 3 s after its key is up), then prints each press's key-to-sound time
and a summary line:
  RESULT frames=N presses=K median_ms=M p90_ms=P sink_ms=S
K counts the presses whose onset was found with silence before them.

Timing: every read of parec's pipe is stamped with CLOCK_MONOTONIC. A sample
cannot be read before it was recorded, so within each 2 s the least delayed
read (smallest read time - frames so far / rate) bounds the recording's
timeline; a line fitted through these bounds places every sample on the
monotonic clock, following the sink's clock where it runs apart from that one
(about -300 ppm here: a constant offset leaves tens of ms of error by the end
of a run). The timeline is late by the least delayed read's own delay (well
under a 5 ms fragment), which would lengthen the figures a little. The key's
time is taken right after XSync returns, so the X server has the event. The
onset is the first sample at or above -60 dBFS after the key's time (the
sink is exactly silent before; the attack passes -60 dBFS within a ms of its
first sample). The monitor receives sound when the null sink renders it,
ahead of the moment it would play by the sink's latency (printed as sink_ms;
add it for the moment a listener would hear it). After each press, pactl
reports the program's stream buffer, printed beside it.
KEY_TO_SOUND_RECORD_MS sets the recorder's latency (5 ms by default).
KEY_TO_SOUND_RAW=FILE keeps the recording (FILE, raw stereo float at 48 kHz),
FILE.reads (each read's time and frames so far) and FILE.times (the
timeline's offset and drift, then each key's time).
"""
import ctypes
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
from array import array

RATE = 48000
CHANNELS = 2
THRESHOLD = 10 ** (-60 / 20)
# a note sounds about 3 s after its key is let go, and an onset is only
# clear out of silence
# the recorder's latency; another one checks the alignment: the figures
# should not move with it
RECORD_MS = int(os.environ.get("KEY_TO_SOUND_RECORD_MS", "5"))
REST = float(os.environ.get("KEY_TO_SOUND_REST", "3.5"))


def wait_for(path, text, seconds, proc):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        except FileNotFoundError:
            pass
        if proc.poll() is not None:
            sys.exit(f"the program ended (status {proc.returncode}) before: {text}")
        time.sleep(0.1)
    sys.exit(f"timed out after {seconds} s waiting for: {text}")


class Keys:
    """XTEST key events on the display, as xdotool sends them, stamped once
    the server has them."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open the X display")

    def send(self, key, down):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(key.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
        self.x11.XSync(self.display, 0)
        return time.monotonic()


class Recorder:
    def __init__(self, sink):
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--raw", "--format=float32le", f"--channels={CHANNELS}",
             f"--rate={RATE}", f"--latency-msec={RECORD_MS}"], stdout=subprocess.PIPE)
        self.data = bytearray()
        self.reads = []  # (monotonic time, frames read so far)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            self.reads.append((now, len(self.data) // (4 * CHANNELS)))

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.thread.join()
        samples = array("f")
        whole = len(self.data) // (4 * CHANNELS) * 4 * CHANNELS
        samples.frombytes(bytes(self.data[:whole]))
        if os.environ.get("KEY_TO_SOUND_RAW"):
            with open(os.environ["KEY_TO_SOUND_RAW"], "wb") as f:
                f.write(self.data[:whole])
            with open(os.environ["KEY_TO_SOUND_RAW"] + ".reads", "w") as f:
                f.writelines(f"{t} {n}\n" for t, n in self.reads)
        level = [max(abs(samples[i]), abs(samples[i + 1])) for i in range(0, len(samples), CHANNELS)]
        return level, timeline(self.reads)


def timeline(reads):
    """(offset, drift, spread): sample n was recorded at about
    n / RATE * (1 + drift) + offset on the monotonic clock. Within each 2 s
    the least delayed read bounds the timeline; a line fitted through those
    bounds follows the sink's clock where it runs apart from the monotonic
    one (by some hundred ppm here). spread: the bounds' largest distance from
    the line, in seconds."""
    start = reads[0][0]
    bounds = {}
    for t, n in reads:
        key = int((t - start) // 2)
        if key not in bounds or t - n / RATE < bounds[key][1]:
            bounds[key] = (n / RATE, t - n / RATE)
    points = list(bounds.values())
    if len(points) < 2:
        return points[0][1], 0.0, 0.0
    mx = sum(x for x, _ in points) / len(points)
    my = sum(y for _, y in points) / len(points)
    drift = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)
    offset = my - drift * mx
    return offset, drift, max(abs(y - offset - drift * x) for x, y in points)


def onset(level, line, at):
    """Seconds from `at` to the first sample at or above the threshold within
    1 s, or None; and whether the 50 ms before `at` was silent."""
    offset, drift, _ = line
    start = max(0, int(round((at - offset) / (1 + drift) * RATE)))
    quiet = all(v < THRESHOLD for v in level[max(0, start - RATE // 20):start])
    for i in range(start, min(len(level), start + RATE)):
        if level[i] >= THRESHOLD:
            return (offset + i / RATE * (1 + drift) - at), quiet
    return None, quiet


def sink_latency_ms(sink):
    text = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True).stdout
    block = text.split("Name: " + sink, 1)[-1]
    for line in block.splitlines():
        line = line.strip()
        if line.startswith("Latency:") and "configured" in line:
            return int(line.split("configured")[1].split()[0]) / 1000
    return float("nan")


def stream_buffer_ms():
    """The program's playback stream's buffer latency as the server reports it
    (the only sink input here), or None."""
    text = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("Buffer Latency:"):
            return int(line.split()[2]) / 1000
    return None


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(-(-p * len(ordered) // 100)) - 1))]


def main():
    quiravo, work, frames, presses, sink = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    data = os.path.join(os.environ["HOME"], "Music", "Quiravo", ".data-free")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "menu_settings.json"), "w") as f:
        json.dump({"modeSetup_audioBufferSize": frames}, f)
    log = os.path.join(work, f"quiravo-{frames}.log")
    with open(log, "w") as out:
        proc = subprocess.Popen([quiravo], stdout=out, stderr=subprocess.STDOUT)
    try:
        wait_for(log, "window shown via", 90, proc)
        wait_for(log, "fully loaded", 60, proc)
        wait_for(log, f"buffer size from settings: {frames} samples", 1, proc)
        time.sleep(3)
        win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "quiravo free"],
                             capture_output=True, text=True).stdout.split()
        if not win:
            sys.exit("no visible window named [quiravo free]")
        subprocess.run(["xdotool", "windowfocus", "--sync", win[0]], check=True)
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", win[0]], capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "mousemove", str(int(geometry["X"]) + 5),
                        str(int(geometry["Y"]) + int(geometry["HEIGHT"]) - 5)], check=True)
        keys = Keys()
        # a press before recording, so that nothing loads on the first measured one
        keys.send("3", True)
        time.sleep(0.3)
        keys.send("3", False)
        time.sleep(REST)
        recorder = Recorder(sink)
        time.sleep(1.0)
        sent = []
        buffered = []
        for _ in range(presses):
            sent.append(keys.send("3", True))
            time.sleep(0.3)
            keys.send("3", False)
            # asked well away from the presses: a new client wakes the server
            time.sleep(1.0)
            buffered.append(stream_buffer_ms())
            time.sleep(max(0.0, REST - 1.0))
        time.sleep(0.5)
        sink_ms = sink_latency_ms(sink)
        level, line = recorder.stop()
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if os.environ.get("KEY_TO_SOUND_RAW"):
        with open(os.environ["KEY_TO_SOUND_RAW"] + ".times", "w") as f:
            f.write(f"{line[0]} {line[1]} {' '.join(str(at) for at in sent)}\n")
    latencies = []
    for n, (at, queue) in enumerate(zip(sent, buffered), 1):
        seconds, quiet = onset(level, line, at)
        shown = "none within 1 s" if seconds is None else f"{seconds * 1000:.1f} ms"
        queued = "" if queue is None else f" (stream buffer after it {queue:.1f} ms)"
        print(f"frames {frames} press {n}: {shown}{queued}{'' if quiet else ' (not silent before: left out)'}")
        if seconds is not None and quiet:
            latencies.append(seconds * 1000)
    with open(log, errors="replace") as f:
        granted = [line.strip() for line in f if "PulseAudio stream on" in line and "granted" in line]
    if granted:
        print(granted[-1])
    print(f"recording clock: {line[1] * 1e6:+.0f} ppm against the monotonic one; "
          f"the least delayed reads lie within {line[2] * 1000:.1f} ms of the fitted line")
    if not latencies:
        sys.exit(f"frames {frames}: no onset found")
    print(f"RESULT frames={frames} presses={len(latencies)} median_ms={statistics.median(latencies):.1f} "
          f"p90_ms={percentile(latencies, 90):.1f} sink_ms={sink_ms:.1f}")


if __name__ == "__main__":
    main()
