// Motion command latency, request to answer, with a virtual buggy that acknowledges at once,
// beside a bare loopback round trip of the same bytes. Prints p50 and p99 in microseconds.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "http_server.h"
#include "loopback_client.h"
#include "virtual_buggy.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WARM_UP = 200;
constexpr int ROUNDS = 3000;

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures Percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// One request and its answer, in microseconds; negative when the answer is missing.
double RoundTrip(LoopbackClient& client, const std::string& request) {
    const auto start = Clock::now();
    if (!client.Send(request) || !client.ReadAnswer()) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The least a server can do: read a request, write an answer of the same size.
class BareLoopbackServer {
  public:
    bool Start() {
        LoopbackPort bound = BindLoopbackPort(true);
        if (!bound.socket) return false;
        listener = std::move(bound.socket);
        port = bound.port;
        thread = std::jthread([this] { Serve(); });
        return true;
    }
    std::uint16_t port = 0;

  private:
    void Serve() {
        UniqueFd connection{::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\nContent-Length: "
            "0\r\n\r\n";
        char buffer[10000];
        while (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
            if (::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) return;
        }
    }
    UniqueFd listener;
    std::jthread thread;
};

}  // namespace

int main() {
    const std::string request = Get("/Forwards/1");

    BareLoopbackServer bareServer;
    LoopbackClient bareClient;
    if (!bareServer.Start() || !bareClient.Connect(bareServer.port)) {
        std::fprintf(stderr, "bare loopback server failed\n");
        return 1;
    }

    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    options.ackDelay = std::chrono::milliseconds(0);
    VirtualBuggy buggy(options);
    BTZembrolitavance link;
    link.AttachSimulator(&buggy);
    if (!link.Connect(*LinkTarget::FromText("simulator"))) {
        std::fprintf(stderr, "virtual buggy did not connect\n");
        return 1;
    }
    HTTPServer server;
    LoopbackClient client;
    if (!server.Start(link, "0") || !client.Connect(server.BoundPort())) {
        std::fprintf(stderr, "bridge did not start: %s\n", server.startProblem.c_str());
        return 1;
    }

    // Taken in turns, so that whatever else the machine does weighs on both alike.
    std::vector<double> bare;
    std::vector<double> motion;
    for (int i = 0; i < WARM_UP + ROUNDS; ++i) {
        const double bareMicros = RoundTrip(bareClient, request);
        const double motionMicros = RoundTrip(client, request);
        if (bareMicros < 0 || motionMicros < 0) {
            std::fprintf(stderr, "an answer did not come\n");
            return 1;
        }
        if (i < WARM_UP) continue;
        bare.push_back(bareMicros);
        motion.push_back(motionMicros);
    }
    client.Close();
    bareClient.Close();
    server.Stop();
    (void)link.Disconnect();

    const Figures b = Percentiles(bare);
    const Figures m = Percentiles(motion);
    std::printf("motion latency (%d rounds, us)   p50 %8.1f   p99 %8.1f\n", ROUNDS, m.p50, m.p99);
    std::printf("bare loopback round trip (us)    p50 %8.1f   p99 %8.1f\n", b.p50, b.p99);
    std::printf(
        "motion minus bare (us)           p50 %8.1f   p99 %8.1f   "
        "(targets: p50 < 100, motion p99 < 1000)\n",
        m.p50 - b.p50, m.p99 - b.p99);
    return 0;
}
