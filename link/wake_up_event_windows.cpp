#include <winsock2.h>

#include "socket_pair.h"
#include "wake_up_event.h"

// select watches sockets only, so the event is a pair of connected sockets: a byte sent into
// one end makes the other readable.
struct WakeUpEvent::Ends {
    SocketLayer layer;  // first, so that it outlives both sockets
    UniqueSocket writable;
    UniqueSocket readable;
};

WakeUpEvent::WakeUpEvent() = default;
WakeUpEvent::~WakeUpEvent() = default;

bool WakeUpEvent::Create() {
    auto made = std::make_unique<Ends>();
    int code = made->layer.error();
    if (code == 0) code = MakeSocketPair(made->writable, made->readable);
    u_long nonBlocking = 1;
    if (code == 0 && (::ioctlsocket(made->writable.get(), FIONBIO, &nonBlocking) != 0 ||
                      ::ioctlsocket(made->readable.get(), FIONBIO, &nonBlocking) != 0))
        code = ::WSAGetLastError();
    if (code != 0) {
        error_ = code;
        return false;
    }
    error_ = 0;
    ends = std::move(made);
    return true;
}

void WakeUpEvent::Signal() {
    if (!ends) return;
    // Would-block means the pair is full, and a full pair is readable: nothing is lost.
    (void)::send(ends->writable.get(), "w", 1, 0);
}

void WakeUpEvent::Drain() {
    if (!ends) return;
    char taken[64];
    while (::recv(ends->readable.get(), taken, sizeof taken, 0) > 0) {
    }
}

SocketHandle WakeUpEvent::fd() const {
    return ends ? ends->readable.get() : INVALID_SOCKET_HANDLE;
}
