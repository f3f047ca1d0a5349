#include "request_verdict.h"

Verdict JudgeRequest(const RequestHead& head, const HTTPPacket& request,
                     const RequestSource& source, bool drivesNothing) {
    // The source first, whatever the request's form: a page learns nothing from how it is
    // refused.
    if (!head.wellFormed) return source.allowed ? Verdict::Unreadable : Verdict::Refused;
    if (head.announcesBody) return source.allowed ? Verdict::WithBody : Verdict::Refused;
    if (request.methodId == HTTPPacket::METHOD_OPTIONS) {
        return source.allowed ? Verdict::Preflight : Verdict::Refused;
    }
    if (!source.allowed && !drivesNothing) return Verdict::Refused;
    if (request.methodId == HTTPPacket::METHOD_GET) return Verdict::Serve;
    if (request.methodId == HTTPPacket::METHOD_HEAD) return Verdict::HeadersOnly;
    return Verdict::MethodNotAllowed;
}

const TurnedAway* TurnedAwayFor(Verdict verdict) {
    switch (verdict) {
        case Verdict::Unreadable:
            return &UNREADABLE;
        case Verdict::WithBody:
            return &WITH_BODY;
        case Verdict::MethodNotAllowed:
            return &METHOD_NOT_ALLOWED;
        case Verdict::Serve:
        case Verdict::HeadersOnly:
        case Verdict::Preflight:
        case Verdict::Refused:
            return nullptr;
    }
    return nullptr;
}
