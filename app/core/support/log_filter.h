// The level filter of the log: directives read once from the filter variable.
//
//   std::vector<std::string> warnings;
//   auto filter = LevelFilter::from_variable(env.variable("HALVET_LOG"), warnings);   // absent -> "info"
//   for (auto& w : warnings) print(w);                                   // "ignoring `bogus=`: missing level"
//   if (filter.enabled(LogLevel::Debug, "halvet::prefs")) ...
#pragma once

#include "base/log_sink.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::logging {

// Enables `level` and everything less verbose for every target that begins with `target` (empty: all targets).
struct Directive {
    std::string target;
    LogLevel level = LogLevel::Info;
    friend bool operator==(const Directive&, const Directive&) = default;
};

std::string_view level_name(LogLevel level);

// Immutable after construction; thread-safe to read.
class LevelFilter {
public:
    // Absent: "info". Present but empty, not UTF-8, or without a valid directive: errors only. Each invalid piece
    // adds one warning "ignoring `{}`: {}".
    static LevelFilter from_variable(const std::optional<std::string>& value, std::vector<std::string>& warnings);
    explicit LevelFilter(std::vector<Directive> directives);

    // The most specific matching directive (longest target) decides; no match means not enabled.
    bool enabled(LogLevel level, std::string_view target) const;
    // The most verbose level any directive enables.
    LogLevel most_verbose() const { return m_most_verbose; }
    // Most specific first.
    const std::vector<Directive>& directives() const { return m_directives; }

private:
    std::vector<Directive> m_directives;
    LogLevel m_most_verbose = LogLevel::Error;
};

}  // namespace halvet::logging
