/*
 * Checks how a resource name turns into a path for a given bin folder. The fixture lays out a
 * temporary tree with an installed folder and one beside the program, and the tests put files
 * there and compare the path that comes back. Those lookups take the bin folder as an argument, so
 * the place of the test binary plays no part, except in the last test, which starts from the real
 * executable.
 */
#include "app/core/shell/resources.h"

#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvet::resources {
namespace {

using testing_shell::TempDir;

class ResourceTree : public ::testing::Test {
protected:
    // The expected paths run through bin/.., which the file system can follow only while bin
    // exists as a folder.
    ResourceTree() {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(shared());
        std::filesystem::create_directories(beside());
    }
    std::filesystem::path bin() const { return root.path() / "bin"; }
    std::filesystem::path shared() const { return root.path() / "share/halvet/resources"; }
    std::filesystem::path beside() const { return bin() / "resources"; }
    // The parent folder must exist already: a failed open goes unnoticed here.
    static void touch(const std::filesystem::path& path) { std::ofstream file(path); }

    TempDir root;
};

TEST_F(ResourceTree, ResourcePathPrefersInstalledThenBesideThenNamesTheInstalledPlace) {
    touch(shared() / "both.conf");
    touch(beside() / "both.conf");
    touch(beside() / "beside.conf");
    std::filesystem::create_symlink(beside() / "missing-target", shared() / "dangling.conf");
    struct Row {
        std::string name;
        std::filesystem::path expected;
    };
    // The last name has an explicit length of 13 (11 for beside.conf, the NUL, the x). Read as a C
    // string it would shrink to beside.conf and wrongly match the file beside the program.
    const Row rows[] = {
        {"both.conf", bin() / "../share/halvet/resources/both.conf"},
        {"beside.conf", bin() / "resources/beside.conf"},
        {"nowhere.conf", bin() / "../share/halvet/resources/nowhere.conf"},
        {"dangling.conf", bin() / "../share/halvet/resources/dangling.conf"},  // followed: missing
        {std::string("beside.conf\0x", 13), bin() / "../share/halvet/resources" / std::string("beside.conf\0x", 13)},
    };
    for (const auto& row : rows) {
        auto path = resource_path_in(bin(), row.name);
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(*path, row.expected) << row.name;
    }
}

TEST_F(ResourceTree, NamesOutsideTheResourcesFolderAreRefused) {
    // The last name steps into a, back out, and then once more above the folder.
    for (std::string_view name : {"", "/etc/passwd", "../secret", "a/../../b"}) {
        auto path = resource_path_in(bin(), name);
        ASSERT_FALSE(path.has_value()) << name;
        EXPECT_EQ(path.error(), fmt::format("resource {}: not a relative name inside the resources folder", name));
    }
}

TEST_F(ResourceTree, ChromeExtensionIsCanonicalOnlyWhenPresent) {
    auto missing = chrome_extension_dir_in(bin());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, bin() / "../share/halvet/resources/chrome-extension");

    std::filesystem::create_directories(shared() / "chrome-extension");
    auto present = chrome_extension_dir_in(bin());
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(*present, std::filesystem::canonical(shared() / "chrome-extension"));
    // Searches the whole path, so the temporary root must be free of double dots too.
    EXPECT_EQ(present->string().find(".."), std::string::npos);
}

TEST(Resources, RunningExecutableIsTheBase) {
    auto executable = executable_path();
    ASSERT_TRUE(executable.has_value());
    // Tied to the file name of the test program; renaming the program means changing this line.
    EXPECT_EQ(executable->filename(), "halvet_core_tests");
    auto path = resource_path("x.conf");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, executable->parent_path() / "../share/halvet/resources/x.conf");
}

}  // namespace
}  // namespace halvet::resources
