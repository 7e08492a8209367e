// Fuzz target for the amp-model files and builders. The first byte picks a mode:
//   '0'  the rest is a .nam file: read, build, run a few samples;
//   '1'  the rest is a .namb file: the same;
//   else the rest describes a small geometry (WaveNet or LSTM sizes, dilations
//        and a weight count near the exact one), so the builders' checks and
//        the runners' indexing are reached without a parseable file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "quiravo-fx/nam-inference/src/loader/namb.h"

using namespace quiravo::fx::nam_inference;

namespace {

void exercise(const NamModelData& data) {
  auto model = build_model(data);
  if (!model) return;
  std::vector<float> in(48), out(48);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
  (*model)->process(in, out);
  (*model)->prewarm(8);
  // An LSTM's reset runs 2048 samples: only for small models, to stay quick.
  if (data.weights.size() < 4000) (*model)->reset();
  (*model)->process(in, out);
}

class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t next() { return i_ < n_ ? d_[i_++] : 0; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

NamModelData geometry(Bytes& b) {
  NamModelData d;
  const std::uint8_t kind = b.next();
  if (kind & 1) {
    d.architecture = "LSTM";
    d.config.num_layers = b.next() % 5;
    d.config.hidden_size = b.next() % 20;
  } else {
    d.architecture = "WaveNet";
    for (int k = 0; k < 2; ++k) {
      NamLayerConfig l;
      l.channels = b.next() % 10;
      l.head_size = b.next() % 6;
      l.kernel_size = b.next() % 5;
      std::vector<std::uint64_t> dil(b.next() % 6);
      for (auto& v : dil) v = b.next() % 40;
      l.dilations = dil;
      if (b.next() & 1) l.head_bias = (b.next() & 1) != 0;
      d.config.layers.push_back(l);
    }
  }
  // Find the exact count by asking the builder, then move off it a little.
  const int delta = static_cast<int>(b.next() % 5) - 2;
  std::size_t count = b.next() * 8;
  for (int tries = 0; tries < 2; ++tries) {
    d.weights.assign(count, 0.01f);
    auto r = build_model(d);
    if (r || r.error().message.find("consumidos") == std::string::npos) break;
    const auto& msg = r.error().message;
    count = std::stoull(msg.substr(msg.find("consumidos ") + 11));
  }
  d.weights.assign(static_cast<std::size_t>(std::max<long>(0, static_cast<long>(count) + delta)), 0.02f);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Builds print a line each; keep the fuzzer's output readable.
  set_build_line_sink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  if (mode == '0') {
    auto parsed = read_nam_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (parsed) exercise(*parsed);
  } else if (mode == '1') {
    auto parsed = read_namb(std::span<const std::uint8_t>(data + 1, size - 1));
    if (parsed) exercise(*parsed);
  } else {
    Bytes b(data + 1, size - 1);
    exercise(geometry(b));
  }
  return 0;
}
