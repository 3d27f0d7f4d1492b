// Error values for operations that can fail.
//
// An Error holds a chain of messages, outermost first: the lowest layer creates it with the cause,
// and every caller on the way up may put its own context in front ("No se pudo leer x: <cause>").
// No exception crosses a module boundary; fallible operations return Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korvane {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Puts `message` in front of the chain and returns the error, for `return std::unexpected(e.context(..))`.
  Error& context(std::string message) & {
    chain_.insert(chain_.begin(), std::move(message));
    return *this;
  }
  Error&& context(std::string message) && { return std::move(context(std::move(message))); }

  // The messages, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost message: the cause itself.
  const std::string& cause() const;
  // The whole chain joined by ": ".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// `return fail("Port {} is busy", port);`
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace korvane

// Evaluates a Result or Status expression; on error returns that error from the enclosing function
// (whose result type must be a Result or Status), otherwise yields the value.
//   auto port = KORVANE_TRY(r.read_uint(65535, "u16"));
// (std::expected of g++ 12 has no and_then/transform.)
#define KORVANE_TRY(...)                                                                      \
  ({                                                                                          \
    auto&& korvane_try_result_ = (__VA_ARGS__);                                               \
    if (!korvane_try_result_) return std::unexpected(std::move(korvane_try_result_).error()); \
    std::move(korvane_try_result_).value();                                                   \
  })

template <>
struct fmt::formatter<korvane::Error> : fmt::formatter<std::string_view> {
  auto format(const korvane::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
