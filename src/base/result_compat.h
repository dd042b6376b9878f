// A small stand-in for std::expected<T, E>, used only where the standard
// library does not offer it (clang 14 over libstdc++ 12, for the fuzzing
// build). It covers the part of the interface the project uses.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qb::compat {

// Holds an error so that an expected can be built in its error state; the rvalue error() moves the
// error out, which expected's constructor from unexpected relies on.
template <typename E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};
// Deduction guide: unexpected(text) takes E from the argument, so callers need not spell the error
// type.
template <typename E>
unexpected(E) -> unexpected<E>;

// Holds either a T (variant index 0) or an E (index 1); every accessor goes through std::get, so
// reading the side that is not held throws std::bad_variant_access.
template <typename T, typename E>
class expected {
 public:
  using value_type = T;
  // Success with a value-initialised T, offered only when T can be default-constructed.
  expected() requires std::is_default_constructible_v<T> : data_(std::in_place_index<0>) {}
  // The constraints keep this forwarding constructor from taking another expected or an
  // unexpected<E>, which must reach their own constructors.
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>) expected(U&& value)
      : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  // Accepts unexpected<G> for any G that E can be built from, so a fail() of one error type can
  // fill a result of another.
  template <typename G>
  expected(unexpected<G> error) : data_(std::in_place_index<1>, std::move(error).error()) {}
  // As std::expected: from an expected of a type this one's value is made from.
  template <typename U>
  requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>)
      expected(expected<U, E>&& other)
      : data_(other.has_value()
                  ? std::variant<T, E>(std::in_place_index<0>, std::move(*other))
                  : std::variant<T, E>(std::in_place_index<1>, std::move(other).error())) {}

  // Index 0 means a value; operator bool is explicit, so `if (result)` works but the result never
  // turns into an integer silently.
  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(data_); }
  const T& operator*() const& { return std::get<0>(data_); }
  T&& operator*() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &std::get<0>(data_); }
  const T* operator->() const { return &std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }
  template <typename U>
  T value_or(U&& fallback) const& {
    // Copies the value out; the fallback is cast to T, so a value of another type is accepted.
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

// With no value to hold, only an optional error remains: an empty optional is success, which is
// what `return {};` builds.
template <typename E>
class expected<void, E> {
 public:
  using value_type = void;
  expected() = default;
  template <typename G>
  expected(unexpected<G> error) : error_(std::move(error).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // These do nothing; they exist so code written against both forms compiles.
  void operator*() const {}
  void value() const {}
  // Precondition: only after has_value() is false, as the optional is empty on success.
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace qb::compat
