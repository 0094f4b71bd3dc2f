// A value or the English message that says why there is none. The store, package, archive
// and crypto layers report failures this way; exceptions stay for programming errors.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace wren::core {

// A failure on its way into a Result of any value type; made by make_error_result.
struct ErrorText {
  std::string text;
  int code = 0;  // the errno behind the failure; 0 when none is known
};

// Moves `text` out (leaving it empty) into a failure that converts to every Result.
inline ErrorText make_error_result(std::string&& text, int code = 0) {
  ErrorText e{std::move(text), code};
  text.clear();
  return e;
}

template <class T>
class Result {
 public:
  // A bare string would be ambiguous for Result<std::string>: use make_value_result.
  Result(T value) requires(!std::is_same_v<T, std::string>)
      : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ErrorText e) : v_(std::in_place_index<1>, std::move(e.text)), code_(e.code) {}

  // Alternative index: 0 value, 1 error, 255 nothing (after a throwing replacement).
  std::size_t index() const { return v_.valueless_by_exception() ? 255 : v_.index(); }
  bool ok() const { return index() == 0; }

  // Throws std::bad_variant_access when the result failed.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  // The message of a failure, or a shared empty text for a success.
  const std::string& error() const {
    if (v_.valueless_by_exception()) throw std::bad_variant_access();
    if (v_.index() == 0) return empty_text();
    return std::get<1>(v_);
  }
  // The errno behind a failure, 0 when none is known or on success.
  int error_code() const { return ok() ? 0 : code_; }
  // The failure, message and errno, for a Result of another value type.
  ErrorText failure() const { return ErrorText{error(), error_code()}; }

  template <class U = T>
  static Result from_value(U&& value) {
    return Result(std::in_place_index<0>, std::forward<U>(value));
  }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> tag, U&& value) : v_(tag, std::forward<U>(value)) {}

  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }

  std::variant<T, std::string> v_;
  int code_ = 0;
};

// The value-less form: success is `failed` false with an empty `error`.
template <>
struct Result<void> {
  bool failed = false;
  std::string error;
  int code = 0;  // the errno behind a failure; 0 when none is known

  Result() = default;
  Result(ErrorText e) : failed(true), error(std::move(e.text)), code(e.code) {}
  bool ok() const { return !failed; }
  // Moves the failure out, message and errno, for a Result of another value type.
  ErrorText failure() && { return ErrorText{std::move(error), code}; }
};

inline Result<std::string> make_value_result(std::string&& value) {
  return Result<std::string>::from_value(std::move(value));
}

}  // namespace wren::core
