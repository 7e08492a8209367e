// The LED programs uploaded to BLOCKS devices (LUMI keys, Lightpad).
//
// Both are empty on purpose. A program is device code: we ship only programs
// that someone has written for the device and checked on one, and none has been
// yet. With an empty program the start, keep-alive, LED and event packets still
// go out; a device running a program of its own may or may not draw them.
// When a checked program exists, put its bytes (7-bit values) here; the framing
// into numbered packets is done by `programPackets`.

export const LUMI_PROGRAM: readonly number[] = [];
export const LIGHTPAD_PROGRAM: readonly number[] = [];
