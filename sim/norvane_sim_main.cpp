// norvane-sim: the virtual buggy as a robot on TCP or Bluetooth, for trying the program without
// hardware.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "bluetooth_robot_server.h"
#include "socket_poll.h"
#include "stop_signals.h"
#include "tcp_robot_server.h"
#include "virtual_buggy.h"

namespace {

constexpr const char* USAGE =
    "usage: norvane-sim [--listen HOST:PORT | --listen-bluetooth | --raw-channel-1]\n"
    "                   [--ack-delay MS | --no-ack] [--in-order] [--no-version]\n"
    "                   [--split-frames] [--print-packets] [--trace]\n"
    "  --listen HOST:PORT  where to wait for the program (default 127.0.0.1:50506)\n"
    "  --listen-bluetooth  be a Bluetooth robot on this computer's adapters: a serial port\n"
    "                      service on RFCOMM channel 1, pairing accepted without asking\n"
    "  --raw-channel-1     be a Bluetooth robot that listens on RFCOMM channel 1 without\n"
    "                      publishing a service\n"
    "  --ack-delay MS      acknowledge motions MS milliseconds after they come, instead of\n"
    "                      when the move is done\n"
    "  --no-ack            never acknowledge motions\n"
    "  --in-order          answer one command at a time, in the order they came: a frame\n"
    "                      asked for during a move comes after its acknowledgement\n"
    "  --no-version        never answer the version request, as firmware that does not\n"
    "                      know it\n"
    "  --split-frames      send each sensor frame in two parts\n"
    "  --print-packets     on stopping, print every packet the program sent, in hex\n"
    "  --trace             print each packet as it comes and each acknowledgement as it\n"
    "                      goes, with the time on the system's monotonic clock in seconds\n";

enum class Transport { Tcp, Bluetooth, RawChannel1 };

struct Settings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 50506;
    Transport transport = Transport::Tcp;
    bool printPackets = false;
    bool trace = false;
    BuggyOptions buggy;
};

bool ParseNumber(std::string_view text, unsigned long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool ParseListen(std::string_view text, Settings& settings) {
    const std::size_t colon = text.rfind(':');
    unsigned long port = 0;
    if (colon == std::string_view::npos || colon == 0 ||
        !ParseNumber(text.substr(colon + 1), port) || port > 65535) {
        return false;
    }
    settings.host = std::string(text.substr(0, colon));
    settings.port = static_cast<std::uint16_t>(port);
    return true;
}

bool ParseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long delay = 0;
        if (arg == "--listen" && hasValue && ParseListen(argv[i + 1], settings)) {
            ++i;
        } else if (arg == "--listen-bluetooth") {
            settings.transport = Transport::Bluetooth;
        } else if (arg == "--raw-channel-1") {
            settings.transport = Transport::RawChannel1;
        } else if (arg == "--print-packets") {
            settings.printPackets = true;
        } else if (arg == "--trace") {
            settings.trace = true;
        } else if (arg == "--ack-delay" && hasValue && ParseNumber(argv[i + 1], delay)) {
            settings.buggy.ackTiming = AckTiming::AfterDelay;
            settings.buggy.ackDelay = std::chrono::milliseconds(delay);
            ++i;
        } else if (arg == "--no-ack") {
            settings.buggy.ackTiming = AckTiming::Never;
        } else if (arg == "--in-order") {
            settings.buggy.inOrder = true;
        } else if (arg == "--no-version") {
            settings.buggy.answersVersion = false;
        } else if (arg == "--split-frames") {
            settings.buggy.splitFrames = true;
        } else {
            return false;
        }
    }
    return true;
}

// One line per event, written whole and at once: a test reads them while the buggy runs, and
// compares their times with its own readings of the same clock.
void TraceEvent(const BuggyEvent& event) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::string line(64 + 3 * event.packet.size(), '\0');
    int length = std::snprintf(
        line.data(), line.size(), "norvane-sim: %.6f %s", seconds,
        event.kind == BuggyEvent::Kind::PacketReceived ? "received" : "acknowledging");
    for (const std::uint8_t byte : event.packet) {
        length += std::snprintf(line.data() + length,
                                line.size() - static_cast<std::size_t>(length), " %02x", byte);
    }
    line.resize(static_cast<std::size_t>(length));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // Before any thread starts, so that every thread has the stop signals blocked.
    StopSignals signals;
    if (!signals.Create()) {
        std::fprintf(stderr, "norvane-sim: cannot catch SIGINT, SIGTERM and SIGHUP: %s\n",
                     signals.problem.c_str());
        return 1;
    }

    settings.buggy.recordPackets = settings.printPackets;  // otherwise the record grows all day
    if (settings.trace) settings.buggy.watch = TraceEvent;
    VirtualBuggy buggy(settings.buggy);
    TcpRobotServer tcpServer(buggy);
    BluetoothRobotServer bluetoothServer(buggy);
    switch (settings.transport) {
        case Transport::Tcp:
            if (!tcpServer.Listen(settings.host, settings.port)) {
                std::fprintf(stderr, "norvane-sim: %s\n", tcpServer.problem.c_str());
                return 1;
            }
            std::printf("norvane-sim: listening on %s:%u\n", settings.host.c_str(),
                        static_cast<unsigned>(tcpServer.BoundPort()));
            break;
        case Transport::Bluetooth:
        case Transport::RawChannel1:
            if (!bluetoothServer.Listen(settings.transport == Transport::RawChannel1)) {
                std::fprintf(stderr, "norvane-sim: %s\n", bluetoothServer.problem.c_str());
                return 1;
            }
            std::printf(
                "norvane-sim: listening on RFCOMM channel 1%s\n",
                settings.transport == Transport::RawChannel1 ? " without a service record" : "");
            break;
    }
    std::fflush(stdout);

    for (;;) {
        pollfd watch{signals.fd(), POLLIN, 0};
        if (PollSockets(&watch, 1, -1) < 0 && LastSocketError() != SOCKET_INTERRUPTED) break;
        if (signals.Take() != 0) break;
    }
    std::printf("norvane-sim: stopping\n");
    tcpServer.Stop();
    bluetoothServer.Stop();
    buggy.Shutdown();
    if (settings.printPackets) {
        for (const std::vector<std::uint8_t>& packet : buggy.ReceivedPackets()) {
            std::fputs("norvane-sim: received", stdout);
            for (const std::uint8_t byte : packet) std::printf(" %02x", byte);
            std::fputc('\n', stdout);
        }
    }
    return 0;
}
