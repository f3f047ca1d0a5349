#pragma once

#include "http_answers.h"
#include "http_packet.h"
#include "request_gate.h"
#include "request_head.h"

// What the bridge does with one whole request, decided from its head and its source before
// anything else is done with it. The editors send plain GET requests without a body; every
// other form is answered without reaching the robot, and a form whose end cannot be trusted
// ends its connection, so that nothing behind it is read as a request of its own.
enum class Verdict {
    Serve,             // GET: answered as the editors' protocol says
    HeadersOnly,       // HEAD: the headers GET would get, and nothing reaches the robot
    Preflight,         // OPTIONS from an allowed source: what the page may do
    Refused,           // 403, and the connection ends: a web page that is not an editor's
    Unreadable,        // 400, and the connection ends: not a request an editor sends
    WithBody,          // 400, and the connection ends: a body, which could pose as a request
    MethodNotAllowed,  // 405: another method; the connection stays, since its end is sure
};

// `drivesNothing`: the request asks for something anyone may have (the cross-domain policy,
// the Scratch 3 extension and its help page), so a refused source gets it too.
[[nodiscard]] Verdict JudgeRequest(const RequestHead& head, const HTTPPacket& request,
                                   const RequestSource& source, bool drivesNothing);

// The answer that turns the request away, for the verdicts that have one of those; none for the
// others (a refusal has its own answer, which refused extensions have always read).
[[nodiscard]] const TurnedAway* TurnedAwayFor(Verdict verdict);
