// Fallible operations return Result<T>: the value, or a human-readable error text built as
// "context: cause" ("open {}: {}", "parse {}: {}"). Our code throws no exceptions. A Result cannot be dropped
// silently: discarding one is a warning (an error under -Werror); where dropping is deliberate, say why and write
// `std::ignore = call();`.
//
//   Result<Config> load(const std::filesystem::path& path) {
//       auto text = file_io::read_file(path);
//       if (!text) return err(with_context(fmt::format("read {}", path.string()), text.error()));
//       ...
//   }
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace halvet {

// std::expected<T, std::string> that the compiler will not let a caller ignore.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

public:
    using Base::Base;
    Result() requires std::is_default_constructible_v<T> : Base() {}
    // From the library type itself, which inheriting constructors leave out.
    Result(Base base) : Base(std::move(base)) {}
};

// std::expected with an error type other than text, that the compiler will not let a caller ignore either.
template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
    using Base = std::expected<T, E>;

public:
    using Base::Base;
    Expected() requires std::is_default_constructible_v<Base> : Base() {}
    Expected(Base base) : Base(std::move(base)) {}
};

// Two results compare as std::expected's; the library's value comparison would otherwise take the derived type for
// a value.
template <typename T, typename E, typename U, typename F>
bool operator==(const Expected<T, E>& a, const Expected<U, F>& b) {
    return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<U, F>&>(b);
}

template <typename T, typename E, typename F>
bool operator==(const Expected<T, E>& a, const std::unexpected<F>& error) {
    return !a.has_value() && a.error() == error.error();
}

// Unit value for Result<Ok>: success with nothing to return.
struct Ok {
    friend bool operator==(Ok, Ok) = default;
};

// Comparisons as std::expected's, written for Result itself: against the derived type the library's own overloads
// (with a value, with an error, with another result) all match the same call and make it ambiguous.
template <typename T, typename U>
bool operator==(const Result<T>& a, const Result<U>& b) {
    return static_cast<const std::expected<T, std::string>&>(a) == static_cast<const std::expected<U, std::string>&>(b);
}

template <typename T>
bool operator==(const Result<T>& a, const std::unexpected<std::string>& error) {
    return !a.has_value() && a.error() == error.error();
}

namespace detail {
template <typename U>
inline constexpr bool kIsExpectedLike = false;
template <typename V, typename E>
inline constexpr bool kIsExpectedLike<std::expected<V, E>> = true;
template <typename V>
inline constexpr bool kIsExpectedLike<Result<V>> = true;
template <typename E>
inline constexpr bool kIsExpectedLike<std::unexpected<E>> = true;

template <typename U>
concept PlainValue = !kIsExpectedLike<U>;
}  // namespace detail

template <typename T, detail::PlainValue U>
bool operator==(const Result<T>& a, const U& value) {
    return a.has_value() && *a == value;
}

inline std::unexpected<std::string> err(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

template <typename... Args>
std::unexpected<std::string> errf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<std::string>(fmt::format(format, std::forward<Args>(args)...));
}

// "context: cause".
inline std::string with_context(std::string_view context, std::string_view cause) {
    return fmt::format("{}: {}", context, cause);
}

// Prefixes the error of a failed result with a context phrase; passes a value through unchanged.
template <typename T>
Result<T> context(Result<T> result, std::string_view context_text) {
    if (result) {
        return result;
    }
    return err(with_context(context_text, result.error()));
}

}  // namespace halvet
