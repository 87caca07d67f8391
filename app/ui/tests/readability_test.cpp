// Every window state the other window tests reach, drawn as start-up builds it in each interface language, light and
// dark, at the window's minimum size and at 1600x1000, and looked at as a person would: no cut text, no squashed
// control, no covered sibling, nothing outside its parent or the screen, and every text readable against the pixels
// behind it. One window is built per language; each state is reached on it in turn.
#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_turns.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/tour/tour_state.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/main/list/session_row.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/readability_check.h"
#include "app/ui/tests/test_display.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

using tour::TourStep;

// A tag that draws its own name, as the kit's chips and rows do, and reports it.
class PaintedTag : public QWidget, public kit::PaintedTextSource {
public:
    explicit PaintedTag(QWidget* parent) : QWidget(parent) {
        setObjectName("hv-painted");
        setFixedSize(90, 24);
    }
    std::vector<kit::PaintedText> painted_texts() const override {
        return {{.text = shown, .box = rect().adjusted(4, 0, -4, 0), .font = font(), .whole = whole}};
    }
    QColor ink = QColor("#111111");
    QString shown = "budget";
    QString whole;

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setPen(ink);
        for (const kit::PaintedText& text : painted_texts()) {
            kit::draw(painter, text);
        }
    }
};
// A turn the other side said, as the full record and the live view show it, with a menu to correct its speaker.
const Turn kSaidTurn{.seq = 1,
                     .speaker = "A",
                     .role = Role::Peer,
                     .start_sec = 2,
                     .dur_sec = 4,
                     .source_text = "予算は承認されました。",
                     .target_text = "The budget is approved."};

// The most common colour of a panel in the dark theme is at most this light (#7c7c7c and darker).
constexpr double kDarkPanelLuminance = 0.2;

// A small panel with one element of each kind the checks look at; each case spoils one of them.
class ReadabilityFindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_panel = std::make_unique<QWidget>();
        m_panel->setObjectName("panel");
        m_panel->setAttribute(Qt::WA_StyledBackground);
        m_panel->setStyleSheet("QWidget#panel { background: #ffffff; } QLabel, QLineEdit { color: #111111; }");
        m_panel->setFixedSize(400, 120);
        auto* column = new QVBoxLayout(m_panel.get());
        auto* row = new QHBoxLayout();
        column->addLayout(row);
        m_label = new QLabel("Weekly sync", m_panel.get());
        m_label->setObjectName("hv-title");
        m_input = new QLineEdit("budget", m_panel.get());
        m_input->setObjectName("hv-input");
        m_tag = new PaintedTag(m_panel.get());
        row->addWidget(m_label);
        row->addWidget(m_input);
        row->addWidget(m_tag);
        // A button with a mark of its own laid out after its text, in the room its padding keeps free.
        m_record = new QPushButton("Full record && replay", m_panel.get());
        m_record->setObjectName("hv-record");
        m_record->setStyleSheet("QPushButton { color: #111111; padding: 4px 30px 4px 8px; }");
        QPixmap mark(13, 13);
        mark.fill(QColor("#111111"));
        m_arrow = new QLabel(m_record);
        m_arrow->setPixmap(mark);
        m_arrow->setFixedSize(13, 13);
        auto* inside = new QHBoxLayout(m_record);
        inside->setContentsMargins(0, 0, 10, 0);
        inside->addStretch(1);
        inside->addWidget(m_arrow);
        column->addWidget(m_record, 0, Qt::AlignLeft);
        m_panel->show();
        // The button's style sheet asks for one more layout pass.
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
    }

    std::vector<testing::Finding> findings() {
        QApplication::processEvents();
        return testing::readability_findings(*m_panel);
    }

    bool found(std::string_view id, std::string_view kind) {
        const auto all = findings();
        return std::any_of(all.begin(), all.end(),
                           [&](const testing::Finding& f) { return f.id == id && f.kind == kind; });
    }

public:
    // Open to the cases that spoil the panel.
    std::unique_ptr<QWidget> m_panel;
    QLabel* m_label = nullptr;
    QLineEdit* m_input = nullptr;
    PaintedTag* m_tag = nullptr;
    QPushButton* m_record = nullptr;
    QLabel* m_arrow = nullptr;
};

TEST_F(ReadabilityFindingsTest, AReadablePanelHasNoFinding) {
    const auto all = findings();
    EXPECT_TRUE(all.empty()) << (all.empty() ? "" : all.front().id + " " + all.front().kind + " " + all.front().detail);
}

TEST_F(ReadabilityFindingsTest, EachSpoiltElementIsFoundByItsId) {
    struct Case {
        const char* name;
        std::function<void(ReadabilityFindingsTest&)> spoil;
        const char* id;
        const char* kind;
    };
    const Case cases[] = {
        {"a title cut without an ellipsis",
         [](ReadabilityFindingsTest& t) {
             t.m_label->setText("Quarterly planning with the regional finance and hiring leads");
             t.m_label->setFixedWidth(80);
         },
         "hv-title", "cut"},
        {"a label shorter than its line",
         [](ReadabilityFindingsTest& t) { t.m_label->setFixedHeight(t.m_label->fontMetrics().height() - 4); },
         "hv-title", "cut"},
        {"an input a few pixels high", [](ReadabilityFindingsTest& t) { t.m_input->setFixedHeight(6); }, "hv-input",
         "squashed"},
        {"near-black text on a black panel",
         [](ReadabilityFindingsTest& t) {
             t.m_panel->setStyleSheet("QWidget#panel { background: #000000; } QLabel { color: #1a1a1a; }");
         },
         "hv-title", "contrast"},
        {"a laid-out sibling moved over another (a slide left half done)",
         [](ReadabilityFindingsTest& t) { t.m_input->move(t.m_label->x() + 10, t.m_label->y()); }, "hv-title",
         "overlap"},
        {"an element past its parent's edge",
         [](ReadabilityFindingsTest& t) {
             auto* loose = new QPushButton("Save", t.m_panel.get());
             loose->setObjectName("hv-loose");
             loose->setGeometry(360, 10, 80, 30);
             loose->show();
         },
         "hv-loose", "outside"},
        {"a self-drawn text wider than the box it is drawn in",
         [](ReadabilityFindingsTest& t) { t.m_tag->setFixedWidth(24); }, "hv-painted", "cut"},
        {"a self-drawn text shortened with no tooltip to show the whole",
         [](ReadabilityFindingsTest& t) {
             t.m_tag->shown = "budget…";
             t.m_tag->whole = "budget for the regional hiring leads";
         },
         "hv-painted", "cut"},
        {"a button's own mark in a label wider than it, drawn at the label's left edge over the button's text",
         [](ReadabilityFindingsTest& t) { t.m_arrow->setFixedSize(120, 13); }, "hv-record/QLabel", "overlap"},
        {"a button's own mark in a box smaller than the mark",
         [](ReadabilityFindingsTest& t) { t.m_arrow->setFixedSize(6, 6); }, "hv-record/QLabel", "cut"},
        {"a button's own mark laid past the button's lower edge",
         [](ReadabilityFindingsTest& t) { t.m_record->setFixedHeight(9); }, "hv-record/QLabel", "outside"},
        {"a self-drawn text in a colour near its ground",
         [](ReadabilityFindingsTest& t) { t.m_tag->ink = QColor("#e8e8e8"); }, "hv-painted", "contrast"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.spoil(*this);
        EXPECT_TRUE(found(c.id, c.kind)) << c.name << "\n" << testing::unexpected_findings(*m_panel, "");
    }
}

TEST_F(ReadabilityFindingsTest, AnElisionWithTheWholeTextInItsTooltipAndAnElementUnderAScrimAreLetBe) {
    const QString whole = "Quarterly planning with the regional finance and hiring leads";
    m_label->setFixedWidth(80);
    QApplication::processEvents();
    m_label->setText(m_label->fontMetrics().elidedText(whole, Qt::ElideRight, m_label->width()));
    m_label->setToolTip(whole);
    EXPECT_FALSE(found("hv-title", "cut"));

    // A faint label under a modal scrim stacked above it: nobody is asked to read it there.
    m_label->setText("Weekly sync");
    m_label->setStyleSheet("color: #f0f0f0;");
    ASSERT_TRUE(found("hv-title", "contrast"));
    auto* scrim = new QWidget(m_panel.get());
    scrim->setGeometry(m_panel->rect());
    scrim->show();
    EXPECT_FALSE(found("hv-title", "contrast"));
}

TEST(ReadabilityMenuTest, AnOpenMenusEntriesAreReadLikeLabels) {
    QMenu menu;
    menu.setObjectName("hv-menu");
    menu.addAction("Rename");
    menu.addSeparator();
    menu.addAction("Delete meeting\tCtrl+Backspace");
    const auto entries = testing::menu_entries(menu);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].text, "Delete meeting");

    menu.setStyleSheet("QMenu { background: #ffffff; color: #111111; }");
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_EQ(testing::unexpected_findings(menu, ""), "");
    // Faint entries on the menu's ground: what the widget walk never saw, since a menu's entries are not widgets.
    menu.setStyleSheet("QMenu { background: #ffffff; color: #dddddd; }");
    QApplication::processEvents();
    EXPECT_NE(testing::unexpected_findings(menu, "").find("hv-menu [] contrast: \"menu entry Delete meeting\""),
              std::string::npos)
        << testing::unexpected_findings(menu, "");
    menu.hide();
}

class ReadabilityCheck : public testing::BuiltWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    void before_open() override { i18n::set_locale(GetParam()); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        m_host.load_all_themes();
    }

    void TearDown() override {
        set_up(m_main->live()).listening = false;
        BuiltWindowTest::TearDown();
    }

    // Posted work lands, slides finish and replaced widgets are gone.
    void settle() {
        for (int round = 0; round < 8; ++round) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            m_clock.advance(windows::main::kSlideMs + windows::main::kSlideFrameMs);
        }
    }

    // A resize can rebuild a view whose scroll area measures it before its new children show, and it grows back a
    // few rounds later: the check looks at the window once no shown widget has moved for a round, as a person sees it.
    void settle_layout() {
        const auto shown_geometry = [] {
            std::vector<std::pair<const QWidget*, QRect>> geometry;
            for (const QWidget* widget : QApplication::allWidgets()) {
                if (widget->isVisible()) {
                    geometry.emplace_back(widget, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
                }
            }
            std::ranges::sort(geometry, std::less<>{}, [](const auto& entry) { return entry.first; });
            return geometry;
        };
        settle();
        for (int round = 0; round < 32; ++round) {
            const auto before = shown_geometry();
            settle();
            if (shown_geometry() == before) {
                return;
            }
        }
    }

    // Through the preferences store, as the View menu switches it: a window that re-reads the store then keeps the
    // theme under test. The store holds the language under test too, so that its change event switches no language.
    void theme(AppearanceMode appearance) {
        PreferencesStore& store = *global_services::get().prefs;
        store.update([appearance](AppPreferences& prefs) {
            prefs.appearance_mode = appearance;
            prefs.ui_locale = GetParam();
        });
        m_host.apply_theme(store.prefs().clone());
        settle();
    }

    static std::string scale_note() {
        const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
        return scale > 1 ? fmt::format(", scale {}", scale) : std::string();
    }

    // A menu and how a person opens it: a right click, a menu button, the menu bar.
    struct MenuOpening {
        std::string name;
        std::function<void()> open;
    };

    // The state as it stands, in both themes and both sizes, and each of its `menus` opened in both themes; every
    // unexpected finding is added to m_report.
    void look_at(std::string_view state, const std::vector<MenuOpening>& menus = {}) {
        struct WindowSize {
            const char* name;
            QSize size;
        };
        // 1600x1000, or all of a smaller screen, as a maximised window.
        const WindowSize sizes[] = {{"minimum", m_window->minimumSize()},
                                    {"1600x1000", QSize(1600, 1000).boundedTo(testing::test_screen().size())}};
        for (const AppearanceMode appearance : {AppearanceMode::Light, AppearanceMode::Dark}) {
            theme(appearance);
            for (const WindowSize& size : sizes) {
                // A small screen caps the window at its minimum: the same room needs one look, not two.
                if (&size != &sizes[0] && size.size == sizes[0].size) {
                    continue;
                }
                // Placed where the whole window shows, as a person would place it.
                m_window->resize(size.size);
                m_window->move(0, 0);
                settle_layout();
                const std::string where =
                    fmt::format("{}, {}, {}, {}{}", state, GetParam(),
                                appearance == AppearanceMode::Dark ? "dark" : "light", size.name, scale_note());
                for (QWidget* window : testing::shown_windows()) {
                    m_report += testing::unexpected_findings(*window, where, {.screen = testing::test_screen()});
                    if (appearance == AppearanceMode::Dark) {
                        m_report += light_in_dark(*window, where);
                    }
                }
            }
            look_at_menus(state, menus, appearance);
        }
    }

    // Each menu of the menu bar, found again when it opens: a theme change rebuilds the bar.
    std::vector<MenuOpening> bar_menus() {
        std::vector<MenuOpening> menus;
        const QList<QAction*> entries = m_window->menuBar()->actions();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i]->menu() != nullptr) {
                menus.push_back({"menu " + entries[i]->text().toStdString(), [this, i] {
                                     const QList<QAction*> now = m_window->menuBar()->actions();
                                     if (i < now.size() && now[i]->menu() != nullptr) {
                                         now[i]->menu()->popup(m_window->mapToGlobal(QPoint(0, 0)));
                                     }
                                 }});
            }
        }
        return menus;
    }

    // Each menu opened in turn: its entries read on its ground and it fits the screen.
    void look_at_menus(std::string_view state, const std::vector<MenuOpening>& menus, AppearanceMode appearance) {
        for (const MenuOpening& opening : menus) {
            opening.open();
            settle();
            const std::string where = fmt::format("{}, {}, {}, {}{}", state, opening.name, GetParam(),
                                                  appearance == AppearanceMode::Dark ? "dark" : "light", scale_note());
            QMenu* menu = open_menu();
            if (menu == nullptr) {
                m_report += fmt::format("[{}] no menu opened\n", where);
                continue;
            }
            m_report += testing::unexpected_findings(*menu, where, {.screen = testing::test_screen()});
            menu->close();
            settle();
        }
    }

    static QMenu* open_menu() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(window); menu != nullptr && menu->isVisible()) {
                return menu;
            }
        }
        return nullptr;
    }

    // A right click on the element `id` (or the list row of that meeting), as a person opens its menu.
    void right_click(std::string_view id, bool list_row = false) {
        QWidget* widget = list_row ? m_window->findChild<SessionRow*>(QString::fromUtf8(id.data(), id.size()))
                                   : find_element<QWidget>(*m_window, id);
        if (widget == nullptr) {
            m_report += fmt::format("no element {} to right-click\n", id);
            return;
        }
        const QPoint at = widget->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
    }

    // A window, or a dialog drawn inside one, painted mostly light in the dark theme: its text may read, but the
    // panel glares. One line per such panel.
    static std::string light_in_dark(QWidget& window, std::string_view where) {
        const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QList<QWidget*> panels{&window};
        // The menu bar is painted by the platform style, not by the kit: it must follow the theme as well.
        for (QMenuBar* bar : window.findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
            if (bar->isVisible()) {
                panels.push_back(bar);
            }
        }
        for (QDialog* dialog : window.findChildren<QDialog*>()) {
            if (dialog->window() == &window && testing::shows(*dialog) && !testing::covered(*dialog)) {
                panels.push_back(dialog);
            }
        }
        std::string lines;
        for (QWidget* panel : panels) {
            const auto pixels = testing::pixels_of(picture, *panel, panel->rect(), window);
            const windows::readability::Rgb behind = windows::readability::dominant_colour(pixels);
            if (!pixels.empty() && windows::readability::relative_luminance(behind) > kDarkPanelLuminance) {
                lines += fmt::format("{} [{}] light: painted #{:02x}{:02x}{:02x} in the dark theme\n",
                                     testing::element_name(*panel), where, behind.r, behind.g, behind.b);
            }
        }
        return lines;
    }

    // Two stored meetings, the newer one full, as the saved view shows them.
    void store_meetings() {
        PersistedSession plain;
        plain.title = "Kick-off";
        plain.date = "2026-03-04";
        plain.start = "10:00";
        ASSERT_TRUE(db::insert_session(plain, 1).has_value());
        PersistedSession full;
        full.title = "Weekly budget review with the regional finance and hiring leads";
        full.date = "2026-03-05";
        full.start = "09:07";
        full.elapsed_sec = 3725;
        full.words_peer = 9800;
        full.words_self = 5560;
        full.lang_self_code = "en-US";
        full.lang_peer_code = "ja-JP";
        full.products.tldr = {"Budget **approved** for Q3", "Hiring paused until May"};
        full.products.next_steps = {"Send the revised budget to finance"};
        full.products.actions = {{.text = "Share the slides", .due = "Friday"},
                                 {.text = "Confirm the venue", .done = true}};
        full.products.quotes = {
            {.speaker = "A", .sec = 0, .source = "予算は承認されました。", .target = "The budget is approved."}};
        full.products.tag_matches = {{.name = "budget", .confidence = 0.95f}};
        const auto id = db::insert_session(full, 2);
        ASSERT_TRUE(id.has_value()) << id.error();
        m_full = std::to_string(*id);
        auto conn = db::open();
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(db::replace_turn_sets_on(*conn, m_full,
                                             {db::TurnSet{SegmentationMode::Translation, {kSaidTurn}},
                                              db::TurnSet{SegmentationMode::Source, {kSaidTurn}}},
                                             2)
                        .has_value());
        m_main->list().reload_persisted();
        m_main->list().select_row(m_full);
        m_main->notify();
        settle();
    }

    void show_assistant(bool shown) {
        if (m_main->frame().panels().assistant_shown != shown) {
            (void)m_main->frame().toggle_assistant();
        }
        settle();
    }

    std::string m_full;
    std::string m_report;
};

TEST_P(ReadabilityCheck, EveryWindowStateReadsInBothThemesAndSizes) {
    look_at("main window, empty");

    ASSERT_NO_FATAL_FAILURE(store_meetings());
    std::vector<MenuOpening> menus = bar_menus();
    menus.push_back({"the list row's menu", [this] { right_click(m_full, true); }});
    look_at("main window, saved meeting", menus);

    m_main->meetings().request_delete_session(m_full);
    m_main->notify();
    settle();
    look_at("delete confirmation");
    m_main->meetings().close_dialog();
    m_main->notify();
    settle();

    testing::install_app_menus();
    ASSERT_TRUE(action_registry().dispatch(menus::action::kAbout));
    settle();
    look_at("about box");
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "hv-about") {
            window->close();
        }
    }
    settle();

    m_main->full_record().open_full_record();
    m_main->notify();
    settle();
    look_at("full record", {{"a turn's correction menu", [this] { right_click("hv-fr-turn-0"); }}});
    m_main->full_record().close_full_record();
    m_main->notify();

    show_assistant(true);
    assistant::ChatState& chat = set_up(m_main->chat());
    chat.chat_messages = {
        {.text = "What did we decide about the budget and the hiring plan?", .role = ChatRole::User},
        {.text = "The **budget** was approved for Q3.\n\n- costs held\n- hiring paused until May",
         .role = ChatRole::Assistant},
    };
    chat.chat_suggestions = {"Who agreed?", "What is next?"};
    m_main->notify();
    settle();
    look_at("assistant panel with messages",
            {{"the history menu", [this] {
                  if (auto* button = find_element<QToolButton>(*m_window, "hv-asst-menu")) {
                      button->click();
                  }
              }}});
    show_assistant(false);

    testing::begin_live_meeting(*m_main);
    for (const SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
        live_set(set_up(m_main->live()).live_sets, set).turns = {kSaidTurn};
    }
    m_main->notify();
    settle();
    look_at("live meeting", {{"a turn's correction menu", [this] { right_click("hv-live-turn-0"); }}});
    set_up(m_main->live()).listening = false;
    m_main->notify();
    settle();

    for (const auto page : {SettingsPage::General, SettingsPage::Audio, SettingsPage::ModelAccess,
                            SettingsPage::Voiceprints, SettingsPage::VirtualMic}) {
        m_main->open_settings_at(static_cast<std::uint8_t>(page));
        settle();
        look_at(fmt::format("settings page {}", static_cast<int>(page)));
    }
    if (auto* settings = qobject_cast<QWidget*>(global_services::get().settings_window.data())) {
        settings->close();
        settle();
    }

    m_main->tour().start_tour();
    for (const TourStep step : TourStep::ALL) {
        set_up(m_main->tour()).step = step;
        m_main->notify();
        settle();
        look_at(fmt::format("tour step {} ({})", step.index() + 1, step.key()));
    }
    m_main->tour().finish_tour();

    EXPECT_EQ(m_report, "");
}

constexpr const char* kLanguages[] = {"en-US", "ja-JP", "zh-CN", "zh-TW"};

INSTANTIATE_TEST_SUITE_P(Languages, ReadabilityCheck, ::testing::ValuesIn(kLanguages));

// The same walk at a device scale of 2 on a 1600x1000 screen (800x500 points), in a child run of this program per
// language: the scale is fixed when the application starts.
class ReadabilityAtScaleTwo : public ::testing::TestWithParam<int> {};

TEST_P(ReadabilityAtScaleTwo, EveryWindowStateReadsOnA1600x1000Screen) {
    const QString screens =
        QDir(QDir::tempPath()).filePath(QString("halvet-screens-%1-%2.json").arg(getpid()).arg(GetParam()));
    QFile file(screens);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // No made-up window frames: the window manager's frame is no part of the window's room.
    file.write(R"({"windowFrameMargins": false,
                   "screens": [{"name": "scaled", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96,
                                "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens);
    env.insert("QT_SCALE_FACTOR", "2");
    const auto run = testing::run_child(QString("Languages/ReadabilityCheck.*/%1").arg(GetParam()), env);
    QFile::remove(screens);
    ASSERT_TRUE(run.finished) << "the scaled run did not end";
    EXPECT_TRUE(run.passed_one()) << run.output.toStdString();
}

// One child run per interface language, by its index in kLanguages.
INSTANTIATE_TEST_SUITE_P(Languages, ReadabilityAtScaleTwo,
                         ::testing::Range(0, static_cast<int>(std::size(kLanguages))));

}  // namespace
}  // namespace halvet::ui
