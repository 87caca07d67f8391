// A new, owner-only folder under the system's temporary folder for one test, removed with all it holds when the
// object goes. Each is made fresh (mkdtemp), so no test meets a folder left by another run or owned by another user.
//
//   testing::TempDir temp;
//   std::ofstream(temp.path() / "build") << "57";
//
// One owner; not shared between threads while it is made or removed.
#pragma once

#include <filesystem>

namespace halvet::testing {

class TempDir {
public:
    // Ends the process with a message when the folder cannot be made: no test can run without it.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace halvet::testing
