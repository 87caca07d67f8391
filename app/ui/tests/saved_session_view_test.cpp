// The saved-meeting view in the main window as start-up builds it, on a real data folder: a stored meeting's
// statistics, TL;DR (copy, presets, extract again), to-dos to tick, key quotes, talk share and AI suggestions; model
// output stays inert Markdown. A child run on the test X server saves a screenshot of a full meeting for review.
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/global_services.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/popover.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/saved_blocks.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/readability_check.h"
#include "testing/http_loopback_server.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// The parent test hands this variable name to the screenshot helper and the child reads it with
// getenv, so both sides must use this one constant. Unset, it makes the child test skip.
constexpr const char* kSavedShotOut = "HALVET_SAVED_VIEW_SHOT_OUT";
constexpr const char* kSavedShotFile = "main-window-saved-meeting.png";

// Drives the window through three steps whose order matters: SetUp() prepares the folder and the
// database settings, seed() stores the meetings, and open() builds the window, which reads them at
// start. Each test calls seed() and open() itself, so it can pass its own TL;DR lines or change
// global state between the two.
class SavedSessionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        // The fixture variable keeps every extraction from any text-generation service: the job fails at once.
        db::configure(
            {.env = app_paths::Environment{
                 .variable = [dir = m_data.path().toStdString()](std::string_view name) -> std::optional<std::string> {
                     // The lambda holds its own copy of the folder path, so lookups made after
                     // SetUp() has returned still work. Pointing the data home at the temporary
                     // folder keeps the test's meetings out of the user's own data.
                     if (name == "XDG_DATA_HOME") {
                         return dir;
                     }
                     if (name == consented_system_audio_fixture::kRequestVariable) {
                         return std::string();
                     }
                     // Any other variable reads as unset, so a setting on the developer's machine
                     // cannot reach the store through this lookup.
                     return std::nullopt;
                 },
                 .user_db_home = [] { return std::optional<std::string>(); },
             }});
    }

    void TearDown() override { testing::tear_down_main_window_ground(); }

    // An older meeting without a summary and a newer full one, which the window selects at start.
    void seed(std::vector<std::string> tldr = {"Budget **approved** for Q3", "Hiring paused until May"}) {
        // The second argument of insert() is the creation time. With 1 here and 2 for the full
        // meeting, the full one is the newest, and open() relies on its being the one selected.
        PersistedSession plain;
        plain.title = "Kick-off";
        plain.date = "2026-03-04";
        plain.start = "10:00";
        m_plain = insert(plain, 1);

        PersistedSession full;
        full.title = "Weekly budget review";
        full.date = "2026-03-05";
        full.start = "09:07";
        full.elapsed_sec = 3725;
        full.words_peer = 9800;
        full.words_self = 5560;
        full.lang_self_code = "en-US";  // the other side hears English
        full.lang_peer_code = "ja-JP";  // the user speaks Japanese
        full.suggested_title = "Q3 budget and hiring";
        full.products.tldr = std::move(tldr);
        full.products.next_steps = {"Send the revised budget to finance", "Book the May hiring review"};
        // One of the three is done, so the card's count of open to-dos reads "2 / 3". The first
        // one must stay undone here, because tests click index 0 and expect it to become done.
        full.products.actions = {{.text = "Share the slides", .due = "Friday"},
                                 {.text = "Confirm the venue", .done = true},
                                 {.text = "Draft the hiring plan", .due = "May 2"}};
        // The three quotes cover different cases: Japanese in the source, Japanese in the target,
        // and no target at all. The last one shows what the card falls back on when there is no
        // translation.
        full.products.quotes = {
            {.speaker = "A", .sec = 0, .source = "予算は承認されました。", .target = "The budget is approved."},
            {.speaker = "B", .sec = 3600, .source = "Let's pause hiring.", .target = "採用を一時停止しましょう。"},
            {.speaker = "A", .sec = 1250, .source = "Finance needs it by Friday."}};
        // Confidence decides which chips are marked as recommended: the tag at 0.95 is, the one at
        // 0.4 is not. Chip ids count from 0 in this order, so "quarterly" is hv-ai-tag-2.
        full.products.tag_matches = {{.name = "budget", .confidence = 0.95f},
                                     {.name = "hiring", .confidence = 0.9f},
                                     {.name = "quarterly", .confidence = 0.4f}};
        m_full = insert(full, 2);
        // The speakers go in by plain SQL after the meeting, since each row needs the id that
        // insert() has just returned.
        auto conn = db::open();
        ASSERT_TRUE(conn.has_value()) << conn.error();
        // Each string holds six ready-quoted SQL values, from label to talk_pct. The first three
        // characters are the label with its quotes, so substr(0, 3) on the first row gives 'A' and
        // the cluster id becomes sid-A. The closing 1, 1 fills the two time columns.
        for (const char* row : {"'A', 'Aiko', 'peer', 4284887295, 14, 0.62", "'B', '我', 'me', 1303178239, 9, 0.38"}) {
            ASSERT_TRUE(
                conn->exec("INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns,"
                           " talk_pct, created_at, updated_at) VALUES (" +
                           m_full + ", 'sid-' || " + std::string(row).substr(0, 3) + ", " + row + ", 1, 1)"));
        }
    }

    // A gtest ASSERT can only be used in a function returning void, so a failed insert is recorded
    // with EXPECT and the caller gets an empty string instead of an id.
    std::string insert(const PersistedSession& record, std::int64_t created_at) {
        auto id = db::insert_session(record, created_at);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        return id ? std::to_string(*id) : std::string();
    }

    // Needs seed() first: the last check compares the viewed meeting with m_full. Both window
    // pointers are only borrowed, as the window is built by m_host.
    void open() {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        settle();
        ASSERT_EQ(m_main->sessions().viewed.id, m_full);
    }

    // Notifications and rebuilt cards land; the cards they replaced are gone.
    static void settle() {
        // Qt's processEvents() leaves deferred deletions alone, so they are sent explicitly;
        // otherwise replaced cards would linger and lookups by name could find them. Handling one
        // event can post another, which the later rounds pick up.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Several widgets may carry the same object name while cards are being replaced, so the first
    // visible one of type T is taken. isVisible() is also false when a parent is hidden, so a
    // widget in a closed panel counts as not shown. The result is null when nothing matches.
    template <typename T = QWidget>
    T* shown(std::string_view id) const {
        // The length is passed along because a string_view need not end in a null character.
        for (T* widget : m_window->findChildren<T*>(QString::fromUtf8(id.data(), static_cast<int>(id.size())))) {
            if (widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }

    // Finds the widget by name and picks the way to press it from its type, then settles so the
    // caller sees the rebuilt view. If the target is missing, the ASSERT leaves only this helper;
    // the calling test goes on unless it wraps the call in ASSERT_NO_FATAL_FAILURE.
    void click(std::string_view id) {
        QWidget* target = shown(id);
        ASSERT_NE(target, nullptr) << id;
        if (auto* button = qobject_cast<QAbstractButton*>(target)) {
            // QAbstractButton::click() does nothing on a disabled button, so a check that follows
            // also shows that the button was enabled.
            button->click();
        } else if (auto* chip = qobject_cast<kit::Chip*>(target)) {
            chip->body()->click();
        } else {
            // Widgets that are neither button nor chip get a real mouse click just inside their
            // top left corner.
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
        }
        settle();
    }

    // A missing or hidden label reads as an empty string, so a comparison with real text fails
    // with a message instead of dereferencing null.
    QString label_text(std::string_view id) const {
        auto* label = shown<QLabel>(id);
        return label != nullptr ? label->text() : QString();
    }

    // Compares the whole text of every visible label, so "23" is not satisfied by a longer text
    // that contains it.
    bool any_label(const QString& text) const {
        for (QLabel* label : m_window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text) {
                return true;
            }
        }
        return false;
    }

    // Members are destroyed in reverse order, so the folder outlives the host and its window, and
    // the screens outlive the host that was given them. The fixture is constructed before SetUp()
    // runs and destroyed after TearDown(), so the host exists during both.
    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    // Null until open() succeeds; the helpers that look up widgets must not be called before that.
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    std::string m_plain;
    std::string m_full;
};

TEST_F(SavedSessionViewTest, AStoredMeetingShowsEverySection) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NE(shown("hv-history"), nullptr);
    ASSERT_NE(shown("hv-detail-scrollbar"), nullptr);
    EXPECT_EQ(shown("hv-centre-empty"), nullptr) << "the empty centre is gone for stored meetings";
    // The values follow from seed(): 3725 s is 3600 + 120 + 5, hence "1:02:05"; 14 + 9 turns make
    // "23"; 9800 + 5560 = 15360 words round to "15.4k". "2 / 3" counts the open to-dos, "1 / 3" is
    // the first of three quotes, and 0.62 and 0.38 become the talk shares.
    for (const char* value : {"1:02:05", "23", "15.4k", "JA ⇄ EN", "2 / 3", "1 / 3", "62%", "38%", "Aiko"}) {
        EXPECT_TRUE(any_label(QString::fromUtf8(value))) << value;
    }
    for (const char* id : {"hv-hist-tldr-0", "hv-hist-tldr-1", "hv-hist-step-0", "hv-hist-step-1"}) {
        auto* row = shown<kit::MarkdownView>(id);
        ASSERT_NE(row, nullptr) << id << " is a Markdown view";
        // A text to read draws no input-field border from the application's style sheet.
        const QString before = qApp->styleSheet();
        // A QTextEdit rule in the application's style sheet also applies to classes derived from
        // it, so a view that relied on the default styling would gain a frame here.
        qApp->setStyleSheet("QTextEdit { border: 1px solid red; }");
        // An EXPECT, not an ASSERT: the next line must run even on failure, because the
        // application object and its style sheet are shared with the tests that follow.
        EXPECT_EQ(row->frameWidth(), 0) << id;
        qApp->setStyleSheet(before);
    }
    // The label shows the Japanese text, which this quote stores as its source, and not the
    // English text stored as its target.
    EXPECT_EQ(label_text("hv-hist-quote-target"), QString::fromUtf8("“予算は承認されました。”"));
    EXPECT_NE(shown("hv-ai-tag-1"), nullptr);
    EXPECT_NE(shown("hv-ai-oneclick"), nullptr);
    for (const char* id : {"hv-hist-record", "hv-hist-resume", "hv-hist-ask-ai", "hv-hist-reextract"}) {
        EXPECT_NE(shown(id), nullptr) << id;
    }
}

TEST_F(SavedSessionViewTest, TheFullRecordArrowStandsClearOfItsLabel) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    auto* record = shown<QPushButton>("hv-hist-record");
    ASSERT_NE(record, nullptr);
    auto* arrow = record->findChild<QLabel*>();
    ASSERT_NE(arrow, nullptr);
    // Checked before the geometry, because an arrow without a picture could pass the overlap check
    // while showing nothing.
    ASSERT_FALSE(arrow->pixmap().isNull());
    EXPECT_FALSE(arrow->geometry().intersects(testing::text_room(*record)))
        << "the arrow at " << arrow->x() << "+" << arrow->width() << " in a button of " << record->width();
}

TEST_F(SavedSessionViewTest, TickingATodoSavesItAndMovesItDown) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    click("hv-hist-action-0");
    EXPECT_TRUE(any_label("1 / 3"));
    // The tick keeps the entry at index 0 in the window's state and in the stored record; only its
    // done flag changes.
    EXPECT_TRUE(m_main->sessions().viewed.summary.todos[0].done);
    // The store is polled because the write may land after the click has been handled. The outer
    // test covers a failed load and the inner one a missing meeting, before the record is read.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        auto record = db::load_session(m_full);
        return record && *record && (*record)->products.actions[0].done;
    }));
}

TEST_F(SavedSessionViewTest, QuotesTurnAndListenPlaysFromTheQuote) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    // Stepping back from the first quote wraps round to the last, so the counter goes from "1 / 3"
    // to "3 / 3".
    click("hv-hist-quote-prev");
    EXPECT_TRUE(any_label("3 / 3"));
    // This quote has no target text, so its source is shown.
    EXPECT_EQ(label_text("hv-hist-quote-target"), QString::fromUtf8("“Finance needs it by Friday.”"));
    EXPECT_TRUE(any_label(QString::fromUtf8("Aiko · 13:35")));
    click("hv-hist-listen");
    const auto& record = m_main->full_record().state();
    EXPECT_TRUE(record.full_record_open);
    // 1250 is the third quote's own offset in seconds, so playback starts at the quote on the card
    // and not at the beginning.
    EXPECT_FLOAT_EQ(record.fr_position_sec, 1250.0f);
    EXPECT_TRUE(record.fr_playing);
    // The full record took the centre; closing it shows the meeting again.
    m_main->full_record().close_full_record();
    // The controller was called directly, so the test itself has to tell the window to refresh.
    m_main->notify();
    settle();
    // The card has kept its place at the third quote while the full record was open: the next one
    // wraps to "1 / 3", whereas a card reset to the first would show "2 / 3".
    click("hv-hist-quote-next");
    EXPECT_TRUE(any_label("1 / 3"));
}

TEST_F(SavedSessionViewTest, CopyPresetsAndExtract) {
    ASSERT_NO_FATAL_FAILURE(seed({"first", "second"}));
    ASSERT_NO_FATAL_FAILURE(open());
    click("hv-hist-tldr-copy");
    // Lines are numbered from 1 and joined with single line breaks, with none after the last.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1. first\n2. second");
    EXPECT_NE(shown("hv-hist-tldr-copy-tip"), nullptr);

    // No presets of the user's: the two built-in ones in a popover.
    click("hv-hist-reextract");
    auto* popover = shown<kit::Popover>("hv-hist-reextract-pop");
    ASSERT_NE(popover, nullptr);
    std::vector<QLabel*> rows;
    for (QLabel* row : popover->findChildren<QLabel*>()) {
        if (row->objectName().startsWith("hv-reextract-")) {
            rows.push_back(row);
        }
    }
    // Must stop the test when it fails, since the next line reads rows[1].
    ASSERT_EQ(rows.size(), 2u);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    settle();
    // The fixture keeps the job from text generation: it registers and fails; an older summary stays on screen.
    EXPECT_TRUE(m_main->summary().state().jobs.contains(m_full));
    // The job fails asynchronously, so events are pumped until its state is Failed. Using find()
    // keeps the poll from inserting an entry while it looks.
    ASSERT_TRUE(test::pump_until([&] {
        const auto& jobs = m_main->summary().state().jobs;
        const auto job = jobs.find(m_full);
        return job != jobs.end() && std::holds_alternative<summaries::ExtractJob::Failed>(job->second.state);
    }));
    settle();
    EXPECT_NE(shown("hv-hist-tldr-0"), nullptr);

    // A running extraction shows its step in place of the TL;DR.
    set_up(m_main->summary()).jobs[m_full] = summaries::ExtractJob{
        summaries::ExtractJob::Running{.step = {.stage = halvet::summaries::ExtractionProgress::Stage::Saving}}};
    // The running job was written straight into the state, without the controller's own signal, so
    // the refresh has to be asked for.
    m_main->notify();
    settle();
    EXPECT_EQ(shown("hv-hist-tldr-0"), nullptr);
    EXPECT_TRUE(any_label(QString::fromUtf8("Saving summary…")));

    // The empty meeting: Extract starts the job on the stored meeting, whose failure then offers Retry.
    m_main->list().select_row(m_plain);
    settle();
    EXPECT_TRUE(any_label("No summary yet"));
    click("hv-hist-extract");
    // Settling inside the condition lets each poll look at freshly built cards, since the Retry
    // button only appears once the failure has reached the view.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle();
        return shown("hv-hist-extract-retry") != nullptr;
    }));
}

TEST_F(SavedSessionViewTest, SuggestionsAdoptOneTagThenAll) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    auto* third = shown<kit::Chip>("hv-ai-tag-2");
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(third->property("recommended").toBool());
    EXPECT_TRUE(shown<kit::Chip>("hv-ai-tag-0")->property("recommended").toBool());
    // Being recommended is no condition for adopting a tag by hand: the weakest suggestion is
    // added to the meeting and its chip goes away.
    click("hv-ai-tag-2");
    EXPECT_EQ(m_main->sessions().viewed.tags, std::vector<std::string>{"quarterly"});
    EXPECT_EQ(shown("hv-ai-tag-2"), nullptr);
    click("hv-ai-oneclick");
    // Adopting everything replaces the stored title "Weekly budget review" with the suggested one.
    EXPECT_EQ(m_main->sessions().viewed.title, "Q3 budget and hiring");
    EXPECT_EQ(shown("hv-ai-suggest-close"), nullptr) << "adopting all dismisses the block";
}

TEST_F(SavedSessionViewTest, ALongSuggestedTitleStaysOnOneLine) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string title(200, 'w');
    // The block stands alone, without a parent, so its width can be fixed. It still needs the
    // window's saved-view controller, which is why open() runs first.
    AiSuggestionsBlock block(nullptr, {.title = title}, Qt::blue, m_main->saved_view());
    block.resize(320, 140);
    block.show();
    settle();
    auto* shown_title = block.findChild<ElidedLabel*>();
    ASSERT_NE(shown_title, nullptr);
    EXPECT_TRUE(shown_title->text().endsWith(QString::fromUtf8("…"))) << shown_title->text().toStdString();
    // At a width of 320 the 200 letters cannot fit, so the label's text must be cut as well as end
    // in an ellipsis.
    EXPECT_LT(shown_title->text().size(), 200);
    EXPECT_FALSE(shown_title->wordWrap());
    EXPECT_EQ(block.findChild<QWidget*>("hv-ai-oneclick"), nullptr) << "a title not adoptable, no tag: no adopt-all";
}

TEST_F(SavedSessionViewTest, AskAiOpensTheAssistant) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    // Makes sure the click is what opens the panel; had it been open already, the final check
    // would prove nothing.
    ASSERT_FALSE(m_main->frame().panels().assistant_shown);
    click("hv-hist-ask-ai");
    EXPECT_TRUE(m_main->frame().panels().assistant_shown);
}

// A switch of the interface language reaches the texts the window's views set once, at once: none stays in the
// language the window was built in.
TEST_F(SavedSessionViewTest, ALanguageSwitchRelabelsWhatTheWindowShows) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(open());
    // Opens the assistant first, so that its title is among the visible labels to be checked.
    click("hv-hist-ask-ai");
    for (const char* locale : {"ja-JP", "zh-TW", "en-US"}) {
        SCOPED_TRACE(locale);
        global_services::get().prefs->update([locale](AppPreferences& p) { p.ui_locale = locale; });
        settle();
        // The expected texts below come from the current locale. If the switch had not happened,
        // old texts would be compared with old texts and the test would pass, so it must stop
        // here.
        ASSERT_EQ(i18n::current_locale_code(), locale);
        const auto text = [](const char* key) { return QString::fromStdString(i18n::tr(key)); };
        const struct {
            const char* id;
            QString shown;
        } buttons[] = {
            {"hv-hist-record", text("detail.full_record")}, {"hv-hist-resume", text("detail.resume_meeting")},
            {"hv-hist-ask-ai", text("detail.ask_ai")},      {"hv-new-session", text("toolbar.new_meeting")},
            {"hv-tag-add", "+ " + text("detail.tag")},
        };
        for (const auto& button : buttons) {
            QWidget* widget = shown(button.id);
            ASSERT_NE(widget, nullptr) << button.id;
            EXPECT_EQ(widget->accessibleName().toStdString(), button.shown.toStdString()) << button.id;
        }
        bool placeholder = false;
        for (QLineEdit* line : m_window->findChildren<QLineEdit*>()) {
            // One matching field is enough, as the window may hold other input fields with
            // different placeholders.
            placeholder |= line->placeholderText() == text("main.placeholder.search");
        }
        EXPECT_TRUE(placeholder) << "the search box's placeholder";
        bool title = false;
        for (ElidedLabel* label : m_window->findChildren<ElidedLabel*>()) {
            // full_text() is compared because the displayed text may be shortened to fit.
            title |= label->isVisible() && label->full_text() == text("chat.title");
        }
        EXPECT_TRUE(title) << "the assistant's title";
    }
}

TEST_F(SavedSessionViewTest, ModelOutputLoadsNothingAndOpensOnlySafeLinks) {
    auto server = halvet::testing::HttpLoopbackServer::start({});
    ASSERT_TRUE(server.has_value()) << server.error();
    const std::string image = (*server)->url("/pixel.png");
    // The first line tries an image in Markdown, the same image as raw HTML, and a link to a local
    // file; the second holds an ordinary web link as the counterpart that must work.
    ASSERT_NO_FATAL_FAILURE(seed({"![chart](" + image + ") <img src=\"" + image + "\"> [passwd](file:///etc/passwd)",
                                  "[site](https://example.org/page)"}));
    auto& application = *static_cast<QApplication*>(QCoreApplication::instance());
    auto opener = std::make_shared<platform::FakeUrlOpener>();
    kit::init(application, {.opener = opener});
    // The destructor puts the default setup back on every way out, including an ASSERT that
    // returns early; otherwise later tests would inherit the fake opener.
    struct Restore {
        QApplication& application;
        ~Restore() { kit::init(application); }
    } restore{application};
    ASSERT_NO_FATAL_FAILURE(open());
    // Rows built from here on take the fake opener.
    m_main->list().select_row(m_plain);
    settle();
    m_main->list().select_row(m_full);
    settle();

    auto* first = shown<kit::MarkdownView>("hv-hist-tldr-0");
    ASSERT_NE(first, nullptr);
    // Painting the view into a picture forces layout and drawing, the moment at which an image
    // would be fetched.
    first->grab();
    settle();
    EXPECT_TRUE((*server)->requests().empty()) << "the image was asked for";
    EXPECT_TRUE(first->toPlainText().contains("<img src=")) << "raw HTML shows as text";
    // The signal is emitted directly, which tests the handler without having to find the link's
    // position on screen.
    emit first->anchorClicked(QUrl("file:///etc/passwd"));
    EXPECT_TRUE(opener->opened.empty());
    emit shown<kit::MarkdownView>("hv-hist-tldr-1")->anchorClicked(QUrl("https://example.org/page"));
    // The list holds exactly one address, so the web link was opened once and the file link not at
    // all.
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.org/page"});
}

// Starts the SavedSessionViewChild suite in a child process, so the picture is taken with a real X
// server whatever platform plugin this run uses.
TEST(SavedSessionViewShot, SavesAFullMeetingOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("SavedSessionViewChild.*", kSavedShotOut, kSavedShotFile));
}

// A suite name of its own lets the parent's filter select the screenshot test without running the
// tests above.
class SavedSessionViewChild : public SavedSessionViewTest {};

TEST_F(SavedSessionViewChild, WritesTheShot) {
    const char* out = std::getenv(kSavedShotOut);
    // In an ordinary run the variable is unset or the platform is not xcb, so the test skips
    // instead of failing.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of SavedSessionViewShot";
    }
    ASSERT_NO_FATAL_FAILURE(seed());
    // Themes are loaded and applied before the window opens, so it is built with its final look.
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open());
    m_window->resize(1400, 980);
    // A window that has not been exposed yet has nothing on screen to photograph.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    click("hv-hist-action-0");
    settle();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kSavedShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kSavedShotFile));
}

}  // namespace
}  // namespace halvet::ui
