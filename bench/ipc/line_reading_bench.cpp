// Reading call lines from a descriptor, as the headless driver reads its
// standard input: LineReader's blocks against a line reader over a stream
// that asks the C library for each character (what std::getline on std::cin
// does while cin is synchronised with stdio), over the same file in one run.
// "block_speedup" is how many times faster the blocks are (median of the
// rounds); the two rates are the bytes read per second each way.
#include <benchmark/benchmark.h>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "common/call_limits.h"
#include "common/line_reader.h"

namespace {

namespace fs = std::filesystem;

// 20,000 calls of about 1 kB and one of 1 MiB (a large error-log batch).
struct Script {
  fs::path path;
  std::size_t bytes = 0;
  Script() {
    path = fs::temp_directory_path() / ("quiravo-line-bench-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream out(path, std::ios::binary);
    const std::string call = R"({"cmd": "frontend_log", "args": {"msg": ")" + std::string(960, 'm') + "\"}}\n";
    for (int i = 0; i < 20000; ++i) out << call;
    out << R"({"cmd": "frontend_error_log", "args": {"lines": [")" << std::string(1 << 20, 'l') << "\"]}}\n";
    out.flush();
    bytes = static_cast<std::size_t>(fs::file_size(path));
  }
  ~Script() { fs::remove(path); }
};

const Script& script() {
  static const Script s;
  return s;
}

std::size_t read_in_blocks(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  quiravo::LineReader reader(quiravo::LineReader::from_descriptor(fd), quiravo::call_limits::kMaxCallBytes);
  std::size_t bytes = 0;
  while (auto line = reader.next()) bytes += line->text.size() + 1;
  ::close(fd);
  return bytes;
}

std::size_t read_by_character(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  __gnu_cxx::stdio_sync_filebuf<char> buffer(file);
  std::istream in(&buffer);
  std::size_t bytes = 0;
  for (std::string line; std::getline(in, line);) bytes += line.size() + 1;
  std::fclose(file);
  return bytes;
}

void BM_ReadInBlocks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_in_blocks(script().path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script().bytes));
}
BENCHMARK(BM_ReadInBlocks)->Unit(benchmark::kMillisecond);

void BM_ReadByCharacter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_by_character(script().path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script().bytes));
}
BENCHMARK(BM_ReadByCharacter)->Unit(benchmark::kMillisecond);

// Both ways in turn in every round, so a busy machine slows both alike.
void BM_BlocksAgainstCharacters(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> speedup;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(read_by_character(script().path));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(read_in_blocks(script().path));
    const auto t2 = Clock::now();
    speedup.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(speedup.begin(), speedup.end());
  state.counters["block_speedup"] = speedup[speedup.size() / 2];
}
BENCHMARK(BM_BlocksAgainstCharacters)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
