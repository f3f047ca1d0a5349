#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "stream_io.h"

ReadOutcome ReadSome(SocketHandle stream, std::span<std::uint8_t> into) {
    const int wanted = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    const int n = ::recv(stream, reinterpret_cast<char*>(into.data()), wanted, 0);
    if (n >= 0) return {n, 0};
    return {-1, ::WSAGetLastError()};
}

int WriteAll(SocketHandle stream, std::span<const std::uint8_t> bytes) {
    // Windows raises no signal for a write to a closed stream: the failure comes back as a code.
    while (!bytes.empty()) {
        const int wanted = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int n = ::send(stream, reinterpret_cast<const char*>(bytes.data()), wanted, 0);
        if (n == SOCKET_ERROR) return ::WSAGetLastError();
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

void ShutdownStream(SocketHandle stream) {
    ::shutdown(stream, SD_BOTH);
    // A recv already blocked in another thread is not always ended by shutdown on Windows (nor
    // under Wine); cancelling the socket's pending I/O ends it. A recv that starts after this
    // returns at once, the socket being shut down.
    ::CancelIoEx(reinterpret_cast<HANDLE>(stream), nullptr);
}

bool CloseStream(SocketHandle stream) {
    return ::closesocket(stream) == 0;
}
