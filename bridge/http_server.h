#pragma once

#include <cstdint>
#include <string>

class BTZembrolitavance;

// The port the bridge listens on, as text; the command line may replace it before the server
// starts (at most 5 characters).
extern char portText[10];

// Serves the Scratch 2 editor's HTTP extension protocol on 127.0.0.1:portText, one request at
// a time, on a thread of its own. (Declaration agreed between modules; members are filled in
// by the server's implementation.)
class HTTPServer {
public:
    HTTPServer();
    virtual ~HTTPServer();  // Stop()
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Creates the listener on the calling thread and starts the server thread; does nothing
    // when the thread already runs. false when the listener cannot be made: startProblem then
    // holds the line for the log (address, port and the system's reason, ending in "\r\n").
    bool Start(BTZembrolitavance& robotLink);
    void Stop();

    // The port actually bound (useful when portText is "0"); 0 when not listening.
    [[nodiscard]] std::uint16_t BoundPort() const;

    std::string startProblem;
};
