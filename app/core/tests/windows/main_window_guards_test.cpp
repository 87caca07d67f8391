// The recording guards in a built main window: a frame reads no secret, and the window's events refresh the gate's
// facts.
#include "app/core/testing/fake_desktop.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/login_gate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace halvet {
namespace {

// Builds a main window whose login gate reads its facts through a counting stub, so a test can
// prove how often the credentials were read. SetUp returns once the first read has reached the
// gate, which makes 1 the baseline for both tests.
class MainWindowGuardsTest : public test::MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        windows::main::LoginGateServices login;
        // The lambda shares ownership of the counter. m_reads is declared after host and so
        // destroyed before it, while the window under host still holds this callback.
        login.read_facts = [reads = m_reads] {
            ++*reads;
            return CredentialFacts{.openai_key = true};
        };
        login.opener = std::make_shared<platform::FakeUrlOpener>();
        main = new MainWindow(&host, {.login = std::move(login)});
        wait_for_reads(1);
    }

    void wait_for_reads(int count) {
        // The stub raises the count before its answer reaches the gate, so the loop waits for
        // both, for at most 2000 rounds of about 1 ms. The exact comparison afterwards also
        // catches a surplus read.
        for (int i = 0; i < 2000 && (*m_reads < count || !main->login_gate().state().facts.openai_key); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        ASSERT_EQ(*m_reads, count);
    }

    int reads() const { return *m_reads; }

    QObject host;
    MainWindow* main = nullptr;

private:
    std::shared_ptr<std::atomic<int>> m_reads = std::make_shared<std::atomic<int>>(0);
};

TEST_F(MainWindowGuardsTest, FramesReadNoSecret) {
    for (int frame = 0; frame < 50; ++frame) {
        (void)main->frame().begin_frame();
        main->notify();
        QCoreApplication::processEvents();
    }
    // The single read is the one from SetUp; 50 frames with their notifications added none.
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(main->login_gate().status(false, false), CredentialStatus::Ready);
}

TEST_F(MainWindowGuardsTest, ASecretsOrPreferencesChangeRefreshesTheFacts) {
    global_services::get().prefs->update([](AppPreferences& p) { p.model_access_mode = ModelAccessMode::Direct; });
    wait_for_reads(2);
    const auto frame = main->frame().begin_frame();
    EXPECT_TRUE(std::ranges::none_of(frame, [](const WarningBanner& b) { return b.id == "byo-key"; }));
}

}  // namespace
}  // namespace halvet
