/*
 * Implements the blocking questions. Each one builds a one-slot channel, sends the matching
 * MidiCommand without waiting, and waits through await_reply with or without a limit. A failed
 * send returns the empty-handed result at once. A reply sender dropped unanswered ends the wait
 * empty, which maps to false, 0 or an error.
 */
#include "midi/midi_queries.h"

#include "common/log.h"

namespace quiravo::midi {

namespace {

constexpr std::string_view kMidiQueriesTarget = "quiravo::midi";

// Waits for the one answer; none when the reply channel closed empty or the
// limit passed (the latter logged).
template <class T>
std::optional<T> await_reply(Receiver<T>& reply, ReplyLimit limit, std::string_view what) {
  // With no limit, this waits until the worker answers or drops the reply sender.
  if (!limit) return reply.recv();
  RecvStatus got = RecvStatus::Empty;
  auto answer = reply.recv_timeout(*limit, &got);
  // Only a timeout logs; a reply channel that closed empty returns none silently.
  if (got == RecvStatus::Timeout)
    log::warn(kMidiQueriesTarget, "[MIDI-OUT] MIDI thread did not respond within {} ms to {}", limit->count(), what);
  return answer;
}

template <class Message>
bool ask_bool(MidiHandle& handle, ReplyLimit limit, std::string_view what) {
  auto [sender, receiver] = make_channel<bool>(1);
  if (handle.try_send(Message{std::move(sender)}) != SendStatus::Sent) return false;
  return await_reply(receiver, limit, what).value_or(false);
}

}  // namespace

std::uint32_t query_midi_port_count(MidiHandle handle, ReplyLimit limit) {
  auto [sender, receiver] = make_channel<std::uint32_t>(1);
  if (handle.try_send(PortCount{std::move(sender)}) != SendStatus::Sent) return 0;
  return await_reply(receiver, limit, "the port count").value_or(0);
}

bool query_launchpad_connected(MidiHandle handle, ReplyLimit limit) {
  return ask_bool<LaunchpadConnected>(handle, limit, "the Launchpad question");
}

bool query_lumi_connected(MidiHandle handle, ReplyLimit limit) {
  return ask_bool<LumiConnected>(handle, limit, "the LUMI question");
}

Result<void> send_to_midi_port(MidiHandle handle, std::string port, std::vector<std::uint8_t> data, ReplyLimit limit) {
  auto [sender, receiver] = make_channel<Result<void>>(1);
  if (handle.try_send(SendToPort{std::move(sender), std::move(port), std::move(data)}) != SendStatus::Sent)
    return Error("MIDI thread queue full");
  auto answer = await_reply(receiver, limit, "midi_send");
  // An empty answer covers both a timeout and a reply channel dropped unanswered.
  if (!answer) return Error("MIDI thread did not respond");
  return std::move(*answer);
}

}  // namespace quiravo::midi
