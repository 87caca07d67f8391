// The secrets store: successful operations refresh both statuses and announce once after returning; failures
// change and announce nothing.
#include "app/core/shell/secrets_store.h"

#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halvet {
namespace {

namespace fs = std::filesystem;

// Records what the store announces, in order of arrival. The event line reads the store when the
// event is delivered, not when it was sent, so several pending events all show the latest state.
class SecretsStoreTest : public ::testing::Test {
protected:
    SecretsStoreTest() {
        // Must come before the store is created, so that anything the store reads from the start
        // comes from the temporary home.
        secrets::configure({.env = home.env(), .log = &log});
        store = std::make_unique<SecretsStore>();
        entity::subscribe(store.get(), &context, [this](const SecretsEvent&) {
            seen.push_back(fmt::format("event openai={} doubao={}", store->status().last4.value_or("-"),
                                       store->doubao_status().last4.value_or("-")));
        });
        entity::observe(store.get(), &context, [this] { seen.push_back("notified"); });
    }
    ~SecretsStoreTest() override { secrets::configure({.env = testing_shell::homeless_env()}); }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    QObject context;
    std::unique_ptr<SecretsStore> store;
    std::vector<std::string> seen;
};

TEST_F(SecretsStoreTest, OperationsRefreshBothStatusesAndAnnounceAfterReturning) {
    EXPECT_EQ(store->status(), ApiKeyStatus{});

    // A key set behind the store's back shows up with the next operation of the store, whichever key it changes.
    ASSERT_TRUE(secrets::set_api_key("sk-outside-00001111"));
    ASSERT_TRUE(store->set_doubao(" doubao-0000-2222 "));
    // Announcements wait for the event loop, so a caller can finish its own work before observers
    // run.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(store->status(), (ApiKeyStatus{true, "1111"}));
    EXPECT_EQ(store->doubao_status(), (ApiKeyStatus{true, "2222"}));
    QCoreApplication::processEvents();
    // The plain notification arrives ahead of the event.
    EXPECT_EQ(seen, (std::vector<std::string>{"notified", "event openai=1111 doubao=2222"}));

    seen.clear();
    ASSERT_TRUE(store->clear());
    ASSERT_TRUE(store->clear());  // clearing a key that is not set still writes and announces
    ASSERT_TRUE(store->set("sk-new-key-33334444"));
    ASSERT_TRUE(store->clear_doubao());
    QCoreApplication::processEvents();
    // Four operations give four events but a single notification, as pending notifications are
    // merged. Even the events of the two clears show 4444, because by the time they are delivered
    // the new key is in place.
    EXPECT_EQ(seen, (std::vector<std::string>{"notified", "event openai=4444 doubao=-", "event openai=4444 doubao=-",
                                              "event openai=4444 doubao=-", "event openai=4444 doubao=-"}));
    EXPECT_EQ(store->doubao_status(), ApiKeyStatus{});
}

TEST_F(SecretsStoreTest, TheDeepSeekKeyIsSavedAndDeletedThroughTheStoreAndAnnounced) {
    ASSERT_TRUE(store->set_deepseek(" ds-0000-8888 "));
    EXPECT_EQ(secrets::get_deepseek_api_key().value_or(""), "ds-0000-8888");
    ASSERT_TRUE(store->clear_deepseek());
    EXPECT_FALSE(secrets::get_deepseek_api_key());
    // The refused key adds no event: two successful operations, two events below. Both lines show
    // only dashes, since the DeepSeek key is not part of the recorded text.
    EXPECT_EQ(store->set_deepseek(" ").error(), "API key cannot be empty");
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"notified", "event openai=- doubao=-", "event openai=- doubao=-"}));
}

TEST_F(SecretsStoreTest, FailuresChangeNothingAndAnnounceNothing) {
    ASSERT_TRUE(store->set("sk-kept-000055556666"));
    // Delivers and then drops what the first save announced, so that seen covers the failures
    // alone.
    QCoreApplication::processEvents();
    seen.clear();

    EXPECT_EQ(store->set("  \n").error(), "API key cannot be empty");
    EXPECT_EQ(store->set_doubao("").error(), "API key cannot be empty");

    const fs::path file = home.app_dir() / "secrets.json";
    fs::remove(file);
    // A folder in the file's place makes the final rename fail.
    fs::create_directories(file / "occupied");
    // Both calls get as far as the rename, since the first save left the contents cached and the
    // file is not read again.
    EXPECT_EQ(store->clear().error(), "rename " + file.string() + ": Is a directory");
    EXPECT_EQ(store->set_doubao("doubao-0000-7777").error(), "rename " + file.string() + ": Is a directory");
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());
    // The status still describes the key stored at the start, even though a clear was attempted.
    EXPECT_EQ(store->status(), (ApiKeyStatus{true, "6666"}));
    EXPECT_EQ(store->doubao_status(), ApiKeyStatus{});
}

}  // namespace
}  // namespace halvet
