#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bt_zembrolitavance.h"
#include "in_process_robot.h"
#include "output_log.h"
#include "socket_pair.h"
#include "socket_poll.h"
#include "stream_io.h"

// Keeps everything the log shows, for comparing line by line.
class CapturingPane : public LogPaneView {
  public:
    void ShowAppendedText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Stands in for the window: records every link error it is told about.
class RecordingNotifier : public LinkErrorNotifier {
  public:
    void PostLinkError(int errorCode) override {
        {
            std::scoped_lock lock(mutex);
            codes.push_back(errorCode);
        }
        posted.notify_all();
    }
    bool WaitForFirst(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex);
        return posted.wait_for(lock, bound, [this] { return !codes.empty(); });
    }
    std::vector<int> Codes() {
        std::scoped_lock lock(mutex);
        return codes;
    }

  private:
    std::mutex mutex;
    std::condition_variable posted;
    std::vector<int> codes;
};

// A robot whose every byte the test writes itself, at the far end of a socket pair.
class ScriptedRobot : public InProcessRobot {
  public:
    ScriptedRobot() : pairError(MakeSocketPair(ours, robotEnd)), hostEnd(ours.get()) {}
    StreamResult OpenStream() override {
        StreamResult result;
        result.stream = std::move(ours);
        if (!result.stream) result.errorCode = pairError != 0 ? pairError : SOCKET_NOT_CONNECTED;
        return result;
    }
    void Send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(WriteAll(robotEnd.get(), bytes), 0);
    }
    // Leaves the host little room to write into, so that a robot that reads nothing fills the
    // stream in a few writes. Both ends are made small: where the pair is a loopback TCP
    // connection (Windows), the robot's receive buffer would otherwise take tens of thousands of
    // packets, each freed by one of the peer's delayed acknowledgements.
    void LeaveLittleRoom() {
        const int room = 1;
        for (const auto& [end, option] :
             {std::pair{ours.get(), SO_SNDBUF}, std::pair{robotEnd.get(), SO_RCVBUF}}) {
            ASSERT_EQ(::setsockopt(end, SOL_SOCKET, option, reinterpret_cast<const char*>(&room),
                                   sizeof room),
                      0);
        }
    }
    // Up to count bytes that the host wrote, waiting at most a second for them.
    std::vector<std::uint8_t> Receive(std::size_t count) {
        std::vector<std::uint8_t> got;
        while (got.size() < count) {
            pollfd watch{robotEnd.get(), POLLIN, 0};
            if (PollSockets(&watch, 1, 1000) != 1) break;
            std::uint8_t byte = 0;
            if (ReadSome(robotEnd.get(), std::span(&byte, 1)).count != 1) break;
            got.push_back(byte);
        }
        return got;
    }

    SocketLayer layer;  // first: the pair is made and closed while it lives
    UniqueSocket ours;
    UniqueSocket robotEnd;
    int pairError = 0;
    // The end the link reads, once OpenStream has handed it over.
    SocketHandle hostEnd = INVALID_SOCKET_HANDLE;
};

// Polls a condition that another thread makes true; false when it has not by the bound.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True once the receive thread has taken every byte waiting on its stream, so that the next
// write reaches it in a read of its own.
inline bool Drained(SocketHandle stream) {
    return Eventually([stream] {
#if defined(_WIN32)
        u_long waiting = 1;
        return ::ioctlsocket(stream, FIONREAD, &waiting) == 0 && waiting == 0;
#else
        int waiting = -1;
        return ::ioctl(stream, FIONREAD, &waiting) == 0 && waiting == 0;
#endif
    });
}
