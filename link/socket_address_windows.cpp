#include "address_list.h"
#include "socket_address.h"
#include "system_error_text.h"
#include "wide_text_windows.h"

StreamAddresses ResolveStreamAddresses(const std::string& host, const std::string& port) {
    StreamAddresses result;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    // Wide, so that a host name outside the system's code page is looked up as written. The
    // result is a socket-layer code itself.
    if (const int code =
            ::GetAddrInfoW(WideFromUtf8(host).c_str(), WideFromUtf8(port).c_str(), &hints, &list);
        code != 0) {
        result.problem = SystemErrorText(code);
        return result;
    }
    CopyAddressList(list, result.found);
    ::FreeAddrInfoW(list);
    return result;
}

UniqueSocket OpenStreamSocket(const StreamAddress& address) {
    return UniqueSocket{::socket(address.family, address.type, address.protocol)};
}
