// How long an editor's poll waits for its answer over loopback, from the bridge and from two
// servers of the benchmark's own that do nothing but answer: one thread per connection with
// blocking receives and sends, and one thread that waits on every socket with PollSockets as the
// bridge does. Each is asked by clients that block in their receive, and by clients that wait
// with PollSockets first as the soak's editors do; one connection asking back to back, and 30
// asking at the editor's frame rate. The same source runs on Linux and, built for Windows, under
// Wine: the servers of its own show what the system's sockets cost there, beside what the bridge
// costs. Prints one line per run: median, 99th percentile and longest wait, in ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "http_answers.h"
#include "http_server.h"
#include "link_target.h"
#include "loopback_client.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "tcp_listener.h"
#include "virtual_buggy.h"
#include "wake_up_event.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int BACK_TO_BACK_ROUNDS = 2000;
constexpr std::size_t LOADED_CONNECTIONS = 30;
constexpr auto LOADED_PERIOD = 33ms;
constexpr auto LOADED_DURATION = 5s;

std::string PollAnswer() {
    std::array<char, 512> answer{};
    const int length = FormatPollAnswer(answer, NOT_CONNECTED_TEXT);
    return std::string(answer.data(), static_cast<std::size_t>(std::max(length, 0)));
}

// Reads until the buffer holds a whole request; false when the peer closed or failed.
bool ReadRequest(SocketHandle socket, std::string& unread) {
    std::uint8_t chunk[1024];
    while (unread.find("\r\n\r\n") == std::string::npos) {
        const std::ptrdiff_t got = ReadSome(socket, chunk).count;
        if (got <= 0) return false;
        unread.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
    return true;
}

// A server that answers every request with the bridge's poll answer without a robot.
class PlainServer {
  public:
    virtual ~PlainServer() = default;
    [[nodiscard]] std::uint16_t Port() const { return port; }

  protected:
    LoopbackPort listener = BindLoopbackPort(true);
    std::uint16_t port = listener.port;
    std::string answer = PollAnswer();
};

// One thread per connection, each blocking in recv and send: the least a server can do.
class BlockingServer final : public PlainServer {
  public:
    explicit BlockingServer(std::size_t connections) : expected(connections) {
        acceptor = std::jthread([this, connections] {
            ConnectionTaker taker;
            for (std::size_t i = 0; i < connections; ++i) {
                AcceptOutcome accepted = taker.Take(listener.socket.get());
                if (!accepted.socket) return;
                ++acceptedCount;
                auto owned = std::make_shared<UniqueSocket>(std::move(accepted.socket));
                std::scoped_lock lock(threadsLock);
                threads.emplace_back([this, owned] { Serve(owned->get()); });
            }
        });
    }
    ~BlockingServer() override {
        // Clients that never came would leave the acceptor waiting: stand in for them.
        for (std::size_t i = acceptedCount.load(); i < expected; ++i) (void)ConnectToLoopback(port);
        acceptor.join();
        std::scoped_lock lock(threadsLock);
        threads.clear();  // each ends when its client closes
    }

  private:
    void Serve(SocketHandle socket) {
        std::string unread;
        while (ReadRequest(socket, unread)) {
            unread.erase(0, unread.find("\r\n\r\n") + 4);
            if (!SendAll(socket, answer)) return;
        }
    }
    std::size_t expected;
    std::atomic<std::size_t> acceptedCount{0};
    std::mutex threadsLock;
    std::vector<std::jthread> threads;
    std::jthread acceptor;
};

// One thread waiting on the listener and every connection with PollSockets, as the bridge does.
class PollingServer final : public PlainServer {
  public:
    PollingServer() {
        if (!stopEvent.Create()) std::fprintf(stderr, "no wake-up event\n");
        thread = std::jthread([this] { Run(); });
    }
    ~PollingServer() override {
        stopEvent.Signal();
        thread.join();
    }

  private:
    void Run() {
        ConnectionTaker taker;
        std::vector<UniqueSocket> clients;
        std::vector<std::string> unread;
        std::uint8_t chunk[1024];
        while (true) {
            std::vector<pollfd> watch;
            watch.push_back({stopEvent.fd(), POLLIN, 0});
            watch.push_back({listener.socket.get(), POLLIN, 0});
            for (const UniqueSocket& client : clients) watch.push_back({client.get(), POLLIN, 0});
            if (PollSockets(watch.data(), watch.size(), -1) < 0) return;
            if (watch[0].revents != 0) return;
            for (std::size_t i = watch.size() - 1; i >= 2; --i) {
                if (watch[i].revents == 0) continue;
                const std::size_t at = i - 2;
                const std::ptrdiff_t got = ReadSome(clients[at].get(), chunk).count;
                if (got <= 0) {
                    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(at));
                    unread.erase(unread.begin() + static_cast<std::ptrdiff_t>(at));
                    continue;
                }
                unread[at].append(reinterpret_cast<const char*>(chunk),
                                  static_cast<std::size_t>(got));
                for (std::size_t end; (end = unread[at].find("\r\n\r\n")) != std::string::npos;) {
                    unread[at].erase(0, end + 4);
                    (void)SendAll(clients[at].get(), answer);
                }
            }
            if ((watch[1].revents & POLLIN) != 0) {
                AcceptOutcome taken = taker.Take(listener.socket.get());
                // Out of descriptors the listener would stay readable and the loop spin: this
                // run's clients then fail, which the figures show.
                if (taken.listenerMustRest) return;
                if (taken.socket) {
                    clients.push_back(std::move(taken.socket));
                    unread.emplace_back();
                }
            }
        }
    }
    WakeUpEvent stopEvent;
    std::jthread thread;
};

enum class ClientKind { Blocking, Polling };

// Longer than any answer a working server gives, even under Wine on a loaded machine.
constexpr auto ANSWER_BOUND = 5s;

// A connection of a client of the given kind; a blocking client's receives are bounded.
UniqueSocket ConnectClient(std::uint16_t port, ClientKind kind) {
    UniqueSocket socket = ConnectToLoopback(port);
    if (socket && kind == ClientKind::Blocking && !BoundReceives(socket.get(), ANSWER_BOUND)) {
        return UniqueSocket{};
    }
    return socket;
}

// Asks /poll and waits for the whole answer; the wait, or none when the connection failed or no
// answer came within ANSWER_BOUND.
std::optional<Clock::duration> RoundTrip(SocketHandle socket, ClientKind kind,
                                         const std::string& request, std::string& received) {
    std::uint8_t chunk[4096];
    received.clear();
    const auto start = Clock::now();
    if (!SendAll(socket, request)) return std::nullopt;
    while (WholeAnswerLength(received) == 0) {
        if (kind == ClientKind::Polling) {
            // As the soak's editors wait: for the socket first, then the receive.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(start + ANSWER_BOUND - Clock::now());
            pollfd entry{socket, POLLIN, 0};
            if (left.count() <= 0 || PollSockets(&entry, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
        }
        const std::ptrdiff_t got = ReadSome(socket, chunk).count;
        if (got <= 0) return std::nullopt;
        received.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
    return Clock::now() - start;
}

struct Figures {
    std::vector<double> waitsMs;
    int failures = 0;
};

Figures BackToBack(std::uint16_t port, ClientKind kind) {
    Figures figures;
    UniqueSocket socket = ConnectClient(port, kind);
    if (!socket) {
        ++figures.failures;
        return figures;
    }
    const std::string request = Get("/poll");
    std::string received;
    for (int round = 0; round < BACK_TO_BACK_ROUNDS; ++round) {
        const auto wait = RoundTrip(socket.get(), kind, request, received);
        if (!wait) {
            ++figures.failures;
            break;
        }
        figures.waitsMs.push_back(std::chrono::duration<double, std::milli>(*wait).count());
    }
    return figures;
}

Figures Loaded(std::uint16_t port, ClientKind kind) {
    std::vector<UniqueSocket> sockets;
    for (std::size_t i = 0; i < LOADED_CONNECTIONS; ++i)
        sockets.push_back(ConnectClient(port, kind));
    std::mutex figuresLock;
    Figures figures;
    const auto end = Clock::now() + LOADED_DURATION;
    {
        std::vector<std::jthread> editors;
        for (UniqueSocket& socket : sockets) {
            editors.emplace_back([&, handle = socket.get(), valid = socket.valid()] {
                Figures own;
                const std::string request = Get("/poll");
                std::string received;
                auto next = Clock::now();
                while (valid && Clock::now() < end) {
                    std::this_thread::sleep_until(next);
                    next += LOADED_PERIOD;
                    const auto wait = RoundTrip(handle, kind, request, received);
                    if (!wait) {
                        ++own.failures;
                        break;
                    }
                    own.waitsMs.push_back(std::chrono::duration<double, std::milli>(*wait).count());
                    next = std::max(next, Clock::now());
                }
                if (!valid) ++own.failures;
                std::scoped_lock lock(figuresLock);
                figures.waitsMs.insert(figures.waitsMs.end(), own.waitsMs.begin(),
                                       own.waitsMs.end());
                figures.failures += own.failures;
            });
        }
    }
    return figures;
}

void Print(const char* server, ClientKind kind, const char* load, Figures figures) {
    // The server notices the closed connections of the run before: the bridge frees their slots
    // before a new one comes, or the 31st would find every slot taken.
    std::this_thread::sleep_for(300ms);
    std::sort(figures.waitsMs.begin(), figures.waitsMs.end());
    const auto at = [&figures](double share) {
        if (figures.waitsMs.empty()) return 0.0;
        const auto index =
            static_cast<std::size_t>(share * static_cast<double>(figures.waitsMs.size() - 1));
        return figures.waitsMs[index];
    };
    std::printf("%-16s %-14s %-22s %6zu  median %7.3f  p99 %7.3f  longest %7.3f%s\n", server,
                kind == ClientKind::Blocking ? "blocking-recv" : "poll-then-recv", load,
                figures.waitsMs.size(), at(0.5), at(0.99),
                figures.waitsMs.empty() ? 0.0 : figures.waitsMs.back(),
                figures.failures != 0 ? "  FAILED CONNECTIONS" : "");
    std::fflush(stdout);
}

}  // namespace

int main() {
    SocketLayer layer;
    if (layer.error() != 0) {
        std::fprintf(stderr, "the socket layer did not start: %d\n", layer.error());
        return 1;
    }
    std::printf(
        "wait for a /poll answer over loopback, ms (%d back to back; %zu connections at "
        "one poll per %lld ms for %lld s)\n",
        BACK_TO_BACK_ROUNDS, LOADED_CONNECTIONS, static_cast<long long>(LOADED_PERIOD.count()),
        static_cast<long long>(LOADED_DURATION.count()));

    for (const ClientKind kind : {ClientKind::Blocking, ClientKind::Polling}) {
        {
            BlockingServer server(1);
            Print("plain-blocking", kind, "1 conn back to back", BackToBack(server.Port(), kind));
        }
        {
            BlockingServer server(LOADED_CONNECTIONS);
            Print("plain-blocking", kind, "30 conns at 30 Hz", Loaded(server.Port(), kind));
        }
        {
            PollingServer server;
            Print("plain-poll", kind, "1 conn back to back", BackToBack(server.Port(), kind));
        }
        {
            PollingServer server;
            Print("plain-poll", kind, "30 conns at 30 Hz", Loaded(server.Port(), kind));
        }
    }

    for (const bool robot : {false, true}) {
        std::optional<VirtualBuggy> buggy;
        BTZembrolitavance link;
        if (robot) {
            buggy.emplace();
            link.AttachSimulator(&*buggy);
            if (!link.Connect(*LinkTarget::FromText("simulator"))) {
                std::fprintf(stderr, "the virtual buggy did not connect\n");
                return 1;
            }
        }
        HTTPServer bridge;
        if (!bridge.Start(link, "0")) {
            std::fprintf(stderr, "the bridge did not start: %s", bridge.startProblem.c_str());
            return 1;
        }
        const char* name = robot ? "bridge+buggy" : "bridge";
        for (const ClientKind kind : {ClientKind::Blocking, ClientKind::Polling}) {
            Print(name, kind, "1 conn back to back", BackToBack(bridge.BoundPort(), kind));
            Print(name, kind, "30 conns at 30 Hz", Loaded(bridge.BoundPort(), kind));
        }
        bridge.Stop();
        link.Disconnect();
    }
    return 0;
}
