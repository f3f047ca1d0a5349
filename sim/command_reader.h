#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The longest LCDPrint packet the buggy waits for; a text that runs on without its closing
// NUL is dropped at this length so that the buggy never buffers without end.
inline constexpr std::size_t LONGEST_COMMAND = 10000;

// The length of the packet that starts these bytes, as the robot knows it from the group and
// opcode (and for LCDPrint from the NUL that ends its text); 0 while more bytes are needed. A
// first byte that is no group is a stray byte of length 1; an opcode the catalogue does not
// give is taken as a packet of its two bytes alone.
[[nodiscard]] std::size_t CommandLength(std::span<const std::uint8_t> start);

// Cuts the host's byte stream into whole packets, however the reads divide it.
class CommandReader {
  public:
    using PacketHandler = std::function<void(std::span<const std::uint8_t> packet)>;

    void TakeBytes(std::span<const std::uint8_t> bytes, const PacketHandler& onPacket);

  private:
    std::vector<std::uint8_t> pending;
};
