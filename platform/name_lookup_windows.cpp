// The name lookup that a stop can end: GetAddrInfoExW run asynchronously, its end told through
// an event this thread can wait on together with the stop, and GetAddrInfoExCancel for a
// lookup given up.

#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>

#include <cstring>
#include <memory>

#include "name_lookup.h"
#include "socket_poll.h"
#include "system_error_text.h"
#include "wake_up_event.h"
#include "wide_text_windows.h"

// In ws2_32's import library, but not declared by every MinGW's headers.
extern "C" int WSAAPI GetAddrInfoExCancel(LPHANDLE lpHandle);

namespace {

// One lookup's request and answer. The system's thread writes the answer into it until the
// lookup ends, which may be after a caller who gave up has returned: the completion, which
// always comes once the lookup was started, lets go of the reference it was given.
struct PendingLookup {
    std::wstring host;
    std::wstring port;
    ADDRINFOEXW hints{};
    ADDRINFOEXW* answer = nullptr;
    OVERLAPPED overlapped{};  // first use of the struct's address: see LookupEnded
    HANDLE cancel = nullptr;
    int outcome = 0;
    WakeUpEvent ended;
    std::shared_ptr<PendingLookup>* held = nullptr;

    PendingLookup() = default;
    PendingLookup(const PendingLookup&) = delete;
    PendingLookup& operator=(const PendingLookup&) = delete;
    ~PendingLookup() {
        if (answer != nullptr) ::FreeAddrInfoExW(answer);
    }
};

void CALLBACK LookupEnded(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
    PendingLookup* lookup = CONTAINING_RECORD(overlapped, PendingLookup, overlapped);
    std::shared_ptr<PendingLookup>* held = lookup->held;
    lookup->outcome = static_cast<int>(error);
    lookup->ended.Signal();
    delete held;
}

// false once stop has turned readable before the lookup ended.
bool WaitForLookup(const PendingLookup& lookup, SocketHandle stop) {
    pollfd watch[2] = {{lookup.ended.fd(), POLLIN, 0}, {stop, POLLIN, 0}};
    const std::size_t count = stop != INVALID_SOCKET_HANDLE ? 2 : 1;
    while (true) {
        if (PollSockets(watch, count, -1) < 0) return true;
        if (watch[0].revents != 0) return true;
        if (count == 2 && watch[1].revents != 0) return false;
    }
}

}  // namespace

StreamAddresses LookUpStreamAddresses(const std::string& host, const std::string& port,
                                      SocketHandle stop) {
    StreamAddresses result;
    auto lookup = std::make_shared<PendingLookup>();
    if (!lookup->ended.Create()) {
        result.problem = SystemErrorText(lookup->ended.error());
        return result;
    }
    // Wide, so that a host name outside the system's code page is looked up as written.
    lookup->host = WideFromUtf8(host);
    lookup->port = WideFromUtf8(port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->held = new std::shared_ptr<PendingLookup>(lookup);
    const int started = ::GetAddrInfoExW(
        lookup->host.c_str(), lookup->port.c_str(), NS_DNS, nullptr, &lookup->hints,
        &lookup->answer, nullptr, &lookup->overlapped,
        reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(&LookupEnded), &lookup->cancel);
    if (started != WSA_IO_PENDING) {
        // Ended at once: no completion comes.
        delete lookup->held;
        if (started != 0) {
            result.problem = SystemErrorText(started);
            return result;
        }
    } else if (!WaitForLookup(*lookup, stop)) {
        // The completion still comes, with the lookup cancelled, and lets go of it.
        ::GetAddrInfoExCancel(&lookup->cancel);
        result.stopped = true;
        result.problem = SystemErrorText(WSAECANCELLED);
        return result;
    } else if (lookup->outcome != 0) {
        result.problem = SystemErrorText(lookup->outcome);
        return result;
    }
    // MinGW's headers give ai_next a type that does not exist: each entry is read as what it is.
    for (const ADDRINFOEXW* entry = lookup->answer; entry != nullptr;
         entry = reinterpret_cast<const ADDRINFOEXW*>(entry->ai_next)) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        StreamAddress& address = result.found.emplace_back();
        address.family = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        address.length = static_cast<SocketAddressLength>(entry->ai_addrlen);
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    }
    return result;
}
