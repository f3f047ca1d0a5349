#include "display_check.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "unique_fd.h"

namespace {

bool SocketAccepts(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL byte
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    UniqueFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    return socket && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool WaylandAvailable(const char* display) {
    std::string path = display;
    if (path.front() != '/') {
        const char* runtimeDir = Environment("XDG_RUNTIME_DIR");
        if (runtimeDir == nullptr) return false;
        path = std::string(runtimeDir) + "/" + path;
    }
    return SocketAccepts(path, false);
}

bool X11Available(const char* display) {
    const std::string name = display;
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = name.substr(0, colon);
    // A display on another host is reached over the network; let Qt try it.
    if (!host.empty() && host != "unix") return true;
    const std::string number = name.substr(colon + 1, name.find('.', colon) - colon - 1);
    if (number.empty()) return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    return SocketAccepts(path, false) || SocketAccepts(path, true);
}

}  // namespace

bool DisplayAvailable() {
    if (Environment("QT_QPA_PLATFORM") != nullptr) return true;
    if (const char* wayland = Environment("WAYLAND_DISPLAY");
        wayland && WaylandAvailable(wayland)) {
        return true;
    }
    const char* x11 = Environment("DISPLAY");
    return x11 != nullptr && X11Available(x11);
}
