/*
 * Stands in for the MIDI platform in tests. Setters and failure lists are kept under `mutex_`, and
 * `destinations`, `sources`, `open_output` and `open_input` consult them before answering. Each
 * port object returned holds a `shared_ptr` back to the platform, so the platform outlives its
 * ports. Dropping an output port lowers `open_ports_`, and dropping an input port removes its
 * `Input` entry. Sends pass through `split_midi_messages` before they are recorded, while `feed`
 * hands chunks to each matching input's own assembler under `inputs_mutex_`.
 */
#include "platform/midi_fake.h"

namespace quiravo::platform {

// Built only by `open_output`, which calls `shared_from_this`, so the platform must itself be
// owned by a `shared_ptr`.
class FakeMidiOutputPort final : public MidiOutputPort {
 public:
  FakeMidiOutputPort(std::shared_ptr<FakeMidiPlatform> owner, std::string name)
      : owner_(std::move(owner)), name_(std::move(name)) {}
  // Pairs with the `++open_ports_` in `open_output`; `opens_` is left as it is.
  ~FakeMidiOutputPort() override { owner_->closed(); }
  // Uses the name captured at open, so sends still reach the record after the destination leaves
  // the listing.
  Result<void> send(std::span<const std::uint8_t> bytes) override { return owner_->send(name_, bytes); }

 private:
  std::shared_ptr<FakeMidiPlatform> owner_;
  std::string name_;
};

class FakeMidiInputPort final : public MidiInputPort {
 public:
  FakeMidiInputPort(std::shared_ptr<FakeMidiPlatform> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
  // Takes `inputs_mutex_`, which `feed` holds while handlers run, so it waits for any feed in
  // progress before the entry goes.
  ~FakeMidiInputPort() override { owner_->close_input(id_); }

 private:
  std::shared_ptr<FakeMidiPlatform> owner_;
  std::uint64_t id_;
};

namespace {

// Ports are numbered by position in the list, e.g. {"A","B"} with client 128 gives (A,128,0) and
// (B,128,1), so removing a name renumbers every name after it.
std::vector<MidiEndpoint> endpoints(const std::vector<std::string>& names, int client) {
  std::vector<MidiEndpoint> out;
  int port = 0;
  for (const auto& name : names) out.push_back({name, client, port++});
  return out;
}

}  // namespace

FakeMidiPlatform::FakeMidiPlatform(std::vector<std::string> destinations, std::vector<std::string> sources)
    : destinations_(std::move(destinations)), sources_(std::move(sources)) {}

void FakeMidiPlatform::set_destinations(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  destinations_ = std::move(names);
}

void FakeMidiPlatform::set_sources(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  sources_ = std::move(names);
}

void FakeMidiPlatform::set_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

void FakeMidiPlatform::fail_open(const std::string& name) {
  std::lock_guard lock(mutex_);
  fail_open_.insert(name);
}

// Unlike `fail_open`, this can be undone by passing false.
void FakeMidiPlatform::fail_send(const std::string& name, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) fail_send_.insert(name);
  else fail_send_.erase(name);
}

std::vector<FakeMidiSend> FakeMidiPlatform::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// Copies the bytes of each send to `port` in send order; an unknown name gives an empty list.
std::vector<std::vector<std::uint8_t>> FakeMidiPlatform::sent_to(const std::string& port) const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& s : sent_) {
    if (s.port == port) out.push_back(s.bytes);
  }
  return out;
}

// Returns the record and leaves it empty, so a later check sees only sends made after this call.
std::vector<FakeMidiSend> FakeMidiPlatform::take_sent() {
  std::lock_guard lock(mutex_);
  return std::exchange(sent_, {});
}

std::size_t FakeMidiPlatform::open_ports() const {
  std::lock_guard lock(mutex_);
  return open_ports_;
}

std::size_t FakeMidiPlatform::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

Result<std::vector<MidiEndpoint>> FakeMidiPlatform::destinations() {
  std::lock_guard lock(mutex_);
  if (unavailable_) return Error(std::string(kMidiInitError));
  // Destinations are reported as client 128 and sources as client 129.
  return endpoints(destinations_, 128);
}

Result<std::vector<MidiEndpoint>> FakeMidiPlatform::sources() {
  std::lock_guard lock(mutex_);
  if (unavailable_) return Error(std::string(kMidiInitError));
  return endpoints(sources_, 129);
}

Result<std::unique_ptr<MidiOutputPort>> FakeMidiPlatform::open_output(const MidiEndpoint& destination) {
  {
    std::lock_guard lock(mutex_);
    if (unavailable_) return Error(std::string(kMidiInitError));
    // `unavailable_` is checked first, so it wins over a per-name open failure.
    if (fail_open_.contains(destination.name)) return Error(std::string(kMidiOutputPortError));
    ++open_ports_;
    ++opens_;
  }
  return std::unique_ptr<MidiOutputPort>(std::make_unique<FakeMidiOutputPort>(shared_from_this(), destination.name));
}

// Bytes are checked before the failure list, so malformed bytes return the splitter's error even
// for a port set to fail, and they are never recorded.
Result<void> FakeMidiPlatform::send(const std::string& port, std::span<const std::uint8_t> bytes) {
  auto messages = split_midi_messages(bytes);
  if (!messages) return std::move(messages).error();
  std::lock_guard lock(mutex_);
  if (fail_send_.contains(port)) return Error(std::string(kMidiSendError));
  // An empty send succeeds but adds no entry.
  if (!bytes.empty()) sent_.push_back({port, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  return {};
}

void FakeMidiPlatform::fail_input_port(const std::string& source) {
  std::lock_guard lock(mutex_);
  fail_input_port_.insert(source);
}

void FakeMidiPlatform::fail_input_connect(const std::string& source) {
  std::lock_guard lock(mutex_);
  fail_input_connect_.insert(source);
}

// The failure checks run under `mutex_` and the input list under `inputs_mutex_`; the two locks
// are never held together here.
Result<std::unique_ptr<MidiInputPort>> FakeMidiPlatform::open_input(const MidiEndpoint& source,
                                                                    MidiInputHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (unavailable_) return Error(std::string(kMidiInitError));
    if (fail_input_port_.contains(source.name)) return Error(std::string(kMidiInputPortError));
    if (fail_input_connect_.contains(source.name)) return Error(std::string(kMidiInputConnectError));
  }
  std::lock_guard lock(inputs_mutex_);
  // Ids start at 1 and only grow, so the id of a closed input is not handed out again.
  const std::uint64_t id = next_input_++;
  // Each input gets its own assembler, so a SysEx left half-gathered in one input never mixes with
  // bytes for another.
  inputs_.push_back(std::make_unique<Input>(Input{id, source.name, MidiInputAssembler(source.name), std::move(handler)}));
  ++input_opens_;
  return std::unique_ptr<MidiInputPort>(std::make_unique<FakeMidiInputPort>(shared_from_this(), id));
}

void FakeMidiPlatform::close_input(std::uint64_t id) {
  std::lock_guard lock(inputs_mutex_);
  // An id that is not present removes nothing.
  std::erase_if(inputs_, [id](const std::unique_ptr<Input>& input) { return input->id == id; });
}

// Every open input whose source name matches gets the chunk, e.g. two inputs on "Keys" give 2, and
// no match gives 0.
std::size_t FakeMidiPlatform::feed(const std::string& source, std::span<const std::uint8_t> chunk, std::uint64_t micros) {
  std::lock_guard lock(inputs_mutex_);
  std::size_t reached = 0;
  for (auto& input : inputs_) {
    if (input->source != source) continue;
    input->assembler.feed(chunk, micros, input->handler);
    ++reached;
  }
  return reached;
}

std::size_t FakeMidiPlatform::open_inputs() const {
  std::lock_guard lock(inputs_mutex_);
  return inputs_.size();
}

// Counts opens and never drops on close, unlike `open_inputs`.
std::size_t FakeMidiPlatform::input_opens() const {
  std::lock_guard lock(inputs_mutex_);
  return input_opens_;
}

void FakeMidiPlatform::set_change_notifier(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

// The notifier is copied under the lock and called after it is released, so it can call back into
// `destinations` or `sources`, which take `mutex_`, without blocking.
void FakeMidiPlatform::announce() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notify_;
  }
  if (notify) notify();
}

void FakeMidiPlatform::closed() {
  std::lock_guard lock(mutex_);
  --open_ports_;
}

}  // namespace quiravo::platform
