#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "connection_slots.h"
#include "request_assembler.h"
#include "socket_handle.h"
#include "socket_poll.h"

// The editors' open connections, one record each: its socket, the bytes it sent that have not
// been served yet, the header lines its answers carry, and when it last moved. A connection
// that holds nothing and asks nothing does not keep its slot for ever: browsers pool idle
// connections, and a program that stops half-way through a request would otherwise lock the
// editor out once the table is full. The owner serialises access, and tells which slots hold a
// request that waits (a motion, a note): those are never closed for another.
class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using WaitTest = std::function<bool(std::size_t slot)>;

    static constexpr std::size_t SLOT_COUNT = CONNECTION_SLOTS;

    struct Bounds {
        // How long a request may take to arrive whole once its first byte has come. The
        // editors write each request at once; only a stalled or hostile program is slower.
        std::chrono::milliseconds partialRequest{10000};
        // How long a connection may stay open with nothing asked on it.
        std::chrono::milliseconds idle{60000};
    };

    struct Connection {
        UniqueSocket socket;
        RequestAssembler unread;    // the bytes after the last request served
        std::string answerHeaders;  // for an editor's page: the browser's leave to read them
        TimePoint lastMoved{};      // when bytes last came in or an answer last went out
        TimePoint requestBegun{};   // when the first of the unread bytes came
    };

    // Why a connection is to be closed now.
    enum class Overstay {
        None,
        PartialRequest,  // its request has not come whole within the bound
        Idle,            // nothing has moved on it for the idle bound
    };

    void SetBounds(Bounds given) { bounds = given; }

    [[nodiscard]] Connection& operator[](std::size_t slot) { return slots[slot]; }
    [[nodiscard]] const Connection& operator[](std::size_t slot) const { return slots[slot]; }
    [[nodiscard]] bool IsOpen(std::size_t slot) const { return slots[slot].socket.valid(); }
    [[nodiscard]] SocketHandle Socket(std::size_t slot) const { return slots[slot].socket.get(); }

    // The lowest free slot; none when every slot is taken.
    [[nodiscard]] std::optional<std::size_t> FreeSlot() const;
    // The slot whose connection matters least to an editor, to be closed so that a newcomer can
    // be served: of those with nothing waiting, one stuck half-way through a request (the one
    // that began it first), else the one that has been still the longest. An editor writes its
    // requests whole, so a program that dribbles bytes into many connections never costs it its
    // own. None when every connection holds a request that waits.
    [[nodiscard]] std::optional<std::size_t> LeastNeeded(const WaitTest& waits) const;
    // Puts the connection into `slot`, which must be free, as new.
    void Open(std::size_t slot, UniqueSocket connection, TimePoint now);
    // Closes the connection and clears its record.
    void Free(std::size_t slot) { slots[slot] = {}; }

    // Bytes came in on the slot's connection.
    void Received(std::size_t slot, std::span<const std::uint8_t> bytes, TimePoint now);
    // An answer went out: its connection moved, and the bytes it sent meanwhile (read ahead
    // while its request waited) start their clock only now.
    void Moved(std::size_t slot, TimePoint now);

    // Whether the connection has overstayed; one that waits never has.
    [[nodiscard]] Overstay Overstayed(std::size_t slot, TimePoint now, bool waiting) const;
    // The earliest moment at which a connection with nothing waiting overstays; none while no
    // connection is open.
    [[nodiscard]] std::optional<TimePoint> NextDeadline(const WaitTest& waits) const;

    // Puts the connections to read now into `readSet` from its front, and their slots into
    // `slotOf` at the same places; returns how many. A connection whose request waits is read
    // too, so that an editor that closes it is let go at once, but only until it has read ahead
    // one request's worth.
    [[nodiscard]] std::size_t AddToReadSet(std::span<pollfd> readSet, std::span<std::size_t> slotOf,
                                           const WaitTest& waits) const;

    // Ends every connection's traffic without closing it, so that a thread blocked in a send
    // to one of them returns; the descriptors stay owned until CloseAll.
    void ShutdownAll() const;
    void CloseAll();

  private:
    [[nodiscard]] std::optional<TimePoint> Deadline(std::size_t slot) const;

    Bounds bounds;
    std::array<Connection, SLOT_COUNT> slots;
};
