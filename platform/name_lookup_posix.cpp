// The name lookup that a stop can end: glibc's asynchronous getaddrinfo_a, whose end is told
// through an event this thread can wait on together with the stop.

#include <netdb.h>
#include <poll.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <memory>

#include "address_list.h"
#include "name_lookup.h"
#include "system_error_text.h"
#include "wake_up_event.h"

// ThreadSanitizer cannot follow the threads that glibc starts inside itself for getaddrinfo_a,
// and the notification runs on one of them: its builds look names up the plain way.
#if defined(__SANITIZE_THREAD__)
#define NORVANE_LOOKUP_WAITS_FOR_THE_RESOLVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVANE_LOOKUP_WAITS_FOR_THE_RESOLVER 1
#endif
#endif

#ifndef NORVANE_LOOKUP_WAITS_FOR_THE_RESOLVER
namespace {

// One lookup's request and answer. The resolver's own thread writes the answer into it until
// the lookup ends, which may be long after a caller who gave up has returned: whoever lets go
// of it last frees it.
struct PendingLookup {
    std::string host;
    std::string port;
    addrinfo hints{};
    gaicb request{};
    WakeUpEvent ended;

    PendingLookup() = default;
    PendingLookup(const PendingLookup&) = delete;
    PendingLookup& operator=(const PendingLookup&) = delete;
    ~PendingLookup() {
        if (request.ar_result != nullptr) ::freeaddrinfo(request.ar_result);
    }
};

// On the resolver's notification thread, once the lookup has ended; value holds a reference
// of its own, which goes here.
void LookupEnded(sigval value) {
    auto* held = static_cast<std::shared_ptr<PendingLookup>*>(value.sival_ptr);
    (*held)->ended.Signal();
    delete held;
}

// false once stop has turned readable before the lookup ended.
bool WaitForLookup(const PendingLookup& lookup, SocketHandle stop) {
    std::array<pollfd, 2> watch{{{lookup.ended.fd(), POLLIN, 0}, {stop, POLLIN, 0}}};
    const nfds_t count = stop != INVALID_SOCKET_HANDLE ? 2 : 1;
    while (true) {
        const int ready = ::poll(watch.data(), count, -1);
        if (ready < 0 && errno == EINTR) continue;
        // A wait that cannot be made ends as the lookup would, by asking the resolver.
        if (ready < 0) return ::gai_error(const_cast<gaicb*>(&lookup.request)) != EAI_INPROGRESS;
        if (watch[0].revents != 0) return true;
        if (count == 2 && watch[1].revents != 0) return false;
    }
}

}  // namespace
#endif

StreamAddresses LookUpStreamAddresses(const std::string& host, const std::string& port,
                                      SocketHandle stop) {
    StreamAddresses result;
    // An address needs no lookup, and reading it never waits.
    {
        addrinfo numeric{};
        numeric.ai_family = AF_UNSPEC;
        numeric.ai_socktype = SOCK_STREAM;
        numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &numeric, &list) == 0) {
            CopyAddressList(list, result.found);
            ::freeaddrinfo(list);
            return result;
        }
    }
#ifdef NORVANE_LOOKUP_WAITS_FOR_THE_RESOLVER
    (void)stop;
    return ResolveStreamAddresses(host, port);
#else
    auto lookup = std::make_shared<PendingLookup>();
    if (!lookup->ended.Create()) {
        result.problem = SystemErrorText(lookup->ended.error());
        return result;
    }
    lookup->host = host;
    lookup->port = port;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;

    auto* held = new std::shared_ptr<PendingLookup>(lookup);
    sigevent notify{};
    notify.sigev_notify = SIGEV_THREAD;
    notify.sigev_notify_function = LookupEnded;
    notify.sigev_value.sival_ptr = held;
    std::array<gaicb*, 1> requests{&lookup->request};
    if (const int code = ::getaddrinfo_a(GAI_NOWAIT, requests.data(), 1, &notify); code != 0) {
        delete held;
        result.problem = code == EAI_SYSTEM ? SystemErrorText(errno) : ::gai_strerror(code);
        return result;
    }

    if (!WaitForLookup(*lookup, stop)) {
        // A request still queued is taken back and will not be told of; one under way or done
        // is, and its notification lets go of the lookup.
        if (::gai_cancel(&lookup->request) == EAI_CANCELED) delete held;
        result.stopped = true;
        result.problem = SystemErrorText(ECANCELED);
        return result;
    }
    if (const int code = ::gai_error(&lookup->request); code != 0) {
        result.problem = ::gai_strerror(code);
        return result;
    }
    CopyAddressList(lookup->request.ar_result, result.found);
    return result;
#endif
}
