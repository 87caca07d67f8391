/*
 * Checks how the app's login item is written, read back and removed as a freedesktop autostart
 * entry. desktop_entry builds the text for an executable, set_enabled_at creates or deletes
 * app.halvet.Halvet.desktop in the folder it is given, and is_enabled_at judges the state from
 * that file. The tests that touch the disk each use their own TempDir, so no state passes between
 * them.
 */
#include "app/core/shell/login_item.h"

#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace halvet::login_item {
namespace {

using testing_shell::read_file;
using testing_shell::TempDir;

TEST(LoginItem, ExecValueIsQuotedAndEscaped) {
    struct Row {
        std::string executable;
        std::string exec;
    };
    // Two escapings stack up: inside quotes a backslash goes before $, `, " and \, then each
    // backslash is doubled for the file's string format. So $ ends up behind two backslashes and a
    // single backslash becomes four. % is doubled but needs no quotes; a space needs quotes but no
    // escape.
    const Row rows[] = {
        {"/usr/bin/halvet-app", "/usr/bin/halvet-app"},
        {"/opt/My Apps/halvet-app", "\"/opt/My Apps/halvet-app\""},
        {"/opt/a$b`c\"d/halvet-app", "\"/opt/a\\\\$b\\\\`c\\\\\"d/halvet-app\""},
        {"/opt/back\\slash/halvet-app", "\"/opt/back\\\\\\\\slash/halvet-app\""},
        {"/opt/100%/halvet-app", "/opt/100%%/halvet-app"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(desktop_entry(row.executable),
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=Halvet\n"
                  "Exec=" +
                      row.exec +
                      "\n"
                      "Terminal=false\n"
                      "X-GNOME-Autostart-enabled=true\n")
            << row.executable;
    }
}

TEST(LoginItem, EnableWritesTheFileAndDisableRemovesIt) {
    TempDir config;
    auto autostart = config.path() / "autostart";
    EXPECT_FALSE(is_enabled_at(autostart));

    ASSERT_TRUE(set_enabled_at(autostart, "/usr/bin/halvet-app", true).has_value());
    auto file = autostart / "app.halvet.Halvet.desktop";
    EXPECT_EQ(read_file(file), desktop_entry("/usr/bin/halvet-app"));
    EXPECT_TRUE(is_enabled_at(autostart));
    struct stat info {};
    ASSERT_EQ(::stat(autostart.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(set_enabled_at(autostart, "/usr/bin/halvet-app", false).has_value());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(is_enabled_at(autostart));
    EXPECT_TRUE(set_enabled_at(autostart, "/usr/bin/halvet-app", false).has_value());  // already off
}

TEST(LoginItem, AFileThatSwitchesItselfOffReadsAsDisabled) {
    TempDir config;
    for (std::string_view line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        {
            // The inner scope closes the stream, so the text is on disk before is_enabled_at reads
            // it.
            std::ofstream file(config.path() / "app.halvet.Halvet.desktop");
            file << "[Desktop Entry]\nType=Application\n" << line << "\n";
        }
        EXPECT_FALSE(is_enabled_at(config.path())) << line;
    }
}

TEST(LoginItem, FailuresAreReported) {
    TempDir config;
    { std::ofstream blocker(config.path() / "autostart"); }
    auto made = set_enabled_at(config.path() / "autostart", "/usr/bin/halvet-app", true);
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().starts_with("mkdir " + (config.path() / "autostart").string() + ": ")) << made.error();

    // A folder that is not empty takes the entry's name, so removing it as a file fails.
    std::filesystem::create_directories(config.path() / "locked/app.halvet.Halvet.desktop/inner");
    auto removed = set_enabled_at(config.path() / "locked", "/usr/bin/halvet-app", false);
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(removed.error().starts_with("remove ")) << removed.error();
}

}  // namespace
}  // namespace halvet::login_item
