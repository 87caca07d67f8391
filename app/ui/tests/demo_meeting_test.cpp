// The sample meeting and the demo meeting in the window start-up builds, on an empty data folder: the sample is the
// viewed meeting and is never stored; the tour's welcome step installs the demo from the program's own clips on the
// runtime's blocking pool and posts it back, and the demo is then listed, selected and playable. A child run on the
// test X server saves screenshots of both for review.
#include "app/core/live/window_sessions.h"
#include "app/core/recording/player_controller.h"
#include "app/core/session_io/demo_session.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main_window.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/full_record_ground.h"
#include "base/rt/runtime.h"
#include "testing/wait_limit.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

constexpr const char* kDemoShotOut = "HALVET_DEMO_MEETING_SHOT_OUT";
constexpr const char* kSampleShotFile = "main-window-sample-meeting.png";
constexpr const char* kDemoShotFile = "main-window-demo-meeting.png";

class DemoMeetingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        entity::globals::update<GlobalServices>([](GlobalServices& services) {
            // The tour is started by the test itself.
            AppPreferences prefs;
            prefs.ui_locale = "en-US";
            prefs.self_target_lang = "zh-CN";
            prefs.has_completed_tour_v2 = true;
            services.prefs = std::make_shared<PreferencesStore>(
                std::move(prefs),
                PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
        });
        m_sound->set_sinks({platform::default_speakers()});
    }

    void TearDown() override { testing::tear_down_main_window_ground(); }

    void open() {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        m_window->resize(1400, 900);
        QApplication::processEvents();
    }

    // The tour's welcome step confirmed: the install runs on the runtime's blocking pool, its outcome comes back to
    // the window, which stores and lists the demo. The demo's id.
    std::int64_t install_demo() {
        m_main->tour().start_tour();
        m_main->tour().tour_next();
        const auto deadline = std::chrono::steady_clock::now() + halvet::testing::kWaitLimit;
        while (m_main->tour().at(tour::TourStep::Welcome) && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling the pool's thread, not a time
        }
        EXPECT_TRUE(m_main->tour().at(tour::TourStep::SorviLogin)) << "the welcome step moved on";
        const std::int64_t id = global_services::get().prefs->prefs().demo_session_id;
        EXPECT_GT(id, 0);
        return id;
    }

    // The demo installed, the tour ended and the demo selected.
    std::int64_t confirm_welcome() {
        const std::int64_t id = install_demo();
        m_main->tour().finish_tour();
        m_main->list().select_row(std::to_string(id));
        QApplication::processEvents();
        return id;
    }

    // Lets the rows of a meeting just shown take their wrapped heights, as the running event loop would.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The light shot, then the dark one once the switched theme's layout has settled (the menus are installed).
    static void shoot_both_themes(const char* out, const QString& file) {
        auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
        menus::set_appearance(AppearanceMode::Light, app);
        settle();
        ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, file));
        menus::set_appearance(AppearanceMode::Dark, app);
        settle();
        ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, testing::dark_shot_name(file)));
    }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    entity::ManualUiClock m_clock;
    std::shared_ptr<platform::FakeAudioSystem> m_sound = std::make_shared<platform::FakeAudioSystem>();
    testing::FakeSoundHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_clock,
                                  m_sound};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
};

TEST_F(DemoMeetingWindow, SampleUntilTheWelcomeInstallsAPlayableDemo) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(m_main->sessions().viewed, mock::session());
    EXPECT_TRUE(m_main->list().state().session_rows.empty());
    EXPECT_TRUE(db::load_sessions()->empty());

    // Listed and not yet opened: the centre tells neither "No meetings yet" nor the sample.
    const std::int64_t id = install_demo();
    ASSERT_GT(id, 0);
    m_main->tour().finish_tour();
    QApplication::processEvents();
    QWidget* empty = find_element<QWidget>(*m_window, "hv-centre-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_FALSE(find_element<QWidget>(*m_window, "hv-centre-history")->isVisible());

    const std::string key = std::to_string(id);
    m_main->list().select_row(key);
    QApplication::processEvents();
    EXPECT_TRUE(find_element<QWidget>(*m_window, "hv-centre-history")->isVisible());
    const auto& rows = m_main->list().state().session_rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, key);
    EXPECT_EQ(rows[0].title, "Welcome to Halvet");
    EXPECT_EQ(m_main->sessions().viewed.id, key);
    EXPECT_EQ(m_main->sessions().viewed_extra.turns.size(), 12u);

    // Playable: the full record opens on the demo's tracks and plays from the start.
    m_main->full_record().open_full_record();
    ASSERT_NO_FATAL_FAILURE(testing::await_player(*m_main));
    const auto record = db::load_session(key);
    ASSERT_TRUE(record.has_value() && record->has_value());
    // The tracks last the meeting's length, which counts the last part of a second as a whole one.
    const std::uint64_t samples = m_main->player().player()->audio()->total_samples();
    EXPECT_GT(samples, std::uint64_t{(*record)->elapsed_sec - 1} * 24000);
    EXPECT_LE(samples, std::uint64_t{(*record)->elapsed_sec} * 24000);
    EXPECT_EQ(m_main->player().toggle_playback(), std::optional<bool>(true));
    EXPECT_EQ(m_main->full_record().state().fr_turns.size(), 12u);
}

// The tour's listening step: selecting the demo at the open-demo step opens its full record, whose player starts by
// itself; the sound server asks for it period by period while the window's clock ticks, and when the demo has played
// to its end the view closes and the tour goes on. Also when the user picks another speed while it plays.
TEST_F(DemoMeetingWindow, TheToursListeningStepEndsWithTheDemoAndTheTourGoesOn) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::int64_t id = install_demo();
    ASSERT_GT(id, 0);
    // 50 ms of stereo f32 at 48 kHz: a period of the sound server and a tick of the window.
    constexpr std::size_t kPeriodFrames = 2400;
    for (float speed : {1.0F, 3.0F}) {
        SCOPED_TRACE(speed);
        set_up(m_main->tour()).step = tour::TourStep::OpenDemo;
        if (speed == 1.0F) {
            m_main->list().select_row(std::to_string(id));
        } else {
            m_main->tour().tour_next();
            m_main->full_record().open_full_record();
        }
        QApplication::processEvents();
        ASSERT_TRUE(m_main->tour().at(tour::TourStep::PlayDemo));
        ASSERT_TRUE(m_main->full_record().state().full_record_open);
        ASSERT_NO_FATAL_FAILURE(testing::await_player(*m_main));
        ASSERT_TRUE(m_main->full_record().state().fr_playing) << "the step plays the demo by itself";
        m_main->full_record().set_speed(speed);
        const std::uint64_t total = m_main->player().player()->audio()->total_samples();
        ASSERT_NE(total % 24000, 0u) << "a length with a part of a second";
        const platform::FakeAudioSystem::Playback playback = m_sound->playbacks().back();
        std::vector<std::uint8_t> period(kPeriodFrames * 2 * sizeof(float));
        // 1200 samples of the recording a period at 1x.
        const std::size_t expected = static_cast<std::size_t>(static_cast<float>(total) / 1200.0F / speed);
        std::size_t periods = 0;
        while (m_main->tour().at(tour::TourStep::PlayDemo) && periods < 3 * expected) {
            (void)playback.render(period);
            ++periods;
            m_clock.advance(50);
            QApplication::processEvents();
        }
        EXPECT_TRUE(m_main->tour().at(tour::TourStep::Language)) << "after " << periods << " periods";
        EXPECT_FALSE(m_main->full_record().state().full_record_open);
        EXPECT_EQ(m_main->player().player(), nullptr);
        EXPECT_GE(periods, expected);
    }
}

TEST(DemoMeetingShot, SavesTheSampleAndTheDemoOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("DemoMeetingChild.*", kDemoShotOut, kDemoShotFile));
    if (testing::test_display() != nullptr) {
        const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string());
        EXPECT_FALSE(QImage(out + "/" + kSampleShotFile).isNull());
        EXPECT_FALSE(QImage(out + "/" + testing::dark_shot_name(kSampleShotFile)).isNull());
    }
}

class DemoMeetingChild : public DemoMeetingWindow {};

TEST_F(DemoMeetingChild, WritesTheShots) {
    const char* out = std::getenv(kDemoShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of DemoMeetingShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    settle();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kSampleShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kSampleShotFile));  // also installs the menus
    ASSERT_GT(confirm_welcome(), 0);
    ASSERT_NO_FATAL_FAILURE(shoot_both_themes(out, kDemoShotFile));
}

}  // namespace
}  // namespace halvet::ui
