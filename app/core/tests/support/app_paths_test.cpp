/*
 * Checks which directories the app resolves for its data, documents and logs, with a fake
 * environment standing in for the process variables and the user database. A table of cases feeds
 * one parameterized test that runs the three lookups and compares either the path or the error
 * text. The documents directory can also come from a user-dirs.dirs file below the home directory,
 * so a second test writes real files into a temporary home. The last test makes sure that a lookup
 * leaves no directories behind.
 */
#include "app/core/support/app_paths.h"

#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvet::app_paths {
namespace {

using testing_shell::FakeEnv;
using testing_shell::TempDir;

// One row of the table below. The rows are filled by position, so the order of the fields matters.
struct PathCase {
    // Also becomes the suffix of the GoogleTest name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    // The home directory from the user database, used when HOME is not set; nullopt means the
    // database has none.
    std::optional<std::string> user_db_home;
    // Expected results; an empty string means the lookup fails.
    std::string data;
    std::string documents;
    std::string logs;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `PathCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

class PathResolution : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathResolution, FollowsHomeAndXdgVariables) {
    const auto& c = GetParam();
    FakeEnv fake{.variables = c.variables, .user_db_home = c.user_db_home};
    auto env = fake.environment();
    // An ASSERT that fails in here leaves only the lambda, so the remaining lookups of the case
    // are still checked.
    auto check = [](const Result<std::filesystem::path>& result, const std::string& expected, std::string_view error) {
        if (expected.empty()) {
            // The streamed text is evaluated only on failure, which here means the result does
            // hold a path to print.
            ASSERT_FALSE(result.has_value()) << result->string();
            EXPECT_EQ(result.error(), error);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->string(), expected);
        }
    };
    // Each lookup has its own error text, so a failure tells which directory could not be
    // resolved.
    check(app_data_dir(env), c.data, "could not resolve user data directory");
    check(documents_dir(env), c.documents, "could not resolve user documents directory");
    check(log_dir(env), c.logs, "could not resolve user log directory");
}

// HOME wins over the user database: with "/h" and "/db" both given, everything lies under "/h".
// XDG_DATA_HOME and XDG_STATE_HOME replace the ".local" parts, so data and logs resolve even
// without a home, while documents then fail. A relative value such as "rel" is ignored and the
// default below HOME is used.
INSTANTIATE_TEST_SUITE_P(Table, PathResolution,
                         ::testing::Values(PathCase{"home_only",
                                                    {{"HOME", "/h"}},
                                                    "/db",
                                                    "/h/.local/share/app.halvet.Halvet",
                                                    "/h/Documents/Halvet",
                                                    "/h/.local/state/Halvet/logs"},
                                           PathCase{"home_empty_uses_user_db",
                                                    {{"HOME", ""}},
                                                    "/db",
                                                    "/db/.local/share/app.halvet.Halvet",
                                                    "/db/Documents/Halvet",
                                                    "/db/.local/state/Halvet/logs"},
                                           PathCase{"home_unset_uses_user_db",
                                                    {},
                                                    "/db",
                                                    "/db/.local/share/app.halvet.Halvet",
                                                    "/db/Documents/Halvet",
                                                    "/db/.local/state/Halvet/logs"},
                                           PathCase{"no_home_at_all", {{"HOME", ""}}, "", "", "", ""},
                                           PathCase{"user_db_home_empty", {}, std::string(""), "", "", ""},
                                           PathCase{"xdg_set",
                                                    {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
                                                    std::nullopt,
                                                    "/d/app.halvet.Halvet",
                                                    "/h/Documents/Halvet",
                                                    "/s/Halvet/logs"},
                                           PathCase{"xdg_without_home",
                                                    {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
                                                    std::nullopt,
                                                    "/d/app.halvet.Halvet",
                                                    "",
                                                    "/s/Halvet/logs"},
                                           PathCase{"xdg_relative_or_empty_ignored",
                                                    {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_STATE_HOME", ""}},
                                                    std::nullopt,
                                                    "/h/.local/share/app.halvet.Halvet",
                                                    "/h/Documents/Halvet",
                                                    "/h/.local/state/Halvet/logs"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentsDir, ReadsUserDirsFile) {
    TempDir home;
    // An output stream creates the file but not its directory, so `.config` has to exist first.
    std::filesystem::create_directories(home.path() / ".config");
    struct Row {
        std::string file;
        std::filesystem::path expected;
    };
    // `$HOME` is replaced by the home directory, an absolute path is taken as it is, and escaped
    // quotes become plain ones. The relative value and the one without a closing quote are
    // rejected and fall back to "Documents". "Halvet" is appended in each case.
    const Row rows[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home.path() / "Dokumente/Halvet"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs/Halvet"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home.path() / "My \"Docs\"/Halvet"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home.path() / "Halvet"},
        {"XDG_DOCUMENTS_DIR=relative\n", home.path() / "Documents/Halvet"},
        {"XDG_DOCUMENTS_DIR=\"unterminated\n", home.path() / "Documents/Halvet"},
    };
    FakeEnv fake{.variables = {{"HOME", home.path().string()}}};
    for (const auto& row : rows) {
        {
            // Opening the file truncates it, so no row sees the text of the one before. The inner
            // block closes the stream, which flushes the text before the lookup reads it.
            std::ofstream file(home.path() / ".config/user-dirs.dirs");
            file << row.file;
        }
        auto dir = documents_dir(fake.environment());
        // Ends the test on failure, because the next line reads the path out of the result.
        ASSERT_TRUE(dir.has_value()) << row.file;
        EXPECT_EQ(*dir, row.expected) << row.file;
    }
}

TEST(AppPaths, LookupsCreateNothing) {
    TempDir home;
    FakeEnv fake{.variables = {{"HOME", home.path().string()}}};
    // The lookups must succeed here: a failed one would leave the home empty too and prove
    // nothing.
    ASSERT_TRUE(app_data_dir(fake.environment()).has_value());
    ASSERT_TRUE(documents_dir(fake.environment()).has_value());
    ASSERT_TRUE(log_dir(fake.environment()).has_value());
    // Covers parent directories as well: not even ".local" may have been created.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
}  // namespace halvet::app_paths
