// The assistant inside the main window, on real database files and a loopback model server: a question's answer
// streams into the window and the model's tool call is answered by the window's tools.
#include "app/core/i18n/i18n.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/chat_meeting_seed.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main_window.h"
#include "testing/http_loopback_server.h"
#include "testing/responses_peer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

class MainWindowChat : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
        preferences::configure({.files = {.env = m_home.env()}});
        secrets::configure({.env = m_home.env()});
        AppPreferences prefs = preferences::load();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.llm_provider = LLMProvider::OpenAI;
        ASSERT_TRUE(preferences::save(prefs));
        ASSERT_TRUE(secrets::set_api_key("sk-loopback"));
        auto server = testing::HttpLoopbackServer::start({});
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
        ::setenv("HALVET_OPENAI_API_BASE", m_server->url("").c_str(), 1);
    }

    void TearDown() override {
        delete m_host.release();
        ::unsetenv("HALVET_OPENAI_API_BASE");
        m_server.reset();
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        secrets::configure({.env = testing_shell::homeless_env()});
        MainWindowServicesTest::TearDown();
    }

    MainWindow& build() {
        m_host = std::make_unique<QObject>();
        m_main = new MainWindow(m_host.get(), {.window = m_port, .ui_clock = &m_ui_clock, .clock = &m_clock});
        return *m_main;
    }

    template <typename Pred>
    bool pump_until(Pred ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return ready();
    }

    testing_shell::DataHome m_home;
    std::unique_ptr<testing::HttpLoopbackServer> m_server;
    std::shared_ptr<testing::FakeWindowPort> m_port = std::make_shared<testing::FakeWindowPort>();
    ui::ManualUiClock m_ui_clock;
    clock::ManualClock m_clock{1'772'700'420'000};
    std::unique_ptr<QObject> m_host;
    MainWindow* m_main = nullptr;  // owned by m_host
};

TEST_F(MainWindowChat, AToolCallIsAnsweredByTheWindowsToolsAndTheAnswerStreamsIn) {
    ASSERT_TRUE(test::store_meeting_with_answered_thread());
    m_server->push(testing::responses::tool_call("c1", "write_tags", R"({"tags":["budget"]})"));
    m_server->push(testing::responses::text({"Tagged ", "as budget."}));
    m_server->push(testing::responses::text({R"({"questions":["Why?"]})"}));
    MainWindow& main = build();
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    main.load_threads_for_detail();
    ASSERT_TRUE(main.chat_state().chat_thread_id.has_value());
    EXPECT_EQ(main.chat_state().chat_suggestions, std::vector<std::string>{"Who?"});

    main.chat_ask("Tag it");
    ASSERT_TRUE(pump_until([&] {
        const auto& messages = main.chat_state().chat_messages;
        return !messages.empty() && !messages.back().pending;
    }));
    EXPECT_EQ(main.chat_state().chat_messages.back().text, "Tagged as budget.");
    EXPECT_EQ(main.sessions().viewed.tags, std::vector<std::string>{"budget"});

    auto first = m_server->wait_request();
    auto second = m_server->wait_request();
    EXPECT_EQ(first.target, "/v1/responses");
    EXPECT_NE(second.body.find(R"("type":"function_call_output","call_id":"c1")"), std::string::npos) << second.body;
    EXPECT_EQ(second.body.find("tool channel closed"), std::string::npos) << second.body;
    ASSERT_TRUE(pump_until([&] { return main.chat_state().chat_suggestions == std::vector<std::string>{"Why?"}; }));
}

}  // namespace
}  // namespace halvet::test
