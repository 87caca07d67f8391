// The preferences store: every update saves, logs and emits one event after the update, also when the save fails;
// a failed save is announced for the user and written to standard error.
#include "app/core/shell/preferences_store.h"

#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using testing_shell::read_file;

class PreferencesStoreTest : public ::testing::Test {
protected:
    PreferencesStoreTest() {
        preferences::configure(
            {.files = {.env = home.env(), .log = &log}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        stderr_path = home.temp.path() / "stderr.txt";
        stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        store = std::make_unique<PreferencesStore>(preferences::load(),
                                                   PreferencesStore::Options{.log = &log, .stderr_fd = stderr_fd});
        entity::subscribe(store.get(), &context, [this](const PreferencesEvent&) {
            seen.push_back("event " + std::string(provider_kind_text(store->prefs().provider)));
        });
        entity::subscribe(&store->save_failures(), &context,
                          [this](const PreferencesSaveFailed& failed) { seen.push_back("failed " + failed.error); });
        entity::observe(store.get(), &context, [this] { seen.push_back("notified"); });
    }
    ~PreferencesStoreTest() override {
        ::close(stderr_fd);
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
    }

    fs::path file() const { return home.app_dir() / "preferences.json"; }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    fs::path stderr_path;
    int stderr_fd = -1;
    QObject context;
    std::unique_ptr<PreferencesStore> store;
    std::vector<std::string> seen;
};

TEST_F(PreferencesStoreTest, AnUpdateSavesTheWholeRecordLogsAndAnnouncesAfterItReturns) {
    store->update([this](AppPreferences& p) {
        p.hud_enabled = false;
        EXPECT_TRUE(seen.empty());
    });
    EXPECT_TRUE(seen.empty());  // delivered after the update, not inside it
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"event OpenAIRealtime", "notified"}));
    EXPECT_EQ(log.formatted(), std::vector<std::string>{"INFO prefs: preferences saved (provider=OpenAIRealtime)"});
    EXPECT_EQ(read_file(file()), preferences::serialize(store->prefs()));
    EXPECT_FALSE(store->prefs().hud_enabled);
    EXPECT_EQ(preferences::load(), store->prefs());

    // Setting a value it already had still saves and announces.
    seen.clear();
    log.clear();
    fs::remove(file());
    store->update([](AppPreferences& p) { p.hud_enabled = false; });
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"event OpenAIRealtime", "notified"}));
    EXPECT_TRUE(fs::exists(file()));

    seen.clear();
    log.clear();
    store->update([](AppPreferences& p) { p.provider = ProviderKind::DoubaoAst; });
    QCoreApplication::processEvents();
    EXPECT_EQ(log.formatted(), std::vector<std::string>{"INFO prefs: preferences saved (provider=DoubaoAst)"});
    EXPECT_EQ(read_file(stderr_path), "");
}

TEST_F(PreferencesStoreTest, AFailedSaveKeepsTheChangeAnnouncesItOnceAndTellsTheUser) {
    store->update([](AppPreferences& p) { p.silence_ms = 800; });
    QCoreApplication::processEvents();
    const std::string saved_bytes = read_file(file());
    seen.clear();
    log.clear();

    // The file's place is taken by a folder: the rename fails.
    fs::rename(file(), home.temp.path() / "kept.json");
    fs::create_directories(file() / "occupied");
    const std::string error = "rename " + file().string() + ": Is a directory";

    store->update([](AppPreferences& p) { p.silence_ms = 2500; });
    store->update([](AppPreferences& p) { p.hud_wide = true; });
    QCoreApplication::processEvents();
    // One event per update; the two notifications of the same turn reach the views once.
    EXPECT_EQ(seen, (std::vector<std::string>{"failed " + error, "event OpenAIRealtime", "notified", "failed " + error,
                                              "event OpenAIRealtime"}));
    EXPECT_EQ(log.formatted(), (std::vector<std::string>{"ERROR prefs: failed to persist preferences: " + error,
                                                         "ERROR prefs: failed to persist preferences: " + error}));
    EXPECT_EQ(read_file(stderr_path), "halvet: failed to persist preferences: " + error +
                                          "\nhalvet: failed to persist preferences: " + error + "\n");
    EXPECT_EQ(store->save_error(), error);
    EXPECT_EQ(store->prefs().silence_ms, 2500u);
    EXPECT_TRUE(store->prefs().hud_wide);
    // Background readers still see the last saved record; the file keeps it.
    EXPECT_EQ(preferences::load().silence_ms, 800u);
    EXPECT_EQ(read_file(home.temp.path() / "kept.json"), saved_bytes);

    // The next successful save writes both changes and clears the error.
    fs::remove_all(file());
    seen.clear();
    store->update([](AppPreferences&) {});
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"event OpenAIRealtime", "notified"}));
    EXPECT_FALSE(store->save_error());
    auto reread = preferences::parse(read_file(file()));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->silence_ms, 2500u);
    EXPECT_TRUE(reread->hud_wide);
}

}  // namespace
}  // namespace halvet
