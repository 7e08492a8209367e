// The instrument-switching case of pulse_hold_bench: the whole core on the
// shipped library, a chord held while the instrument is switched each second.
#pragma once

namespace quiravo::bench {

// Whether the arguments ask for this case ("--switch-instruments").
bool wants_switch_instruments(int argc, char** argv);

// Runs the case; the process's exit status (0: goal met).
int run_switch_instruments(int argc, char** argv);

}  // namespace quiravo::bench
