#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Gathers one connection's bytes, read by read, into whole requests: a request ends with the
// empty line after its header block, wherever the reads happened to split it or glue it to
// the next. Pure bytes in and spans out; the server does the reading.
class RequestAssembler {
  public:
    // A request not ended by its empty line within this many bytes is too big to be one of the
    // editor's, and whatever follows it could not be told apart from it.
    static constexpr std::size_t MAX_REQUEST_BYTES = 10000;

    enum class State {
        Partial,  // no whole request yet: more is to come
        Whole,    // a whole request stands at the front
        TooBig,   // MAX_REQUEST_BYTES went by without an end
    };
    struct Front {
        State state = State::Partial;
        // The whole request, empty line included, while state is Whole. Valid until the next
        // Add, Drop or Clear.
        std::span<const std::uint8_t> request;
    };

    void Add(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Front Next() const;
    // Drops the request Next gave, after it has been served.
    void Drop(std::size_t length);
    // The bytes held, at most MAX_REQUEST_BYTES of them: for a look at a request too big to be
    // served.
    [[nodiscard]] std::span<const std::uint8_t> Held() const;
    [[nodiscard]] bool Empty() const { return held.empty(); }
    [[nodiscard]] std::size_t Size() const { return held.size(); }
    void Clear() { held.clear(); }

  private:
    std::string held;  // the bytes after the last whole request
};
