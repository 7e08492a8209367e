// The dispatcher sits on the path of every played note: name lookup (which must
// not scan the list or allocate) and the argument reading of free_press.
#include "shell/app_boot.h"
#include "command_table.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FindCommand(benchmark::State& state) {
  const std::string names[] = {"free_press", "free_press_end", "midi_note_on", "fx_get_meters", "nope_nope"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quiravo::commands::find_command(names[i++ % std::size(names)]));
  }
}
BENCHMARK(BM_FindCommand);

void BM_DispatchFreePress(benchmark::State& state) {
  auto core = quiravo::shell::boot_core();
  const std::string payload =
      R"({"id": 7, "group": "chord", "source": {"kind": "chord", "token": [0, 1, 1, 0]}, "velocities": [90, 91, 92],)"
      R"( "chordChange": true, "mono": false, "synth": false, "minHold": [100, 200]})";
  for (auto _ : state) {
    quiravo::ipc::Invocation inv("free_press", payload, quiravo::ipc::ReplyRoute([](quiravo::ipc::Reply r) {
                                   benchmark::DoNotOptimize(r.text.size());
                                 }));
    quiravo::commands::dispatch_command(std::move(inv), core->context);
  }
}
BENCHMARK(BM_DispatchFreePress);

}  // namespace
