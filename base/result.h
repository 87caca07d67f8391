// Fallible operations return Result<T>: the value, or a human-readable error text built as
// "context: cause" ("open {}: {}", "parse {}: {}"). Our code throws no exceptions.
//
//   Result<Config> load(path) {
//       auto text = read_file(path);
//       if (!text) return fail("read {}", path.string())(text.error());
//       ...
//   }
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace halvet {

template <typename T>
using Result = std::expected<T, std::string>;

// Unit value for Result<Ok>: success with nothing to return.
struct Ok {
    friend bool operator==(Ok, Ok) = default;
};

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
