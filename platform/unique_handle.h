#pragma once

#include <utility>

// Move-only owner of a system handle, closed exactly once. Traits gives the handle's type, its
// closed value and how to close it: descriptors and Windows sockets differ only in those.
template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    [[nodiscard]] Handle get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != Traits::INVALID; }
    explicit operator bool() const { return valid(); }

    [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::INVALID); }
    void reset(Handle handle = Traits::INVALID) {
        if (Handle old = std::exchange(handle_, handle); old != Traits::INVALID) Traits::Close(old);
    }

  private:
    Handle handle_ = Traits::INVALID;
};
