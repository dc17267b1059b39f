#pragma once
// Errors are values: a Result holds either the value or the one user-facing text
// that the failing operation answers.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace dravin {

// The user-facing text of a failure. Converts to any Result<T>, so a caller can
// pass a failure on with `return other.error();`.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Failure& error() const { assert(!ok()); return std::get<1>(state_); }
    const std::string& error_text() const { return error().text; }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Failure& error() const { assert(!ok()); return *failure_; }
    const std::string& error_text() const { return error().text; }

private:
    std::optional<Failure> failure_;
};

// "<message> (os error N)", the form every system failure text takes.
std::string os_error_text(int error_number);

}  // namespace dravin
