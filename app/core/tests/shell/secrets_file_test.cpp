// secrets.json: absent file, clearing, trimming, refused blank keys, the region, damaged files, last4, permissions,
// the cache and atomic replacement (a writer killed before its rename leaves the old file whole).
#include "app/core/shell/secrets.h"
#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using testing_shell::file_names;
using testing_shell::mode_of;
using testing_shell::read_file;
using testing_shell::write_text;

// The functions under test work on process-wide settings and a cache, so each test points them at
// its own temporary home. Tests that need to see the file rather than the cache must call restart
// first.
class SecretsFileTest : public ::testing::Test {
protected:
    SecretsFileTest() { configure_with(home.env()); }
    // This body runs before the members are destroyed, so the settings that point at log are
    // replaced while log still exists.
    ~SecretsFileTest() override { secrets::configure({.env = testing_shell::homeless_env()}); }

    // The clock stands still, which makes the name of a file moved aside predictable: 2026-03-09
    // 08:05:03 gives the suffix 20260309T080503Z. The log is passed by address and has to outlive
    // these settings.
    void configure_with(app_paths::Environment env) {
        secrets::configure({
            .env = std::move(env),
            .clock = [] { return testing_shell::utc(2026, 3, 9, 8, 5, 3); },
            .log = &log,
        });
    }
    // A fresh process: the cache is empty again.
    void restart() { configure_with(home.env()); }

    fs::path file() const { return home.app_dir() / "secrets.json"; }
    // Restarts after writing, because a cache filled by an earlier read would hide the new text.
    void put_file(std::string_view text) {
        fs::create_directories(home.app_dir());
        write_text(file(), text);
        restart();
    }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
};

TEST_F(SecretsFileTest, WithoutAFileNothingIsConfiguredAndNothingIsCreated) {
    EXPECT_EQ(secrets::get_api_key().error(), "OpenAI API key is not configured");
    EXPECT_EQ(secrets::get_doubao_api_key().error(), "Doubao API key is not configured");
    EXPECT_EQ(secrets::get_deepseek_api_key().error(), "DeepSeek API key is not configured");
    // The key getters report a missing key as an error, while the statuses and the region fall
    // back to plain defaults.
    EXPECT_EQ(secrets::status(), ApiKeyStatus{});
    EXPECT_EQ(secrets::doubao_status(), ApiKeyStatus{});
    EXPECT_EQ(secrets::deepseek_status(), ApiKeyStatus{});
    EXPECT_EQ(secrets::get_doubao_region(), DoubaoRegion::Cn);
    // Looks at the data folder rather than the file, so a folder made by a mere read would be
    // caught as well.
    EXPECT_FALSE(fs::exists(home.temp.path() / "data"));
}

TEST_F(SecretsFileTest, ClearingWithoutAFileWritesAnEmptyObjectOwnerOnly) {
    // Each round removes the folder and empties the cache, so that every clear function has to
    // create folder and file by itself.
    for (auto clear : {&secrets::clear_api_key, &secrets::clear_doubao_api_key, &secrets::clear_deepseek_api_key}) {
        fs::remove_all(home.temp.path() / "data");
        restart();
        ASSERT_TRUE(clear());
        EXPECT_EQ(read_file(file()), "{}");
        EXPECT_EQ(mode_of(file()), 0600u);
        EXPECT_EQ(mode_of(home.app_dir()), 0700u);
        // The exact listing also shows that no temporary file stays behind.
        EXPECT_EQ(file_names(home.app_dir()), std::vector<std::string>{"secrets.json"});
    }
}

TEST_F(SecretsFileTest, KeysAreTrimmedAndBlankKeysAreRefusedWithoutTouchingTheFile) {
    ASSERT_TRUE(secrets::set_api_key("  sk-openai-0123456789\n"));
    // Trimming is not limited to ASCII: the ideographic space U+3000 at the end goes just like the
    // tab in front.
    ASSERT_TRUE(secrets::set_doubao_api_key("\tdoubao-key-ÄÖÜ-終わり\u3000"));
    ASSERT_TRUE(secrets::set_deepseek_api_key("ds-9876543210"));
    ASSERT_TRUE(secrets::set_doubao_region(DoubaoRegion::Overseas));
    // The region is set last yet stands before the DeepSeek key: the order of members is fixed and
    // does not follow the order of the calls.
    const std::string expected = R"({
  "openai_api_key": "sk-openai-0123456789",
  "doubao_api_key": "doubao-key-ÄÖÜ-終わり",
  "doubao_region": "overseas",
  "deepseek_api_key": "ds-9876543210"
})";
    EXPECT_EQ(read_file(file()), expected);
    EXPECT_EQ(*secrets::get_api_key(), "sk-openai-0123456789");
    // From here the values come from the file, so the non-ASCII key has to survive being written
    // and parsed again.
    restart();
    EXPECT_EQ(*secrets::get_doubao_api_key(), "doubao-key-ÄÖÜ-終わり");
    EXPECT_EQ((secrets::status()), (ApiKeyStatus{true, "6789"}));
    // Four code points: the hyphen and the three Japanese characters.
    EXPECT_EQ((secrets::doubao_status()), (ApiKeyStatus{true, "-終わり"}));

    // The last text holds only an ideographic space and a no-break space, which count as blank
    // too.
    for (std::string_view blank : {"", "   ", "\r\n\t", "\u3000\u00A0"}) {
        for (auto set : {&secrets::set_api_key, &secrets::set_doubao_api_key, &secrets::set_deepseek_api_key}) {
            auto refused = set(blank);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), "API key cannot be empty");
        }
    }
    // Twelve refused calls later the file is the same byte for byte.
    EXPECT_EQ(read_file(file()), expected);

    ASSERT_TRUE(secrets::clear_doubao_api_key());
    // Clearing removes the whole member instead of leaving an empty string, and the region stays
    // although its key is gone.
    EXPECT_EQ(read_file(file()), R"({
  "openai_api_key": "sk-openai-0123456789",
  "doubao_region": "overseas",
  "deepseek_api_key": "ds-9876543210"
})");
}

TEST_F(SecretsFileTest, HandEditedFilesAreNormalisedOnReadAndOnTheNextWrite) {
    // Blank strings and null count as absent and unknown members are skipped, so none of them
    // makes the file unreadable.
    put_file(R"( {"doubao_api_key": "  ", "openai_api_key": null, "extra": [1, {"x": 2}],
                  "deepseek_api_key": "", "doubao_region": " OVERSEAS "} )");
    EXPECT_EQ(secrets::doubao_status(), ApiKeyStatus{});
    EXPECT_EQ(secrets::get_doubao_api_key().error(), "Doubao API key is not configured");
    EXPECT_EQ(secrets::get_doubao_region(), DoubaoRegion::Overseas);
    ASSERT_TRUE(secrets::set_deepseek_api_key("ds-0000000000"));
    // The save drops what the read ignored. The region is trimmed but keeps its capitals: they are
    // ignored only when the text is interpreted.
    EXPECT_EQ(read_file(file()), R"({
  "doubao_region": "OVERSEAS",
  "deepseek_api_key": "ds-0000000000"
})");
}

TEST_F(SecretsFileTest, RegionTextsAndTheirReading) {
    struct Case {
        const char* stored;  // null: no member
        DoubaoRegion expected;
    };
    // Case and outer whitespace do not matter, inner whitespace does. Text that names no known
    // region reads as Cn and is not an error.
    const Case cases[] = {
        {nullptr, DoubaoRegion::Cn},
        {"cn", DoubaoRegion::Cn},
        {"CN", DoubaoRegion::Cn},
        {"overseas", DoubaoRegion::Overseas},
        {"\tOverSeas\n", DoubaoRegion::Overseas},
        {"eu", DoubaoRegion::Cn},
        {"over seas", DoubaoRegion::Cn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored == nullptr ? "(absent)" : c.stored);
        // The JSON writer escapes the tab and the newline, so the file stays valid and the region
        // reader gets the real control characters.
        put_file(c.stored == nullptr ? std::string("{}")
                                     : json::write_compact(json::Value{{"doubao_region", c.stored}}));
        EXPECT_EQ(secrets::get_doubao_region(), c.expected);
    }
    // For the parser itself blank text is no region at all; it is not quietly turned into Cn.
    EXPECT_EQ(parse_doubao_region(""), std::nullopt);
    EXPECT_EQ(parse_doubao_region("   "), std::nullopt);

    for (DoubaoRegion region : {DoubaoRegion::Cn, DoubaoRegion::Overseas}) {
        ASSERT_TRUE(secrets::set_doubao_region(region));
        // Doubled braces print as single ones. The region is the only member because the last case
        // above stored nothing else.
        EXPECT_EQ(read_file(file()), fmt::format("{{\n  \"doubao_region\": \"{}\"\n}}", doubao_region_name(region)));
        EXPECT_EQ(secrets::get_doubao_region(), region);
    }
}

TEST_F(SecretsFileTest, ADamagedFileIsReportedUntilTheNextSaveMovesItAside) {
    // The columns can be counted by hand: the second openai_api_key spans columns 25 to 40 and is
    // reported at its closing quote, and 12345 ends at column 24. An empty file gives column 0, as
    // nothing was read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"openai_api_key": "a", "openai_api_key": "b"})", "duplicate field `openai_api_key` at line 1 column 40"},
        // The reader's own text would quote the values: here they are keys.
        {R"({"doubao_api_key": 12345})", "invalid type: integer (value not shown) at line 1 column 24"},
        {R"("sk-proj-0123456789")", "invalid type: string (value not shown) at line 1 column 20"},
        {R"({} {})", "trailing characters at line 1 column 4"},
    };
    const fs::path aside = home.app_dir() / "secrets.json.damaged-20260309T080503Z";
    for (const auto& [text, cause] : cases) {
        SCOPED_TRACE(text);
        // The clock stands still, so every round moves its file to the same name; a leftover from
        // the round before would be in the way.
        fs::remove_all(home.app_dir());
        put_file(text);
        log.clear();
        const std::string error = "parse " + file().string() + ": " + cause;
        // One damaged member fails the whole file, so even the key that is not mentioned in it
        // gives the same error. The statuses and the region cannot carry an error and show their
        // defaults. Reading leaves the damaged file where it is; only a save moves it.
        EXPECT_EQ(secrets::get_api_key().error(), error);
        EXPECT_EQ(secrets::get_deepseek_api_key().error(), error);
        EXPECT_EQ(secrets::load_file().error(), error);
        EXPECT_EQ(secrets::status(), ApiKeyStatus{});
        EXPECT_EQ(secrets::get_doubao_region(), DoubaoRegion::Cn);
        EXPECT_EQ(read_file(file()), text);

        // The user enters a key again: the damaged file is kept aside, owner-only, and the save goes through.
        ASSERT_TRUE(secrets::set_doubao_api_key("doubao-0123456789"));
        EXPECT_EQ(read_file(aside), text);
        EXPECT_EQ(mode_of(aside), 0600u);
        // Nothing is salvaged from the damaged text: the new file holds just the key that was
        // entered.
        EXPECT_EQ(read_file(file()), "{\n  \"doubao_api_key\": \"doubao-0123456789\"\n}");
        // Exactly one warning per round, naming both paths but none of the content, which may
        // include keys.
        EXPECT_EQ(log.formatted(), std::vector<std::string>{"WARN secrets: moved unreadable " + file().string() +
                                                            " to " + aside.string()});
    }
}

TEST_F(SecretsFileTest, Last4CountsCodePointsAndMasksShortKeys) {
    // Three characters and eight get the same four bullets, so the mask does not tell the length,
    // while an empty key gives empty text. In the emoji row the last symbol takes two code points,
    // which makes four with the two before it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"sk-proj-abcdefgh1234", "1234"},
        {"  sk-proj-abcdefgh1234 \n", "1234"},
        {"123456789", "6789"},  // 9 code points: the shortest key that shows its end
        {"12345678", "••••"},   // 8 or fewer: masked, never the whole key
        {"abc", "••••"},
        {"鍵鍵鍵鍵鍵鍵鍵鍵鍵", "鍵鍵鍵鍵"},               // 9 three-byte code points
        {"key-0123-😀🔑🗝️", "😀🔑🗝️"},  // code points, not bytes or glyphs: U+FE0F counts
        {"", ""},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(secrets::last4(key), expected);
    }
}

TEST_F(SecretsFileTest, AWideFileIsReplacedByAnOwnerOnlyOne) {
    put_file(R"({"openai_api_key": "sk-old-000000000"})");
    ::chmod(file().c_str(), 0644);
    ASSERT_TRUE(secrets::set_deepseek_api_key("ds-0123456789"));
    // The file is replaced by a new one instead of being rewritten in place, so the wide mode 0644
    // does not carry over.
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(file_names(home.app_dir()), std::vector<std::string>{"secrets.json"});
}

TEST_F(SecretsFileTest, TheCacheAnswersAfterTheFirstReadAndFeedsTheNextSave) {
    put_file(R"({"openai_api_key": "sk-cached-000000", "doubao_region": "overseas"})");
    EXPECT_EQ(*secrets::get_api_key(), "sk-cached-000000");
    // With the file gone, the answers below can only come from memory.
    fs::remove(file());
    EXPECT_EQ(*secrets::get_api_key(), "sk-cached-000000");
    EXPECT_EQ(secrets::get_doubao_region(), DoubaoRegion::Overseas);
    ASSERT_TRUE(secrets::set_deepseek_api_key("ds-0123456789"));
    // The save writes the cached members together with the new one and does not look at the disk
    // again, so the removed file comes back complete.
    EXPECT_EQ(read_file(file()), R"({
  "openai_api_key": "sk-cached-000000",
  "doubao_region": "overseas",
  "deepseek_api_key": "ds-0123456789"
})");
}

TEST_F(SecretsFileTest, SaveFailuresKeepTheCacheAndTheOldFile) {
    ASSERT_TRUE(secrets::set_api_key("sk-first-00000000"));
    const std::string before = read_file(file());

    // The file's place is taken by a folder: the rename fails, the cache keeps the stored key.
    fs::rename(file(), home.temp.path() / "kept.json");
    // The inner folder keeps the obstacle from being empty, so it cannot simply be removed to make
    // room.
    fs::create_directories(file() / "occupied");
    auto failed = secrets::set_api_key("sk-second-0000000");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "rename " + file().string() + ": Is a directory");
    EXPECT_EQ(*secrets::get_api_key(), "sk-first-00000000");
    // A failed save cleans up its temporary file.
    EXPECT_FALSE(fs::exists(home.app_dir() / "secrets.json.tmp"));
    EXPECT_EQ(read_file(home.temp.path() / "kept.json"), before);

    // New settings also empty the cache; otherwise the getter would still answer with the first
    // key instead of the error.
    configure_with(testing_shell::homeless_env());
    EXPECT_EQ(secrets::clear_api_key().error(), "could not resolve user data directory");
    EXPECT_EQ(secrets::get_api_key().error(), "could not resolve user data directory");
    EXPECT_EQ(secrets::status(), ApiKeyStatus{});

    testing_shell::FakeEnv blocked;
    const fs::path plain_file = home.temp.path() / "plain";
    write_text(plain_file, "x");
    // The path can be worked out but leads through a plain file. That is a different failure from
    // a missing file, so it must not be taken for an empty store.
    blocked.variables["XDG_DATA_HOME"] = (plain_file / "data").string();
    configure_with(blocked.environment());
    // The read before the write already fails.
    EXPECT_EQ(secrets::set_api_key("sk-third-00000000").error(),
              "read " + (plain_file / "data/app.halvet.Halvet/secrets.json").string() + ": Not a directory");
}

// A writer killed while it writes (here by the file-size limit, before it could rename) leaves the old file whole
// and owner-only; its partial temporary file is owner-only too and is replaced by the next save.
TEST_F(SecretsFileTest, AWriterKilledBeforeItsRenameLeavesTheOldFileIntact) {
    ASSERT_TRUE(secrets::set_api_key("sk-old-0123456789"));
    const std::string before = read_file(file());
    const std::string long_key = "sk-new-" + std::string(4096, 'x');

    // The child starts with the parent's settings and cache, so it saves to the same file.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        // The kernel cuts a write that crosses the limit at 16 bytes, and the next one, starting
        // at the limit, raises SIGXFSZ. With the default action that ends the process at once; if
        // the signal were ignored, the write would only return an error and the child could clean
        // up.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::ignore = secrets::set_api_key(long_key);  // the parent checks what reached the file
        ::_exit(0);                                    // not reached when the write is cut off
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    // A normal exit would mean that the limit never struck and the checks below prove nothing.
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    EXPECT_EQ(WTERMSIG(wait_status), SIGXFSZ);

    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(mode_of(file()), 0600u);
    const fs::path temp = home.app_dir() / "secrets.json.tmp";
    ASSERT_TRUE(fs::exists(temp));
    EXPECT_EQ(fs::file_size(temp), 16u);
    EXPECT_EQ(mode_of(temp), 0600u);

    // Empties the parent's cache, so the old key has to come from the file that survived.
    restart();
    EXPECT_EQ(*secrets::get_api_key(), "sk-old-0123456789");
    // The size limit applied to the child alone, so the same long key now goes through despite the
    // leftover temporary file.
    ASSERT_TRUE(secrets::set_api_key(long_key));
    EXPECT_EQ(*secrets::get_api_key(), long_key);
    EXPECT_EQ(file_names(home.app_dir()), std::vector<std::string>{"secrets.json"});
}

}  // namespace
}  // namespace halvet
