#include "bridge_notices.h"

#include "scratch3_help_page.h"

void BridgeNotices::Start(std::uint16_t boundPort) {
    port = boundPort;
    refusedSources.clear();
    turnedAwayTold.clear();
    editorsTold.clear();
}

void BridgeNotices::Tell(const std::string& line) {
    if (notice) notice(line);
}

void BridgeNotices::Refused(const RequestSource& source) {
    const std::string key = (source.sandboxed ? "sandboxed " : "") + source.refusedFrom;
    if (refusedSources.size() < MAX_REFUSED_SOURCES_TOLD && refusedSources.insert(key).second) {
        Tell(RefusalLogLine(source, Scratch3HelpAddress(port)));
    }
}

void BridgeNotices::TurnedAwayOne(const TurnedAway& why) {
    if (turnedAwayTold.insert(why.logLine).second) Tell(std::string(why.logLine));
}

void BridgeNotices::EditorArrived(const std::string& origin) {
    if (!origin.empty() && editorsTold.insert(origin).second) {
        Tell("A Scratch 3 editor is talking to Norvane, from " + origin + ".\r\n");
    }
}

void BridgeNotices::MotionGivenUp(const std::string& block, std::chrono::milliseconds bound) {
    const std::string wait = bound.count() % 1000 == 0
                                 ? std::to_string(bound.count() / 1000) + " seconds"
                                 : std::to_string(bound.count()) + " ms";
    Tell("The robot did not say it had finished \"" + block + "\" within " + wait +
         ", so Norvane ended that block without it.\r\n");
}

void BridgeNotices::EditorSilent() {
    Tell(std::string(EDITOR_SILENT_LINE));
}
