// The onboarding tour in the window start-up builds, with "has_completed_tour_v2" unset: the card's buttons walk it
// to Done, Replay Tour starts it again; the listening step played to its end on the sound server; the card's buttons,
// hints and masked key input; the layer's spotlight, card place and hidden cases; the target recorder on its own. A
// child run on the test X server saves the welcome card.
#include "app/core/i18n/i18n.h"
#include "app/core/recording/player_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/frame/main_window_view.h"
#include "app/ui/main/list/session_row.h"
#include "app/ui/main/overlay/overlay_host.h"
#include "app/ui/menus.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/test_display.h"
#include "app/ui/tour/tour_card.h"
#include "app/ui/tour/tour_layer.h"
#include "app/ui/tour/tour_target_recorder.h"
#include "testing/wait_limit.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

using halvet::tour::TourStep;

constexpr const char* kTourShotOut = "HALVET_TOUR_SHOT_OUT";
constexpr const char* kTourShotFile = "tour-welcome.png";
constexpr const char* kTourSpotlightShotFile = "tour-settings.png";

class TourWindowTest : public testing::BuiltWindowTest {
protected:
    void before_open() override {
        entity::globals::update<GlobalServices>([this](GlobalServices& services) {
            AppPreferences prefs;
            prefs.ui_locale = "en-US";
            prefs.self_target_lang = "zh-CN";
            prefs.peer_target_lang = "en-US";
            prefs.model_access_mode = ModelAccessMode::Direct;
            prefs.routing = preferences::default_routing();
            prefs.diarizer_engine = preferences::default_diarizer_engine();
            services.prefs = std::make_shared<PreferencesStore>(
                std::move(prefs), PreferencesStore::Options{.save = [this](const AppPreferences&) -> Result<Ok> {
                    ++m_saves;
                    return Ok{};
                }});
        });
    }

    void SetUp() override {
        testing::BuiltWindowTest::SetUp();
        m_window->resize(1400, 900);
        settle();
    }

    static void settle() {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
        }
    }

    // Runs the event loop (and the runtime's posts) until `done`, within the wait limit.
    static bool wait_for(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + halvet::testing::kWaitLimit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling worker threads, not a time
        }
        return done();
    }

    template <typename T = QWidget>
    T* element(std::string_view id) const {
        return find_element<T>(*m_window, id);
    }

    TourLayer* layer() const { return find_element<TourLayer>(*m_window, "hv-tour-layer"); }

    void click(std::string_view id) {
        auto* button = element<QPushButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Puts the running tour at `step` and redraws.
    void at(TourStep step) {
        if (!m_main->tour().running()) {
            m_main->tour().start_tour();
        }
        set_up(m_main->tour()).step = step;
        m_main->notify();
        settle();
    }

    // Every language chip shows inside the card, also those its row wraps onto a second line.
    void expect_language_chips_inside_the_card() {
        QWidget* card = element("hv-tour-card");
        ASSERT_NE(card, nullptr);
        int chips = 0;
        for (QWidget* chip : card->findChildren<QWidget*>()) {
            const QString name = chip->objectName();
            if (name.startsWith("hv-tour-my-lang") || name.startsWith("hv-tour-peer-lang")) {
                ++chips;
                const QRect in_card(chip->mapTo(card, QPoint(0, 0)), chip->size());
                EXPECT_TRUE(card->rect().contains(in_card)) << name.toStdString();
                EXPECT_TRUE(chip->parentWidget()->rect().contains(chip->geometry()))
                    << name.toStdString() << " cut off by its row";
            }
        }
        EXPECT_GE(chips, 8);
    }

    std::optional<TourStep> step() const { return m_main->tour().step(); }

    // Every shown element of the card is as tall as its content needs and lies inside the card.
    void expect_card_not_squashed(std::string_view when) {
        QWidget* card = element("hv-tour-card");
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->isVisible()) << when;
        for (QWidget* child : card->findChildren<QWidget*>()) {
            if (!child->isVisible()) {
                continue;
            }
            const std::string what = std::string(when) + " " + child->metaObject()->className() + " " +
                                     child->objectName().toStdString() + " " +
                                     (qobject_cast<QLabel*>(child) ? qobject_cast<QLabel*>(child)->text() : QString())
                                         .left(30)
                                         .toStdString();
            const QSize needs = child->minimumSizeHint();
            if (needs.isValid() && child->minimumHeight() == 0) {
                const int height = child->hasHeightForWidth() ? child->heightForWidth(child->width()) : needs.height();
                EXPECT_GE(child->height(), std::min(height, needs.height())) << what;
            }
            // A button or a field keeps the height its text asks for.
            if (qobject_cast<QAbstractButton*>(child) != nullptr || qobject_cast<QLineEdit*>(child) != nullptr) {
                EXPECT_GE(child->height(), child->sizeHint().height()) << what;
            }
            if (auto* line = qobject_cast<QLineEdit*>(child)) {
                EXPECT_GE(line->height(), line->fontMetrics().height()) << what;
            }
            const QRect in_card(child->mapTo(card, QPoint(0, 0)), child->size());
            EXPECT_TRUE(card->rect().contains(in_card)) << what;
        }
    }

    // The texts of the shown labels inside the card.
    std::vector<std::string> card_texts() const {
        std::vector<std::string> texts;
        for (QLabel* label : element("hv-tour-card")->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                texts.push_back(label->text().toStdString());
            }
        }
        return texts;
    }

    int m_saves = 0;
};

TEST_F(TourWindowTest, AFirstStartWalksTheTourToDoneAndReplayStartsItAgain) {
    ASSERT_TRUE(m_main->tour().running()) << "started on the first turn after construction";
    ASSERT_NE(layer(), nullptr);
    EXPECT_TRUE(element("hv-tour-card")->isVisible());
    EXPECT_EQ(element<QPushButton>("hv-tour-next")->text().toStdString(), "Start");
    expect_language_chips_inside_the_card();

    // Welcome: the demo meeting is installed from the program's own clips, then the tour moves on.
    click("hv-tour-next");
    ASSERT_TRUE(wait_for([&] { return step() != TourStep::Welcome; }));
    settle();
    const std::int64_t demo = global_services::get().prefs->prefs().demo_session_id;
    ASSERT_GT(demo, 0);
    EXPECT_EQ(m_main->list().state().session_rows.front().id, std::to_string(demo));
    EXPECT_EQ(step(), TourStep::SorviLogin);

    click("hv-tour-next");  // own keys: no sign-in needed
    EXPECT_EQ(step(), TourStep::Engine);
    click("hv-tour-next");
    EXPECT_EQ(step(), TourStep::ApiKey);
    EXPECT_EQ(element<QPushButton>("hv-tour-next")->text().toStdString(), "Configure later");
    click("hv-tour-next");
    EXPECT_EQ(step(), TourStep::OpenDemo);
    EXPECT_FALSE(element("hv-tour-next")->isVisible()) << "the demo's row advances this step";
    m_main->list().select_row(std::to_string(demo));
    settle();
    EXPECT_EQ(step(), TourStep::PlayDemo);
    EXPECT_TRUE(m_main->full_record().state().full_record_open);
    ASSERT_TRUE(element("hv-tour-listening")->isVisible()) << "the pill replaces the card while the demo plays";
    EXPECT_FALSE(element("hv-tour-card")->isVisible());
    click("hv-tour-skip-listen");
    EXPECT_FALSE(m_main->full_record().state().full_record_open);
    EXPECT_EQ(step(), TourStep::Language);
    for (TourStep expected : {TourStep::NewMeeting, TourStep::VirtualMic, TourStep::ChatOpen}) {
        click("hv-tour-next");
        EXPECT_EQ(step(), expected);
    }
    m_main->toggle_assistant();
    settle();
    EXPECT_EQ(step(), TourStep::ChatAsk);
    click("hv-tour-next");
    EXPECT_EQ(step(), TourStep::Settings);
    EXPECT_FALSE(m_main->frame().panels().assistant_shown) << "the settings step closes the assistant";
    EXPECT_EQ(element<QPushButton>("hv-tour-next")->text().toStdString(), "Done");
    click("hv-tour-next");
    EXPECT_FALSE(m_main->tour().running());
    EXPECT_TRUE(global_services::get().prefs->prefs().has_completed_tour_v2);
    EXPECT_FALSE(element("hv-overlays")->isVisible());

    ASSERT_TRUE(action_registry().dispatch(menus::action::kReplayTour, element("hv-shell")));
    settle();
    EXPECT_EQ(step(), TourStep::Welcome);
    EXPECT_TRUE(element("hv-tour-card")->isVisible());
}

// The listening step on the sound server of the environment: the demo's row clicked at the open-demo step opens its
// full record, whose player starts by itself on the default output; the user picks 3x in the player bar, and once
// the server has taken the whole demo the view closes and the tour goes on, without "Skip listening".
TEST_F(TourWindowTest, TheListeningStepPlaysTheDemoToItsEndOnTheSoundServerAndTheTourGoesOn) {
    if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
        GTEST_SKIP() << "needs the sound server of scripts/with-test-services.sh";
    }
    click("hv-tour-next");
    ASSERT_TRUE(wait_for([&] { return step() != TourStep::Welcome; }));
    settle();
    for (TourStep expected : {TourStep::Engine, TourStep::ApiKey, TourStep::OpenDemo}) {
        click("hv-tour-next");
        ASSERT_EQ(step(), expected);
    }
    const std::string demo = std::to_string(global_services::get().prefs->prefs().demo_session_id);
    auto* demo_row = m_window->findChild<SessionRow*>(QString::fromStdString(demo));
    ASSERT_NE(demo_row, nullptr);
    QTest::mouseClick(demo_row, Qt::LeftButton, {}, QPoint(4, demo_row->height() / 2));
    settle();
    ASSERT_EQ(step(), TourStep::PlayDemo);
    ASSERT_TRUE(m_main->full_record().state().full_record_open);
    ASSERT_TRUE(wait_for([&] { return m_main->player().player() != nullptr; })) << "no player on the sound server";
    EXPECT_TRUE(m_main->full_record().state().fr_playing) << "the step plays the demo by itself";

    auto* speed = element<kit::Dropdown>("hv-fr-speed");
    ASSERT_NE(speed, nullptr);
    speed->setCurrentIndex(speed->findData(QStringLiteral("3")));
    settle();
    ASSERT_FLOAT_EQ(m_main->full_record().state().fr_speed, 3.0F);

    // The server takes the audio at its own pace: the window's clock ticks while it plays, until the step ends or
    // the demo has had its length at 3x and the wait limit on top.
    const std::uint64_t total = m_main->player().player()->audio()->total_samples();
    const auto lasts = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(total / 24000.0 / 3.0)));
    float reached = 0.0F;
    test::pump_until(
        [&] {
            m_clock.advance(50);
            QApplication::processEvents();
            if (m_main->full_record().state().full_record_open) {
                reached = std::max(reached, m_main->full_record().state().fr_position_sec);
            }
            return step() != TourStep::PlayDemo;
        },
        lasts + halvet::testing::kWaitLimit);
    EXPECT_EQ(step(), TourStep::Language) << "stopped at " << reached << " s of " << total / 24000.0;
    EXPECT_GE(reached, static_cast<float>(total / 24000.0 - 0.5));
    EXPECT_FALSE(m_main->full_record().state().full_record_open);
    EXPECT_EQ(m_main->player().player(), nullptr);
    EXPECT_TRUE(element("hv-tour-card")->isVisible());
}

TEST_F(TourWindowTest, CardButtonsSkipAndOpenSettingsAtTheModelPage) {
    click("hv-tour-skip");
    EXPECT_FALSE(m_main->tour().running());
    EXPECT_TRUE(global_services::get().prefs->prefs().has_completed_tour_v2);

    at(TourStep::Settings);
    EXPECT_TRUE(element("hv-tour-settings")->isVisible());
    EXPECT_TRUE(element("hv-tour-next")->isVisible()) << "Done beside Open Settings";
    click("hv-tour-settings");
    EXPECT_FALSE(m_main->tour().running());
    QObject* settings = global_services::get().settings_window.data();
    ASSERT_NE(settings, nullptr);
    auto* view = settings->findChild<SettingsWindow*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->view().state().initial_page, SettingsPage::ModelAccess);
    settings->deleteLater();
}

TEST_F(TourWindowTest, StepsAdvancedByTheirElementShowTheHintAndNoPrimaryButton) {
    for (TourStep shown : {TourStep::OpenDemo, TourStep::PlayDemo, TourStep::ChatOpen}) {
        at(shown);
        EXPECT_TRUE(element("hv-tour-try-hint")->isVisible()) << shown.key();
        EXPECT_FALSE(element("hv-tour-next")->isVisible()) << shown.key();
    }
    at(TourStep::Language);
    EXPECT_FALSE(element("hv-tour-try-hint")->isVisible());
    EXPECT_TRUE(element("hv-tour-next")->isVisible());
}

TEST_F(TourWindowTest, EnterInAMaskedKeyInputSaves) {
    at(TourStep::ApiKey);
    auto* input = element("hv-tour-section")->findChild<kit::TextInput*>();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->line()->echoMode(), QLineEdit::Password);
    input->line()->setFocus();
    QTest::keyClicks(input->line(), "   ");
    QTest::keyClick(input->line(), Qt::Key_Return);
    settle();
    EXPECT_EQ(m_main->tour().state()->key_status, halvet::tour::KeyStatus::failed("Fill in the credentials first"));
    EXPECT_EQ(m_main->tour().state()->openai_key_input->text, "   ");
}

// A step's section is built while the card already shows: it must take its whole room at once, on the first walk
// and on a replay.
TEST_F(TourWindowTest, SectionsBuiltWhileTheCardShowsTakeTheirWholeRoom) {
    // With the themes' paddings, which the section's widgets take only once polished.
    m_host.load_all_themes();
    m_host.apply_theme(global_services::get().prefs->prefs());
    settle();
    ASSERT_TRUE(element("hv-tour-card")->isVisible());
    for (TourStep shown : {TourStep::SorviLogin, TourStep::Engine, TourStep::ApiKey, TourStep::VirtualMic}) {
        at(shown);
        ASSERT_NO_FATAL_FAILURE(expect_card_not_squashed(shown.key()));
        if (shown == TourStep::ApiKey) {
            bool key_shown = false;
            for (QLineEdit* key : element("hv-tour-section")->findChildren<QLineEdit*>()) {
                key_shown |= key->isVisible();
            }
            EXPECT_TRUE(key_shown) << "the key field";
        }
    }

    click("hv-tour-skip");
    ASSERT_TRUE(action_registry().dispatch(menus::action::kReplayTour, element("hv-shell")));
    settle();
    at(TourStep::SorviLogin);
    ASSERT_NO_FATAL_FAILURE(expect_card_not_squashed("replayed sorvi_login"));
}

// The sign-in step's status line tells a signed-out user the truth, in every interface language.
TEST_F(TourWindowTest, TheSignedOutStatusNeverSaysSignedIn) {
    m_main->tour().set_access_mode(ModelAccessMode::SorviCloud);
    for (const char* locale : {"en-US", "ja-JP", "zh-CN", "zh-TW"}) {
        i18n::set_locale(locale);
        at(TourStep::SorviLogin);
        ASSERT_TRUE(element("hv-tour-sorvi-login")->isVisible()) << locale;
        const std::string signed_in = i18n::tr("tour.welcome.sorvi_signed_in");
        for (const std::string& text : card_texts()) {
            EXPECT_EQ(text.find(signed_in), std::string::npos) << locale << ": " << text;
        }
    }
    i18n::set_locale("en-US");
}

// Texts of the key and microphone steps: the check is the success line's icon, never doubled in its text, and the
// key is stored on this computer, whatever it is.
TEST_F(TourWindowTest, SetupTextsShowOneCheckAndNameNoOtherPlatform) {
    ASSERT_TRUE(secrets::set_api_key("sk-test-key-0000").has_value());
    for (const char* locale : {"en-US", "ja-JP", "zh-CN", "zh-TW"}) {
        i18n::set_locale(locale);
        at(TourStep::ApiKey);
        const std::vector<std::string> texts = card_texts();
        EXPECT_TRUE(std::ranges::any_of(texts, [](const std::string& t) { return !t.empty(); })) << locale;
        for (const std::string& text : texts) {
            EXPECT_FALSE(text.starts_with("✓")) << locale << ": " << text;
            EXPECT_EQ(text.find("Mac"), std::string::npos) << locale << ": " << text;
        }
        EXPECT_NE(element("hv-tour-section")->findChild<QLabel*>(), nullptr) << locale << ": the success line shows";
    }
    i18n::set_locale("en-US");
}

TEST_F(TourWindowTest, TheLayerRingsTheRecordedTargetAndHidesInItsCases) {
    at(TourStep::Settings);
    TourLayer* shown = layer();
    ASSERT_EQ(shown->model().kind, halvet::tour::TourLayerModel::Kind::Spotlight);
    const QWidget* button = element("hv-rail-settings");
    const QRect target(shown->mapFrom(m_window, button->mapTo(m_window, QPoint(0, 0))), button->size());
    const halvet::tour::TourRect ring = shown->model().spotlight;
    EXPECT_EQ(QRectF(ring.x, ring.y, ring.width, ring.height).toRect(),
              target.adjusted(-6, -6, 6, 6).intersected(shown->rect()));
    EXPECT_EQ(element("hv-tour-card")->pos(),
              QPoint(static_cast<int>(shown->model().card_left), static_cast<int>(shown->model().card_top)));
    // A click inside the spotlight reaches the button: the host's input region leaves it out.
    QWidget* host = element("hv-overlays");
    EXPECT_FALSE(host->mask().contains(host->mapFrom(m_window, button->mapTo(m_window, button->rect().center()))));
    EXPECT_TRUE(host->mask().contains(QPoint(2, 2)));

    // No target recorded for the virtual microphone: the centred card over a dimmed window.
    at(TourStep::VirtualMic);
    EXPECT_EQ(shown->model().kind, halvet::tour::TourLayerModel::Kind::Centred);
    const QWidget* card = element("hv-tour-card");
    EXPECT_NEAR(card->geometry().center().x(), shown->rect().center().x(), 1);

    // The language step with the pair popover open, and the new-meeting step with its menu open, draw nothing.
    at(TourStep::Language);
    m_main->header().set_popover_open(true);
    m_main->notify();
    settle();
    EXPECT_FALSE(element("hv-overlays")->isVisible());
    m_main->header().set_popover_open(false);
    m_main->notify();
    settle();
    EXPECT_TRUE(element("hv-overlays")->isVisible());
}

// The dim reaches the ring all round: the hole's corners, outside the rounded ring, are dimmed like the bands, while
// the hole's middle stays clear. The layer alone is drawn, so what lies below it cannot hide the dim.
TEST_F(TourWindowTest, TheSpotlightHoleIsAsRoundAsItsRing) {
    at(TourStep::Settings);
    TourLayer* shown = layer();
    ASSERT_EQ(shown->model().kind, halvet::tour::TourLayerModel::Kind::Spotlight);
    const halvet::tour::TourRect ring = shown->model().spotlight;
    const QRect hole = QRectF(ring.x, ring.y, ring.width, ring.height).toRect();
    ASSERT_GE(hole.width(), 24);
    ASSERT_GE(hole.height(), 24);
    QImage drawn(shown->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    shown->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto dim_at = [&](QPoint at) { return qAlpha(drawn.pixel(at)); };
    const QPoint in_band =
        hole.top() >= 3 ? QPoint(hole.center().x(), hole.top() - 3) : QPoint(hole.center().x(), hole.bottom() + 3);
    ASSERT_GT(dim_at(in_band), 0);
    const struct {
        const char* corner;
        QPoint at;
    } corners[] = {
        {"top left", hole.topLeft() + QPoint(1, 1)},
        {"top right", hole.topRight() + QPoint(-1, 1)},
        {"bottom left", hole.bottomLeft() + QPoint(1, -1)},
        {"bottom right", hole.bottomRight() + QPoint(-1, -1)},
    };
    for (const auto& corner : corners) {
        EXPECT_NEAR(dim_at(corner.at), dim_at(in_band), 8) << corner.corner;  // antialiased edges nearby
    }
    EXPECT_EQ(dim_at(hole.center()), 0);
}

// What the window shows is what a fresh paint of it draws: a layer that shrinks from the dimmed window to a spotlight
// or to the listening pill leaves no dim on the widgets it uncovers (the meeting list's viewport kept it).
TEST_F(TourWindowTest, AShrinkingLayerLeavesNoDimBehind) {
    PersistedSession meeting;
    meeting.title = "Kick-off";
    meeting.date = "2026-03-04";
    meeting.start = "10:00";
    const auto id = db::insert_session(meeting, 1);
    ASSERT_TRUE(id.has_value()) << id.error();
    // Taken for the sample meeting, whose row the open-demo step rings in the list.
    global_services::get().prefs->update([&](AppPreferences& prefs) { prefs.demo_session_id = *id; });
    m_main->list().reload_persisted();
    m_main->list().select_row(std::to_string(*id));
    settle();

    const auto expect_shown_as_painted = [&](std::string_view when) {
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(m_window->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage fresh = m_window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size()) << when;
        QRect stale;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) != fresh.pixel(x, y)) {
                    stale |= QRect(x, y, 1, 1);
                }
            }
        }
        EXPECT_TRUE(stale.isEmpty()) << when << ": stale pixels within " << stale.width() << "x" << stale.height()
                                     << " at " << stale.x() << "," << stale.y();
    };
    at(TourStep::ApiKey);
    ASSERT_EQ(layer()->model().kind, halvet::tour::TourLayerModel::Kind::Centred);
    at(TourStep::OpenDemo);
    ASSERT_EQ(layer()->model().kind, halvet::tour::TourLayerModel::Kind::Spotlight);
    expect_shown_as_painted("the dimmed window shrunk to a spotlight on the list's row");

    at(TourStep::ApiKey);
    m_main->full_record().open_full_record();
    at(TourStep::PlayDemo);
    ASSERT_EQ(layer()->model().kind, halvet::tour::TourLayerModel::Kind::Pill);
    expect_shown_as_painted("the dimmed window shrunk to the listening pill");
}

TEST(TourTargetRecorderTest, StoresMovedBoundsAndAsksOneRedrawPerChange) {
    QWidget window;
    window.resize(400, 300);
    auto* box = new QWidget(&window);
    auto* target = new QWidget(box);
    box->setGeometry(20, 30, 200, 100);
    target->setGeometry(5, 6, 50, 20);
    auto map = std::make_shared<halvet::tour::TourBoundsMap>();
    int repaints = 0;
    (void)new TourTargetRecorder(
        *target, halvet::tour::TourTarget::NewMeeting, [&] { return map; }, [&] { ++repaints; });
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(map->contains(halvet::tour::TourTarget::NewMeeting));
    EXPECT_EQ(map->at(halvet::tour::TourTarget::NewMeeting), (halvet::tour::TourRect{25, 36, 50, 20}));
    const int shown = repaints;
    EXPECT_GE(shown, 1);

    target->move(10, 6);
    EXPECT_EQ(map->at(halvet::tour::TourTarget::NewMeeting), (halvet::tour::TourRect{30, 36, 50, 20}));
    EXPECT_EQ(repaints, shown + 1);
    // The container moving moves the target too.
    box->move(40, 30);
    EXPECT_EQ(map->at(halvet::tour::TourTarget::NewMeeting), (halvet::tour::TourRect{50, 36, 50, 20}));
    EXPECT_EQ(repaints, shown + 2);
    // The same bounds again ask nothing.
    target->resize(50, 20);
    box->resize(210, 100);
    EXPECT_EQ(repaints, shown + 2);
    // No tour: nothing is stored.
    map.reset();
    target->move(0, 0);
    EXPECT_EQ(repaints, shown + 2);
}

TEST(TourShot, SavesTheWelcomeCardOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("TourShotChild.*", kTourShotOut, kTourShotFile));
}

class TourShotChild : public TourWindowTest {};

TEST_F(TourShotChild, WritesTheShots) {
    const char* out = std::getenv(kTourShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of TourShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(global_services::get().prefs->prefs());
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    settle();
    ASSERT_TRUE(m_main->tour().running());
    // With the theme's chip metrics, which the offscreen tests do not apply.
    expect_language_chips_inside_the_card();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kTourShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kTourShotFile));
    // The last step's spotlight on the rail's settings button, in the dark theme and then the light one.
    at(TourStep::Settings);
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, testing::dark_shot_name(kTourSpotlightShotFile)));
    menus::set_appearance(AppearanceMode::Light, *static_cast<QApplication*>(QCoreApplication::instance()));
    settle();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kTourSpotlightShotFile));
}

}  // namespace
}  // namespace halvet::ui
