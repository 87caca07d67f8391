/*
 * Exercises atomic file writes and capped reads on a real file system, checking error texts, modes
 * and which files remain. Each test works in a temporary directory of its own that the fixture
 * makes and removes. Cases that need an unprivileged user or a file size limit run in a forked
 * child, which sends the action's error text back through a pipe; the parent then checks that text
 * and, for writes, the state of the files.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info = {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `action` in a forked child after `setup` and returns its error text, or "ok". Used for limits that
// must not touch the test process: an unprivileged user, a file size limit.
std::string run_in_child(const std::function<void()>& setup, const std::function<Result<Ok>()>& action) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        setup();
        Result<Ok> result = action();
        std::string text = result ? "ok" : result.error();
        // Plain write() and _exit() keep the child from flushing stdio buffers it inherited or
        // running the test program's exit handlers. A short write shows up as status 3.
        ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    // The loop ends at end of file, which comes only once every write end is closed; that is why
    // the parent closes its own copy first. Reading before waitpid() also lets the child send more
    // than the pipe holds.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A setup that cannot drop privileges exits with 2 and a crash fails WIFEXITED, so neither
    // passes for a result of the action.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
}

// Root ignores permission bits, so permission failures are produced as "nobody".
std::string run_unprivileged(const std::function<Result<Ok>()>& action) {
    return run_in_child(
        [] {
            // The group goes first: once the user id is dropped, the process may no longer change
            // its group. When the tests already run as an ordinary user, nothing is dropped.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(2);
            }
        },
        action);
}

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "halvet-file-io-XXXXXX").string();
        // mkdtemp() replaces the X's in place, so `pattern` holds the real path afterwards. It
        // creates the directory with mode 0700, hence the widening below.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // Traversable for the unprivileged child of the permission tests.
        fs::permissions(m_dir, fs::perms(0755));
    }
    void TearDown() override {
        std::error_code ignored;
        // Tests leave folders at 0555 and a file at 0. The owner's permissions are added back
        // first, because an ordinary user cannot delete entries of a folder without write
        // permission.
        for (const auto& entry : fs::recursive_directory_iterator(m_dir, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_dir, ignored);
    }

    fs::path m_dir;
};

TEST_F(FileIoTest, WritesNewFileWithTheGivenModeAndNoTemporaryLeft) {
    for (mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        fs::path target = m_dir / ("file-" + std::to_string(mode) + ".json");
        // Under 077 a file created with 0644 would come out as 0600, so the second mode passes
        // only if the writer sets it explicitly.
        mode_t old_umask = ::umask(077);  // the mode is exact, not narrowed by the umask
        auto written = file_io::write_atomic(target, "{\"a\":1}", mode);
        ::umask(old_umask);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(contents_of(target), "{\"a\":1}");
        EXPECT_EQ(mode_of(target), mode);
        EXPECT_FALSE(fs::exists(file_io::temp_path_for(target)));
    }
}

TEST_F(FileIoTest, ReplacesTheTargetAndClearsAStaleTemporary) {
    fs::path target = m_dir / "preferences.json";
    EXPECT_EQ(file_io::temp_path_for(target), m_dir / "preferences.json.tmp");
    std::ofstream(target) << "old contents that are longer than the new ones";
    fs::permissions(target, fs::perms(0644));
    // Left by an interrupted earlier write, with a mode that must not carry over.
    std::ofstream(file_io::temp_path_for(target)) << "stale";
    fs::permissions(file_io::temp_path_for(target), fs::perms(0666));

    auto written = file_io::write_atomic(target, "new", file_io::kOwnerOnlyFile);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(contents_of(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(file_io::temp_path_for(target)));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(FileIoTest, CreatesMissingFoldersOwnerOnly) {
    fs::create_directory(m_dir / "existing");
    fs::permissions(m_dir / "existing", fs::perms(0755));
    fs::path target = m_dir / "existing" / "a" / "b" / "secrets.json";

    auto written = file_io::write_atomic(target, "{}", file_io::kOwnerOnlyFile);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(contents_of(target), "{}");
    EXPECT_EQ(mode_of(m_dir / "existing"), 0755u);  // existing folders are left alone
    EXPECT_EQ(mode_of(m_dir / "existing" / "a"), 0700u);
    EXPECT_EQ(mode_of(m_dir / "existing" / "a" / "b"), 0700u);
}

TEST_F(FileIoTest, UnwritableFolderReportsTheTemporaryPathAndLeavesTheTargetAlone) {
    fs::path folder = m_dir / "locked";
    fs::create_directory(folder);
    fs::path target = folder / "session.json";
    std::ofstream(target) << "old";
    // Creating an entry needs write permission on the folder, not on the target, so the failure
    // comes at the temporary and the error names that path.
    fs::permissions(folder, fs::perms(0555));

    std::string error = run_unprivileged([&] { return file_io::write_atomic(target, "new", 0600); });
    EXPECT_EQ(error, "write " + (folder / "session.json.tmp").string() + ": Permission denied");
    EXPECT_EQ(contents_of(target), "old");
    EXPECT_FALSE(fs::exists(file_io::temp_path_for(target)));
}

TEST_F(FileIoTest, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
    fs::path target = m_dir / "turns.json";
    std::ofstream(target) << "old";

    // A file size limit makes the write itself fail part-way, as a full disk would.
    std::string error = run_in_child(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Four bytes fit and the rest do not. With SIGXFSZ ignored, a write at the limit fails
            // with EFBIG instead of killing the child. The limit does not apply to pipes, so the
            // error text still gets back.
            struct rlimit limit = {4, 4};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] { return file_io::write_atomic(target, "longer than four bytes", 0600); });
    EXPECT_EQ(error, "write " + file_io::temp_path_for(target).string() + ": File too large");
    EXPECT_EQ(contents_of(target), "old");
    EXPECT_FALSE(fs::exists(file_io::temp_path_for(target)));
}

TEST_F(FileIoTest, UncreatableFolderReportsMkdir) {
    fs::path folder = m_dir / "locked";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0555));

    std::string error = run_unprivileged([&] { return file_io::write_atomic(folder / "new" / "x.json", "{}", 0600); });
    EXPECT_EQ(error, "mkdir " + (folder / "new").string() + ": Permission denied");

    // A file standing where a folder is needed fails for root too, so this half needs no child
    // process. The error names the obstacle, not the file to be written.
    std::ofstream(m_dir / "plain-file") << "x";
    auto written = file_io::write_atomic(m_dir / "plain-file" / "x.json", "{}", 0600);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "mkdir " + (m_dir / "plain-file").string() + ": Not a directory");
}

TEST_F(FileIoTest, FailedRenameReportsTheTargetAndRemovesTheTemporary) {
    fs::path target = m_dir / "taken.json";
    fs::create_directories(target / "child");  // a non-empty folder cannot be replaced by a file

    // The rename comes after the temporary has been written, so this cleanup is reached with a
    // complete temporary, unlike the one after a failed write.
    auto written = file_io::write_atomic(target, "{}", 0600);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "rename " + target.string() + ": Is a directory");
    EXPECT_FALSE(fs::exists(file_io::temp_path_for(target)));
    EXPECT_TRUE(fs::is_directory(target / "child"));
}

TEST_F(FileIoTest, ReadsWholeFilesAndReportsMissingOnes) {
    std::string big(200 * 1024, 'q');  // more than one read buffer
    // A leading NUL would cut the contents to nothing if they passed through a C string on the
    // way.
    big[0] = '\0';
    fs::path path = m_dir / "big.bin";
    ASSERT_TRUE(file_io::write_atomic(path, big, 0600).has_value());

    auto read = file_io::read_file(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, big);

    fs::path missing = m_dir / "missing.json";
    auto absent = file_io::read_file(missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), "read " + missing.string() + ": No such file or directory");

    // Absence is a success holding an empty optional here, while read_file() turns the same path
    // into an error; hence the two separate has_value() checks.
    auto maybe = file_io::read_file_if_exists(missing);
    ASSERT_TRUE(maybe.has_value()) << maybe.error().text;
    EXPECT_FALSE(maybe->has_value());
    auto present = file_io::read_file_if_exists(path);
    ASSERT_TRUE(present.has_value() && present->has_value());
    EXPECT_EQ(**present, big);

    auto folder = file_io::read_file(m_dir);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "read " + m_dir.string() + ": Is a directory");
}

// Whatever stands at a data file's path, a read returns at once; only a regular file within the cap is taken.
TEST_F(FileIoTest, ReadsOnlyRegularFilesWithinTheCap) {
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((m_dir / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder.json");
    for (const auto& [name, size] :
         {std::pair{"huge.json", 17 * 1024 * 1024}, std::pair{"cap.json", 16 * 1024 * 1024}}) {
        std::ofstream(m_dir / name).close();
        // Extending an empty file needs no data written, which keeps these sizes cheap where
        // sparse files are supported. cap.json has exactly 16 MiB, 16,777,216 bytes, and must be
        // read whole: the cap is inclusive.
        fs::resize_file(m_dir / name, static_cast<std::uintmax_t>(size));
    }
    struct Case {
        fs::path path;
        std::string cause;  // empty: read whole
    };
    const Case cases[] = {
        {m_dir / "fifo.json", "not a regular file"},
        {m_dir / "folder.json", "Is a directory"},
        {m_dir / "huge.json", "larger than 16 MiB"},
        {"/dev/zero", "not a regular file"},
        {m_dir / "cap.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto maybe = file_io::read_file_if_exists(c.path);
        auto plain = file_io::read_file(c.path);
        if (c.cause.empty()) {
            ASSERT_TRUE(maybe.has_value() && maybe->has_value());
            EXPECT_EQ((*maybe)->size(), file_io::kMaxReadSize);
            EXPECT_TRUE(plain.has_value());
            continue;
        }
        const std::string error = "read " + c.path.string() + ": " + c.cause;
        ASSERT_FALSE(maybe.has_value());
        EXPECT_EQ(maybe.error().text, error);
        // `unusable` is expected for something that is present but is no regular file within the
        // cap; the next test expects a permission failure to lack it.
        EXPECT_TRUE(maybe.error().unusable);
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(plain.error(), error);
    }
}

TEST_F(FileIoTest, AnUnreadableFileIsNotCalledUnusable) {
    fs::path path = m_dir / "locked.json";
    std::ofstream(path) << "{}";
    fs::permissions(path, fs::perms(0));
    std::string error = run_unprivileged([&]() -> Result<Ok> {
        auto read = file_io::read_file_if_exists(path);
        if (read) {
            return Ok{};
        }
        // Only a string comes back from the child, so the flag travels as a suffix; its absence in
        // the expected text means the flag was false.
        return err(read.error().text + (read.error().unusable ? " (unusable)" : ""));
    });
    EXPECT_EQ(error, "read " + path.string() + ": Permission denied");
}

// An export goes into a folder the user chose: the user's own files there survive, whatever their names.
TEST_F(FileIoTest, WritesIntoAUserFolderTouchOnlyTheTargetAndOurLeftovers) {
    const fs::path target = m_dir / "x.txt";
    // The bool says whether the file must survive. Only the second name joins this target's name,
    // sixteen lower-case hex digits and the suffix.
    const std::vector<std::pair<std::string, bool>> neighbours = {
        {"x.txt.tmp", true},                           // the user's
        {"x.txt.0123456789abcdef.halvet-tmp", false},  // ours, from an interrupted export of x.txt
        {"y.txt.0123456789abcdef.halvet-tmp", true},   // another target's
        {"x.txt.0123456789ABCDEF.halvet-tmp", true},   // not a name we make
        {"x.txt.01234.halvet-tmp", true},
    };
    for (const auto& [name, stays] : neighbours) {
        std::ofstream(m_dir / name) << "kept " << name;
    }

    for (const char* contents : {"first export", "second export"}) {
        auto written = file_io::write_atomic_in_user_folder(target, contents, 0644);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(contents_of(target), contents);
        EXPECT_EQ(mode_of(target), 0644u);
    }
    // Five neighbours less the one leftover, plus the target, make 5; a temporary left by either
    // export would raise the count.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 5u) << "the target and the four files that are not ours";
    for (const auto& [name, stays] : neighbours) {
        EXPECT_EQ(fs::exists(m_dir / name), stays) << name;
        if (stays) {
            EXPECT_EQ(contents_of(m_dir / name), "kept " + name);
        }
    }

    // A failed rename removes the temporary and leaves the user's file of the temporary's old fixed name.
    const fs::path taken = m_dir / "taken";
    fs::create_directories(taken / "child");
    auto written = file_io::write_atomic_in_user_folder(taken, "x", 0644);
    ASSERT_FALSE(written.has_value());
    // Only the cause is reported here, without the operation and path that write_atomic() puts in
    // front.
    EXPECT_EQ(written.error(), "Is a directory");
    // The search goes by prefix and suffix, so it finds a leftover whatever stands in the middle
    // of its name.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        EXPECT_FALSE(entry.path().string().ends_with(".halvet-tmp") &&
                     entry.path().string().starts_with(taken.string()))
            << entry.path();
    }
}

}  // namespace
}  // namespace halvet
