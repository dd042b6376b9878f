// Errors as values: an Error carries a chain of messages, the outermost added
// last. Only outermost() ever reaches a command reply, an event or stderr.
#pragma once

#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#else
#include "base/result_compat.h"
#endif
#include <string>
#include <utility>
#include <vector>

namespace qb {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in a new outer message; the old messages stay below it.
  Error context(std::string message) && {
    chain_.push_back(std::move(message));
    return std::move(*this);
  }
  Error context(std::string message) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(message));
  }

  const std::string& outermost() const { return chain_.back(); }
  // Innermost first.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

#if defined(__cpp_lib_expected)
template <typename T = void>
using Result = std::expected<T, Error>;
using Failure = std::unexpected<Error>;
#else
template <typename T = void>
using Result = compat::expected<T, Error>;
using Failure = compat::unexpected<Error>;
#endif

// Use only the common part of the interface: `if (!r)`, `*r`, `r->`,
// `r.value()`, `r.error()`, `r.value_or(x)`, fail(), QB_TRY, QB_TRY_ASSIGN.
inline Failure fail(std::string message) {
  return Failure(Error(std::move(message)));
}
inline Failure fail(Error error) {
  return Failure(std::move(error));
}

}  // namespace qb

// QB_TRY(expr): returns the error of a failed Result from the enclosing function.
// QB_TRY_ASSIGN(var, expr): declares var from the value of a successful Result.
#define QB_CONCAT_INNER(a, b) a##b
#define QB_CONCAT(a, b) QB_CONCAT_INNER(a, b)
#define QB_TRY(expr)                                                         \
  do {                                                                       \
    auto&& qb_try_result = (expr);                                           \
    if (!qb_try_result) return ::qb::fail(std::move(qb_try_result).error()); \
  } while (0)
#define QB_TRY_ASSIGN(var, expr) QB_TRY_ASSIGN_IMPL(QB_CONCAT(qb_try_, __LINE__), var, expr)
#define QB_TRY_ASSIGN_IMPL(tmp, var, expr)             \
  auto tmp = (expr);                                   \
  if (!tmp) return ::qb::fail(std::move(tmp).error()); \
  var = std::move(tmp).value()
