#include "request_assembler.h"

#include <algorithm>
#include <string_view>

namespace {

// The empty line that ends a request's header block.
constexpr std::string_view REQUEST_END = "\r\n\r\n";

}  // namespace

void RequestAssembler::Add(std::span<const std::uint8_t> bytes) {
    held.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

RequestAssembler::Front RequestAssembler::Next() const {
    const std::size_t end = std::string_view(held).substr(0, MAX_REQUEST_BYTES).find(REQUEST_END);
    if (end == std::string_view::npos) {
        return {held.size() <= MAX_REQUEST_BYTES ? State::Partial : State::TooBig, {}};
    }
    return {State::Whole, std::span(reinterpret_cast<const std::uint8_t*>(held.data()),
                                    end + REQUEST_END.size())};
}

void RequestAssembler::Drop(std::size_t length) {
    held.erase(0, length);
}

std::span<const std::uint8_t> RequestAssembler::Held() const {
    return std::span(reinterpret_cast<const std::uint8_t*>(held.data()),
                     std::min(held.size(), MAX_REQUEST_BYTES));
}
