/*
 * Checks how the text of a filter variable turns into directives and warnings, and how those
 * directives then judge a level and a target. The parameterized suite sends each FilterCase
 * through LevelFilter::from_variable and compares both results; the last test asks a parsed filter
 * about single records.
 */
#include "app/core/support/log_filter.h"

#include <gtest/gtest.h>

namespace halvet::logging {
namespace {

struct FilterCase {
    // Ends up in the test name through the generator passed to INSTANTIATE_TEST_SUITE_P, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    // Absent and empty are different inputs: nullopt gives Info for all targets, while an empty
    // text leaves errors only.
    std::optional<std::string> value;
    std::vector<Directive> directives;  // most specific first
    std::vector<std::string> warnings;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class FilterGrammar : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterGrammar, ParsesDirectivesAndWarns) {
    const auto& c = GetParam();
    std::vector<std::string> warnings;
    auto filter = LevelFilter::from_variable(c.value, warnings);
    EXPECT_EQ(filter.directives(), c.directives);
    EXPECT_EQ(warnings, c.warnings);
}

// The expected result when no valid directive is left. Its empty target is a prefix of every
// target, so errors still pass from everywhere.
const Directive kErrorsOnly{.target = "", .level = LogLevel::Error};

// Parts are judged one by one: a bad part adds a warning and the good ones still count, as in
// "debug,bogus=". Empty parts between commas are skipped silently. The text that is not UTF-8 ends
// in errors only, without a warning.
INSTANTIATE_TEST_SUITE_P(
    Values, FilterGrammar,
    ::testing::Values(
        FilterCase{"absent", std::nullopt, {{"", LogLevel::Info}}, {}}, FilterCase{"empty", "", {kErrorsOnly}, {}},
        FilterCase{"only_commas", ",,", {kErrorsOnly}, {}}, FilterCase{"level", "debug", {{"", LogLevel::Debug}}, {}},
        FilterCase{"level_any_case", "WARN", {{"", LogLevel::Warn}}, {}},
        FilterCase{"valid_and_invalid", "debug,bogus=", {{"", LogLevel::Debug}}, {"ignoring `bogus=`: missing level"}},
        FilterCase{"only_invalid",
                   "loud,=info",
                   {kErrorsOnly},
                   {"ignoring `loud`: unknown level `loud`", "ignoring `=info`: missing target"}},
        FilterCase{"bad_level", "prefs=verbose", {kErrorsOnly}, {"ignoring `prefs=verbose`: unknown level `verbose`"}},
        FilterCase{"selector",
                   "prefs[span]=debug",
                   {kErrorsOnly},
                   {"ignoring `prefs[span]=debug`: span and field selectors are not supported"}},
        FilterCase{"targets_most_specific_first",
                   "warn,halvet=info,halvet::audio=trace,,",
                   {{"halvet::audio", LogLevel::Trace}, {"halvet", LogLevel::Info}, {"", LogLevel::Warn}},
                   {}},
        FilterCase{"later_same_target_wins", "prefs=debug,prefs=error", {{"prefs", LogLevel::Error}}, {}},
        FilterCase{"not_utf8", std::string("debug\xff"), {kErrorsOnly}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LevelFilter, MostSpecificTargetDecidesAndUnmatchedIsDropped) {
    std::vector<std::string> warnings;
    // For "halvet::audio::aec" both targets are prefixes, but the longer "halvet::audio" decides.
    // A Warn there is dropped although "halvet=debug" alone would let it through.
    auto filter = LevelFilter::from_variable("halvet=debug,halvet::audio=error", warnings);
    struct Row {
        LogLevel level;
        std::string_view target;
        bool enabled;
    };
    const Row rows[] = {
        {LogLevel::Debug, "halvet::prefs", true},   // "halvet" prefix
        {LogLevel::Trace, "halvet::prefs", false},  //
        {LogLevel::Warn, "halvet::audio::aec", false},
        {LogLevel::Error, "halvet::audio::aec", true},
        {LogLevel::Error, "provider", false},  // no directive matches
        {LogLevel::Info, "halvetx", true},     // a plain text prefix, as directives are
    };
    for (const auto& row : rows) {
        EXPECT_EQ(filter.enabled(row.level, row.target), row.enabled) << row.target << " " << level_name(row.level);
    }
    // The widest level of any directive, here Debug from "halvet=debug" and not Error from the
    // longer target.
    EXPECT_EQ(filter.most_verbose(), LogLevel::Debug);
}

}  // namespace
}  // namespace halvet::logging
