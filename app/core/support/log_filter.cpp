/*
 * Parses a comma-separated list of levels and target=level pairs into directives, then answers
 * whether an event passes. from_variable() collects the valid pieces and reports the bad ones as
 * warnings; the constructor removes duplicates and sorts by target length. enabled() relies on
 * that order, since it stops at the first matching target.
 */
#include "app/core/support/log_filter.h"

#include "base/result.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <expected>

namespace halvet::logging {

namespace {

// Each row must sit at the numeric value of its level, because level_name() indexes the table with
// it. Names stay in lower case, as parse_level() lowers only the input.
constexpr std::array<std::pair<std::string_view, LogLevel>, 5> kLevels = {{
    {"trace", LogLevel::Trace},
    {"debug", LogLevel::Debug},
    {"info", LogLevel::Info},
    {"warn", LogLevel::Warn},
    {"error", LogLevel::Error},
}};

std::optional<LogLevel> parse_level(std::string_view text) {
    for (const auto& [name, level] : kLevels) {
        if (text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            })) {
            return level;
        }
    }
    return std::nullopt;
}

// A directive, or the reason the piece is not one.
Expected<Directive, std::string> parse_directive(std::string_view piece) {
    // Without "=" the whole piece must be a level, which then applies to all targets. Spaces are
    // not trimmed, so " info" is an unknown level.
    auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
        if (auto level = parse_level(piece)) {
            return Directive{.target = {}, .level = *level};
        }
        return std::unexpected(fmt::format("unknown level `{}`", piece));
    }
    std::string_view target = piece.substr(0, equals);
    std::string_view level_text = piece.substr(equals + 1);
    if (target.empty()) {
        return std::unexpected(std::string("missing target"));
    }
    if (target.find_first_of("[]{}") != std::string_view::npos) {
        return std::unexpected(std::string("span and field selectors are not supported"));
    }
    if (level_text.empty()) {
        return std::unexpected(std::string("missing level"));
    }
    auto level = parse_level(level_text);
    if (!level) {
        return std::unexpected(fmt::format("unknown level `{}`", level_text));
    }
    return Directive{.target = std::string(target), .level = *level};
}

}  // namespace

std::string_view level_name(LogLevel level) {
    return kLevels[static_cast<std::size_t>(level)].first;
}

LevelFilter LevelFilter::from_variable(const std::optional<std::string>& value, std::vector<std::string>& warnings) {
    const std::vector<Directive> errors_only = {Directive{.target = {}, .level = LogLevel::Error}};
    if (!value) {
        return LevelFilter({Directive{.target = {}, .level = LogLevel::Info}});
    }
    if (!text::is_valid_utf8(*value)) {
        return LevelFilter(errors_only);
    }
    std::vector<Directive> directives;
    std::string_view rest = *value;
    while (true) {
        auto comma = rest.find(',');
        // With no comma left, substr(0, npos) takes the whole rest. Empty pieces, as in
        // "info,,halvet=debug" or after a final comma, are passed over without a warning.
        std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) {
            if (auto directive = parse_directive(piece)) {
                directives.push_back(std::move(*directive));
            } else {
                warnings.push_back(fmt::format("ignoring `{}`: {}", piece, directive.error()));
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return LevelFilter(directives.empty() ? errors_only : std::move(directives));
}

LevelFilter::LevelFilter(std::vector<Directive> directives) {
    // A later directive for the same target replaces an earlier one.
    for (auto& directive : directives) {
        // The old entry is erased before the new one is moved in, because the comparison still
        // needs directive.target.
        std::erase_if(m_directives, [&](const Directive& d) { return d.target == directive.target; });
        m_directives.push_back(std::move(directive));
    }
    // For "warn,halvet=info,halvet::prefs=debug" the order becomes halvet::prefs, halvet, then the
    // empty target. Two different targets of equal length cannot both begin the same name, so ties
    // do not affect the answer.
    std::stable_sort(m_directives.begin(), m_directives.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    m_most_verbose = LogLevel::Error;
    for (const auto& directive : m_directives) {
        // Lower values are more verbose, so the minimum is the level below which no directive lets
        // anything through.
        m_most_verbose = std::min(m_most_verbose, directive.level);
    }
}

bool LevelFilter::enabled(LogLevel level, std::string_view target) const {
    for (const auto& directive : m_directives) {
        // This is a plain character prefix, not a match on whole "::" segments: "halvet::pre" also
        // covers "halvet::prefs". With "warn,halvet=info", a Debug event from "halvet::ui" stops
        // at the halvet entry and is refused.
        if (target.starts_with(directive.target)) {
            return level >= directive.level;
        }
    }
    return false;
}

}  // namespace halvet::logging
