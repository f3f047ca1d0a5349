#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_catalogue.h"

// One request from the Scratch editor, taken apart: the request line and the path cut into its
// segments (its header lines are ReadRequestHead's). It then turns the path's command into the
// packet for the robot. One packet per received chunk: construct, Parse, BuildPacket, destroy.
class HTTPPacket {
  public:
    // Requests above this size are not parsed at all.
    static constexpr std::size_t MAX_REQUEST_SIZE = 10000;

    HTTPPacket() = default;

    // Records what the request holds. false, with nothing recorded, when `request` is longer
    // than MAX_REQUEST_SIZE. A request that cannot be taken apart simply records less.
    [[nodiscard]] bool Parse(std::span<const std::uint8_t> request);

    // The catalogue's entry for the command that the path's first segment names; none when it
    // names no command (the editor's poll among them).
    [[nodiscard]] const CommandEntry* FindCommand() const;

    // Writes the robot packet for the path's command into `out` and returns its length; 0 when
    // the path names no command, or when `out` cannot hold the packet. Byte 0 is always written
    // when `out` has room for it (0 when there is no packet).
    [[nodiscard]] int BuildPacket(std::span<std::uint8_t> out) const;
    // The same for `command`, the entry that FindCommand gave for this request.
    [[nodiscard]] int BuildPacket(std::span<std::uint8_t> out, const CommandEntry& command) const;

    // Writes `segment` percent-decoded, followed by a NUL, into `out` and returns the number of
    // bytes up to and including the first NUL written. A decoded 0xC2 is dropped so that the
    // UTF-8 forms of U+0080..U+00BF arrive as their Latin-1 byte. `out` must hold
    // segment.size() + 1 bytes; when it does not, nothing is written and the result is 0.
    [[nodiscard]] static int PercentDecode(std::span<std::uint8_t> out, std::string_view segment);

    // The methods that change how a request is answered, by their place in the method table.
    static constexpr std::int32_t METHOD_OPTIONS = 0;
    static constexpr std::int32_t METHOD_GET = 1;
    static constexpr std::int32_t METHOD_HEAD = 2;

    std::int32_t methodId = -1;         // index into the method table; -1 for an unknown method
    std::string path;                   // second token of the request line, as received
    std::int32_t version = -1;          // 0 for HTTP/1.0, 1 for HTTP/1.1, -1 otherwise
    std::vector<std::string> segments;  // non-empty pieces of path between slashes

  private:
    // Takes the next CR LF terminated line off the front of `unread`. The last two bytes of
    // `unread` are never examined, so a final CR LF does not end a line. On failure `unread`
    // is left as it was.
    [[nodiscard]] static std::optional<std::string_view> SplitLine(
        std::span<const std::uint8_t>& unread);
    void ParseRequestLine(std::string_view line);
    void SplitPath(std::string_view pathText);
};
