#include "scratch3_documents.h"

#include <vector>

#include "http_answers.h"
#include "scratch3_help_page.h"

namespace {

constexpr std::string_view DOCUMENTS = "scratch3";
constexpr std::string_view EXTENSION_FILE = "norvane.js";

// A query (a page's way of dodging caches) names the same document.
std::string_view WithoutQuery(std::string_view segment) {
    return segment.substr(0, segment.find('?'));
}

}  // namespace

bool AsksForDocument(const HTTPPacket& request) {
    return !request.segments.empty() && WithoutQuery(request.segments.front()) == DOCUMENTS;
}

std::string DocumentAnswerFor(const HTTPPacket& request, const DocumentContext& context) {
    const std::vector<std::string>& segments = request.segments;
    std::string answer;
    if (segments.size() == 1 || (segments.size() == 2 && segments[1].starts_with('?'))) {
        answer = DocumentAnswer(
            "200 OK", "text/html; charset=utf-8",
            Scratch3HelpPage(context.port, context.robotConnected, context.addedOrigins));
    } else if (segments.size() == 2 && WithoutQuery(segments[1]) == EXTENSION_FILE) {
        answer =
            DocumentAnswer("200 OK", "text/javascript; charset=utf-8", context.extensionScript);
    } else {
        const std::string helpAddress = Scratch3HelpAddress(context.port);
        answer = DocumentAnswer("404 Not Found", "text/plain; charset=utf-8",
                                "Norvane has no such page. The robot's Scratch 3 extension is " +
                                    helpAddress + std::string(EXTENSION_FILE) + ", and " +
                                    helpAddress + " tells how to load it.\n");
    }
    // Right after the status line: the rest of the headers end with Content-Length and the
    // empty line.
    answer.insert(answer.find("\r\n") + 2, CorsHeaders(context.editorOrigin));
    return answer;
}
