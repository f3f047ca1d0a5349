#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "http_answers.h"
#include "request_gate.h"

// The lines the bridge gives its owner's log, each told once where a flood could repeat it: a
// page may send thirty refused requests a second, a program any number of broken ones.
class BridgeNotices {
  public:
    // Given each line (ending in "\r\n"), on the server thread; may be empty.
    std::function<void(const std::string&)> notice;

    // Said when the editor has gone quiet while the robot's motors ran, and they were stopped.
    static constexpr std::string_view EDITOR_SILENT_LINE =
        "The Scratch editor stopped asking; the robot's motors were stopped.\r\n";

    // Forgets what was told: a new start tells everything again.
    void Start(std::uint16_t port);
    // Once for each page (or description of one), up to a bound: a local program can name any
    // host it likes.
    void Refused(const RequestSource& source);
    // Once for each kind.
    void TurnedAwayOne(const TurnedAway& why);
    // Once for each editor's origin: the first sign that the extension was loaded as it must be.
    void EditorArrived(const std::string& origin);
    void MotionGivenUp(const std::string& block, std::chrono::milliseconds bound);
    void EditorSilent();

  private:
    void Tell(const std::string& line);

    static constexpr std::size_t MAX_REFUSED_SOURCES_TOLD = 100;
    std::uint16_t port = 0;
    std::set<std::string> refusedSources;
    std::set<std::string_view> turnedAwayTold;
    std::set<std::string> editorsTold;  // only the editors' own origins come here
};
