/*
 * Turns a host and port into a list of stream addresses, IPv4 or IPv6, and makes an unconnected
 * socket for one of them.
 */
#include <cerrno>

#include "address_list.h"
#include "socket_address.h"
#include "system_error_text.h"

StreamAddresses ResolveStreamAddresses(const std::string& host, const std::string& port) {
    StreamAddresses result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (const int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); code != 0) {
        // Only EAI_SYSTEM leaves its cause in errno; the other codes have their own texts.
        result.problem = code == EAI_SYSTEM ? SystemErrorText(errno) : ::gai_strerror(code);
        return result;
    }
    // The list must be copied before it is freed.
    CopyAddressList(list, result.found);
    ::freeaddrinfo(list);
    return result;
}

UniqueSocket OpenStreamSocket(const StreamAddress& address) {
    return UniqueSocket{::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol)};
}
