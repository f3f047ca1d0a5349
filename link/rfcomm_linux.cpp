#include <cerrno>

#include "rfcomm.h"

// FIXME: placeholder until the BlueZ transport lands; replaced as a whole.
StreamResult OpenRfcommStream(std::uint64_t, COutputLog*) {
    StreamResult result;
    result.errorCode = EAFNOSUPPORT;
    return result;
}
