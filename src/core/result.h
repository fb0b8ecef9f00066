#pragma once
// A value or a human-readable error text. No exceptions cross module borders.
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qedrin {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success or an error text.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

// `fn()` (a Result), with an escaping exception turned into the error
// "`what`: <its text>" (or `what` alone), so that a fault in one piece of work
// never takes its caller down.
template <typename Fn>
auto fault_as_error(std::string_view what, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return err(std::string(what) + ": " + e.what());
  } catch (...) {
    return err(std::string(what));
  }
}

}  // namespace qedrin

// Early return of the error of a Result expression. Each use names its
// result afresh, so a use inside another's expression (a lambda body) hides
// nothing.
#define QEDRIN_TRY_STATUS(expr) QEDRIN_TRY_STATUS_AS_(expr, QEDRIN_TRY_NAME_(qedrin_try_r_, __COUNTER__))
#define QEDRIN_TRY_NAME_(base, n) QEDRIN_TRY_NAME_JOIN_(base, n)
#define QEDRIN_TRY_NAME_JOIN_(base, n) base##n
#define QEDRIN_TRY_STATUS_AS_(expr, name)               \
  do {                                                  \
    auto&& name = (expr);                               \
    if (!name.ok()) return ::qedrin::err(name.error()); \
  } while (0)
