/*
 * Splits a byte stream into whole MIDI messages. midi_data_bytes_after gives the number of data
 * bytes each status byte takes. split_midi_messages walks the bytes with it: a SysEx runs from F0
 * to its F7, and any other message is its status plus that many data bytes. The result is views
 * into the input, or an error at the first fault.
 */
#include <fmt/format.h>

#include "platform/midi_platform.h"

namespace quiravo::platform {

int midi_data_bytes_after(std::uint8_t status) {
  // Channel statuses 80 to EF: program change (Cx) and channel pressure (Dx) take one data byte,
  // the others two, so 0x93 gives 2 and 0xC5 gives 1.
  if (status < 0xF0) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    case 0xF4:
    case 0xF5:
    case 0xF7:
      return -1;
    default:
      return 0;  // F6 and the real-time messages
  }
}

Result<std::vector<std::span<const std::uint8_t>>> split_midi_messages(std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> messages;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t status = bytes[i];
    if (status < 0x80) return Error(fmt::format("MIDI data byte 0x{:02X} without a status byte", status));
    if (status == 0xF0) {
      std::size_t end = i + 1;
      while (end < bytes.size() && bytes[end] < 0x80) ++end;
      // The SysEx ends at the first byte of 0x80 or above; anything but F7 there, or the end of
      // the bytes, leaves it unclosed.
      if (end == bytes.size() || bytes[end] != 0xF7) return Error("SysEx without its closing F7");
      messages.push_back(bytes.subspan(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    const int data = midi_data_bytes_after(status);
    if (data < 0) return Error(fmt::format("undefined MIDI status 0x{:02X}", status));
    const std::size_t length = 1 + static_cast<std::size_t>(data);
    // Checked before reading data bytes, so a message cut off at the end of the buffer never reads
    // past it.
    if (i + length > bytes.size()) return Error(fmt::format("MIDI message 0x{:02X} is missing data bytes", status));
    for (std::size_t k = i + 1; k < i + length; ++k) {
      if (bytes[k] >= 0x80) return Error(fmt::format("MIDI message 0x{:02X} is missing data bytes", status));
    }
    messages.push_back(bytes.subspan(i, length));
    i += length;
  }
  return messages;
}

}  // namespace quiravo::platform
