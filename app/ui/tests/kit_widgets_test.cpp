// The kit's components on the offscreen platform: states, signals, keyboard and theme.
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/menu_model.h"
#include "app/ui/shared/theme.h"
#include "app/ui/tests/kit_test_support.h"

#include <QtGui/QClipboard>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

namespace halvet::kit {
namespace {

// One button is re-synced through three states rather than rebuilt, so a pass also checks that
// sync clears what the state before it left behind.
TEST_F(KitTest, ButtonEmitsClicksOnlyWhenEnabledAndNotBusy) {
    struct Case {
        bool enabled;
        bool busy;
        // Clicks expected from one way of pressing. The loop presses twice, by mouse and by Space,
        // and so compares with double this number.
        int clicks;
    };
    auto* layout = new QVBoxLayout(&window);
    auto* button = new Button(&window);
    layout->addWidget(button);
    show();
    for (const Case c : {Case{true, false, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
        button->sync({.label = "Save", .variant = Variant::Primary, .enabled = c.enabled, .busy = c.busy});
        // The spy is made anew in each pass and after sync, so its count starts at zero and holds
        // what the two presses below cause.
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // The enabled, idle case gives 1 * 2 = 2; the disabled and the busy case give 0 * 2 = 0,
        // so busy blocks the keyboard as well as the mouse.
        EXPECT_EQ(clicked.count(), c.clicks * 2) << "enabled " << c.enabled << " busy " << c.busy;
        EXPECT_EQ(button->spinner()->isVisible(), c.busy);
    }
    // The busy spinner turns on the kit's clock.
    const int before = button->spinner()->angle();
    // The last case left the button busy, so its spinner is still turning. The step must not be a
    // whole number of turns, or the angle would come back to its old value.
    clock.advance(400);
    EXPECT_NE(button->spinner()->angle(), before);
    EXPECT_EQ(button->accessibleName(), "Save");
}

TEST_F(KitTest, SwitchAndChipReportUserChangesButNotSync) {
    auto* layout = new QVBoxLayout(&window);
    auto* toggle = new Switch(&window);
    auto* chip = new Chip(&window);
    layout->addWidget(toggle);
    layout->addWidget(chip);
    show();
    // The spy is attached before sync on purpose: sync turns the switch on, and a toggled signal
    // from that would show up in the count.
    QSignalSpy switched(toggle, &QAbstractButton::toggled);
    toggle->sync({.label = "Floating captions", .on = true});
    EXPECT_EQ(switched.count(), 0);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_EQ(switched.count(), 1);
    // Sync left the switch on, so the click turns it off and the signal carries the new state,
    // false.
    EXPECT_FALSE(switched.at(0).at(0).toBool());
    EXPECT_EQ(toggle->accessibleName(), "Floating captions");

    QSignalSpy selected(chip, &Chip::toggled);
    QSignalSpy removed(chip, &Chip::removed);
    chip->sync({.label = "English", .selectable = true, .selected = false, .removable = true});
    QTest::mouseClick(chip->body(), Qt::LeftButton);
    QTest::mouseClick(chip->remove_button(), Qt::LeftButton);
    // A single report shows two things: sync did not emit toggled, and the click on the remove
    // button did not also count as a click on the chip's body.
    ASSERT_EQ(selected.count(), 1);
    EXPECT_TRUE(selected.at(0).at(0).toBool());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(chip->remove_button()->accessibleName(), "Remove English");
    // A chip that cannot be removed shows no remove button.
    chip->sync({.label = "English", .selectable = true, .selected = true});
    // The sync above leaves .removable out, which gives it its default again. A sync states the
    // whole of the chip's state, not a change to the previous one.
    EXPECT_FALSE(chip->remove_button()->isVisible());
}

TEST_F(KitTest, AClickablePillReportsEachClickAndAPlainOneNone) {
    auto* layout = new QVBoxLayout(&window);
    auto* pill = new Pill(&window);
    layout->addWidget(pill);
    show();
    QSignalSpy clicks(pill, &Pill::clicked);
    // With .clickable left out the pill is plain, and the click below must go unreported.
    pill->sync({.text = "Live", .tone = Tone::Error});
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    pill->sync({.text = "Latest", .clickable = true});
    QTest::mouseClick(pill, Qt::LeftButton);
    // The right click sits between two left ones, so three clicks have to give two reports.
    QTest::mouseClick(pill, Qt::RightButton);
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(pill->cursor().shape(), Qt::PointingHandCursor);
}

// Button, chip and menu labels show every ampersand of their text and take no letter for a shortcut; the
// accessible name is the text itself.
TEST_F(KitTest, LabelsShowTheirAmpersandsAndTakeNoShortcut) {
    auto* layout = new QVBoxLayout(&window);
    auto* button = new Button(&window);
    auto* chip = new Chip(&window);
    layout->addWidget(button);
    layout->addWidget(chip);
    Menu menu(&window);
    show();
    // In Qt label text a single ampersand marks the next letter as a shortcut and a doubled one
    // shows as one ampersand. The samples cover a mark between spaces, inside a word, doubled, at
    // the end and alone; "Q&&A" has to show both of its ampersands.
    for (const std::string label : {"End & Save", "R&D", "Q&&A", "a&", "&", "Plain"}) {
        SCOPED_TRACE(label);
        button->sync({.label = label});
        chip->sync({.label = label});
        // The same label is used for an item and for a submenu, since both kinds of entry need the
        // escaping. The submenu is given no id, so it is fetched by its position, 1.
        menu.sync({menu_item("item", label), menu_submenu(label, {menu_item("inner", "Inner")})});
        const QAction* submenu = menu.actions().at(1);
        for (const QString& text :
             {button->text(), chip->body()->text(), menu.action_for("item")->text(), submenu->text()}) {
            // Two checks are needed: the first shows that no ampersand was lost or added, the
            // second that Qt finds no shortcut letter in the escaped text.
            EXPECT_EQ(shown_label(text), label) << text.toStdString();
            EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
        }
        EXPECT_EQ(button->accessibleName().toStdString(), label);
        EXPECT_EQ(chip->body()->accessibleName().toStdString(), label);
    }
    // "R&D" as a shortcut mark would make Alt+D press the button.
    button->sync({.label = "R&D"});
    QSignalSpy clicked(button, &QPushButton::clicked);
    // The key goes to the window and not to the button, because a shortcut works from anywhere in
    // its window.
    QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(KitTest, DropdownSelectsByTypingAndArrowKeys) {
    auto* layout = new QVBoxLayout(&window);
    auto* dropdown = new Dropdown(&window);
    layout->addWidget(dropdown);
    show();
    QSignalSpy chosen(dropdown, &Dropdown::selected);
    dropdown->sync({.label = "Language",
                    .items = {{"en-US", "English"}, {"de-DE", "German"}, {"ja-JP", "Japanese"}, {"ga-IE", "Gaelic"}},
                    .selected = "en-US"});
    // Choosing the initial item through sync is not a user's choice, so it is not reported.
    EXPECT_EQ(chosen.count(), 0);
    dropdown->setFocus();
    // Typing finds the item by its first letters, here Japanese; Down then moves one place on in
    // list order, to Gaelic.
    QTest::keyClicks(dropdown, "ja");
    EXPECT_EQ(dropdown->selected_id(), "ja-JP");
    QTest::keyClick(dropdown, Qt::Key_Down);
    EXPECT_EQ(dropdown->selected_id(), "ga-IE");
    // One report is due for the typing and one for the arrow key. This is an ASSERT because last()
    // below needs a spy that is not empty.
    ASSERT_GE(chosen.count(), 2);
    EXPECT_EQ(chosen.last().at(0).toString(), "ga-IE");
    // A selection that names no item leaves none selected.
    dropdown->sync({.label = "Language", .items = {{"en-US", "English"}}, .selected = "xx"});
    EXPECT_EQ(dropdown->selected_id(), "");
}

// A dropdown stands in a row of buttons (the player's speed beside its mode button): the same height at every
// density, not a padding taller.
TEST_F(KitTest, ADropdownIsAsTallAsTheButtonsOfItsRow) {
    kit::ThemeRegistry themes;
    ASSERT_TRUE(themes.add_document(kit::builtin_default_document()));
    const auto* light = themes.find("Default Light");
    ASSERT_NE(light, nullptr);
    // instance() is typed as QCoreApplication. The unchecked cast holds because widgets can exist
    // only under a QApplication.
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    auto* row = new QHBoxLayout(&window);
    auto* button = new Button(&window);
    button->sync({.label = "Mix", .variant = Variant::Secondary});
    auto* dropdown = new Dropdown(&window);
    dropdown->sync(
        {.label = "Speed", .items = {{.id = "1", .label = "1×"}, {.id = "1.5", .label = "1.5×"}}, .selected = "1"});
    // With an alignment given, the layout keeps a widget at its own size hint instead of
    // stretching it over the row. The heights compared below are therefore the widgets' own.
    row->addWidget(button, 0, Qt::AlignVCenter);
    row->addWidget(dropdown, 0, Qt::AlignVCenter);
    show();
    for (const Density density : {Density::Compact, Density::Regular, Density::Comfy}) {
        SCOPED_TRACE(static_cast<int>(density));
        ASSERT_TRUE(apply_style(app, *light, density, TitleFont::Sans));
        // A new style reaches the geometry through posted layout events, so these must run before
        // the heights are read.
        QApplication::processEvents();
        EXPECT_EQ(dropdown->height(), button->height());
        // Equal heights alone would also pass if both widgets were wrong by the same amount; this
        // ties them to the height the current density asks for.
        EXPECT_EQ(dropdown->height(), metrics().control_height);
    }
}

TEST_F(KitTest, PopoverClosesOnEscapeAndOnAnOutsideClickThatGoesNoFurther) {
    auto* layout = new QVBoxLayout(&window);
    auto* anchor = new Button(&window);
    auto* below = new Button(&window);
    anchor->sync({.label = "Mode"});
    below->sync({.label = "Below"});
    layout->addWidget(anchor);
    layout->addStretch(1);
    layout->addWidget(below);
    auto* popover = new Popover("hv-mode-pop-catcher", &window);
    auto* inside = new Button(nullptr);
    inside->sync({.label = "Translate"});
    popover->set_content(inside);
    show();
    // The anchor gets the focus first, so that the check after Escape can tell that closing gives
    // the focus back to where it was.
    anchor->setFocus();
    QSignalSpy closed(popover, &Popover::closed);

    popover->open(*anchor);
    ASSERT_TRUE(popover->is_open());
    // Opening moves the focus into the content, which is why the Escape below can be sent to the
    // inner button.
    EXPECT_EQ(QApplication::focusWidget(), inside);
    EXPECT_GE(popover->panel()->geometry().top(), anchor->geometry().bottom());
    QTest::keyClick(inside, Qt::Key_Escape);
    EXPECT_FALSE(popover->is_open());
    EXPECT_EQ(QApplication::focusWidget(), anchor);

    popover->open(*anchor);
    QSignalSpy below_clicked(below, &QPushButton::clicked);
    auto* catcher = ui::find_element<QWidget>(window, "hv-mode-pop-catcher");
    // The element with the catcher's id is the popover widget itself: it covers the window and
    // takes outside clicks, while panel() is the visible box.
    ASSERT_EQ(catcher, popover);
    const QPoint on_below = below->geometry().center();
    // QTest::mouseClick delivers straight to the widget it is given, so it cannot show who would
    // be hit. This line shows it: at the lower button's centre the topmost child is the catcher.
    EXPECT_EQ(window.childAt(on_below), catcher);
    QTest::mouseClick(catcher, Qt::LeftButton, {}, on_below);
    EXPECT_FALSE(popover->is_open());
    EXPECT_EQ(below_clicked.count(), 0);
    // One close came from Escape and one from the outside click. Both ways tell the owner.
    EXPECT_EQ(closed.count(), 2);
}

// One popover at a time, each inside the window: opening one closes the other, which tells its owner; a panel anchored
// at the right edge, or whose content grows while open, is moved in rather than cut.
TEST_F(KitTest, OnePopoverOpensAtATimeAndStaysInsideTheWindow) {
    window.resize(400, 300);
    auto* left = new Button(&window);
    auto* right = new Button(&window);
    left->sync({.label = "Warnings"});
    right->sync({.label = "EN"});
    left->setGeometry(10, 10, 60, 24);
    // The button spans x 360 to 395 in a window 400 wide. A panel 200 wide that began at its left
    // edge would reach x 560, so the popover has to shift it to the left.
    right->setGeometry(360, 10, 36, 24);
    auto* first = new Popover("hv-first-catcher", &window);
    auto* second = new Popover("hv-second-catcher", &window);
    const auto content = [](int width) {
        auto* box = new QWidget;
        box->setFixedSize(width, 80);
        return box;
    };
    first->set_content(content(120));
    second->set_content(content(200));
    show();
    QSignalSpy first_closed(first, &Popover::closed);

    first->open(*left);
    // The first popover is not closed by the test; opening the second one has to do that and make
    // the first emit closed.
    second->open(*right);
    EXPECT_FALSE(first->is_open());
    EXPECT_EQ(first_closed.count(), 1);
    ASSERT_TRUE(second->is_open());
    EXPECT_TRUE(window.rect().contains(second->panel()->geometry())) << "anchored at the right edge";

    // The content is replaced without closing, so the popover must measure and place its panel
    // again by itself. A width of 300 still fits the window's 400.
    second->set_content(content(300));
    // A lower bound, as the panel may add margins of its own around the content.
    EXPECT_GE(second->panel()->width(), 300);
    EXPECT_TRUE(window.rect().contains(second->panel()->geometry())) << "grown while open";
}

TEST_F(KitTest, ContextMenuShowsCheckedAndDisabledItemsAndReportsChoices) {
    Menu menu(&window);
    menu.sync({menu_item("rename", "Rename", "type"), menu_separator(), menu_item("pin", "Pinned").checked(true),
               menu_item("delete", "Delete").disabled().with_shortcut(QKeySequence::Delete),
               menu_submenu("Move to", {menu_item("folder-a", "Folder A")})});
    QSignalSpy chosen(&menu, &Menu::chosen);
    menu.popup(QPoint(20, 20));
    // Lets the popup be shown and laid out, because the clicks below depend on actionGeometry().
    QApplication::processEvents();

    QAction* pin = menu.action_for("pin");
    QAction* del = menu.action_for("delete");
    ASSERT_NE(pin, nullptr);
    ASSERT_NE(del, nullptr);
    EXPECT_TRUE(pin->isCheckable());
    EXPECT_TRUE(pin->isChecked());
    // Calling checked() is what makes an item checkable. One without it is not merely unchecked
    // but has no check state at all.
    EXPECT_FALSE(menu.action_for("rename")->isCheckable());
    EXPECT_FALSE(del->isEnabled());
    // Both sides are built from the standard key, so the comparison follows the platform's own
    // binding for Delete.
    EXPECT_EQ(del->shortcut(), QKeySequence(QKeySequence::Delete));
    EXPECT_FALSE(menu.action_for("rename")->icon().isNull());

    // Ordinary entries are not widgets, so the click goes to the menu at the centre of the entry's
    // rectangle. A disabled entry reports nothing, and the next click uses the same popup without
    // opening it again.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(del).center());
    EXPECT_EQ(chosen.count(), 0);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(menu.action_for("rename")).center());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "rename");
    // The submenu is not open, so its item is triggered directly. action_for() finds items inside
    // submenus too, and their choice arrives through the outer menu's signal.
    menu.action_for("folder-a")->trigger();
    EXPECT_EQ(chosen.last().at(0).toString(), "folder-a");
}

TEST_F(KitTest, ATrailingButtonIsReportedApartFromItsEntryAndClosesTheMenu) {
    Menu menu(&window);
    menu.sync({menu_item("new", "New", "plus"), menu_separator(),
               menu_item("open-7", "A long thread title that the row cuts")
                   .checked(true)
                   .with_trailing_button("hv-test-del7", "trash", "Delete")});
    QSignalSpy chosen(&menu, &Menu::chosen);
    QSignalSpy trailing(&menu, &Menu::trailing_chosen);

    menu.popup(QPoint(20, 20));
    // The trailing button is a real widget in the row, so the menu must be on screen before its
    // visibility is checked and it is clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    auto* button = menu.findChild<QToolButton*>("hv-test-del7");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(trailing.count(), 1);
    EXPECT_EQ(trailing.at(0).at(0).toString(), "hv-test-del7");
    EXPECT_EQ(chosen.count(), 0) << "the entry itself is not chosen";
    // QMenu closes by itself for a click on its own entries, not for one on a widget embedded in a
    // row, so the kit's menu has to close for this button.
    EXPECT_FALSE(menu.isVisible());

    // The menu is opened again without another sync: its entries last from one popup to the next.
    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QAction* entry = menu.action_for("open-7");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isChecked());
    // An entry with a trailing button is a QWidgetAction, and its row widget covers the entry. The
    // click must therefore go to that widget and not to the menu.
    auto* row = qobject_cast<QWidgetAction*>(entry)->defaultWidget();
    // Ten pixels from the left edge at half height lies on the entry's own part, away from the
    // button at the row's end.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "open-7");
    // Still the one report from the first popup, so a click on the entry does not count as a press
    // of its button.
    EXPECT_EQ(trailing.count(), 1);
    EXPECT_FALSE(menu.isVisible());

    // An entry without a button is an ordinary item.
    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QAction* plain = menu.action_for("new");
    EXPECT_EQ(qobject_cast<QWidgetAction*>(plain), nullptr);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(plain).center());
    EXPECT_EQ(chosen.last().at(0).toString(), "new");
}

TEST_F(KitTest, DialogAcceptsOnReturnAndCancelsOnEscape) {
    show();
    struct Case {
        int key;
        QDialog::DialogCode result;
    };
    for (const Case c : {Case{Qt::Key_Return, QDialog::Accepted}, Case{Qt::Key_Escape, QDialog::Rejected}}) {
        // A new dialog for each key, so that neither the result nor the hidden state of the first
        // case can leak into the second.
        Dialog dialog(&window);
        dialog.sync({.title = "Delete meeting?",
                     .message = "It cannot be undone.",
                     .accept = "Delete",
                     .cancel = "Cancel",
                     .destructive = true});
        // open() returns at once, whereas exec() would run its own event loop and the test would
        // not get to the key press below.
        dialog.open();
        QApplication::setActiveWindow(&dialog);
        EXPECT_TRUE(dialog.isModal());
        // Return works through the default button, and the accept button keeps that role even when
        // the action is destructive.
        EXPECT_TRUE(dialog.accept_button()->isDefault());
        // .destructive shows up as the variant "danger" on the accept button, the same property
        // that carries "primary" for listed buttons in the next test.
        EXPECT_EQ(dialog.accept_button()->property("variant").toString(), "danger");
        QTest::keyClick(&dialog, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(dialog.result(), c.result) << c.key;
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(KitTest, DialogWithListedButtonsKeepsTheirOrderAndIdsAndEscapePressesTheMarkedOne) {
    show();
    Dialog dialog(&window);
    QSignalSpy pressed(&dialog, &Dialog::pressed);
    dialog.sync({.title = "Something went wrong",
                 .message = "Sign in first.",
                 .buttons = {{.id = "hv-one", .label = "Got it", .escape = true},
                             {.id = "hv-two", .label = "Settings"},
                             {.id = "hv-three", .label = "Sign in"},
                             {.id = "hv-four", .label = "Use your own API Key", .variant = Variant::Primary}}});
    dialog.open();
    QApplication::setActiveWindow(&dialog);
    // The accept and cancel buttons still exist when a list is given, but hidden, so the accessors
    // can be called in both forms.
    EXPECT_FALSE(dialog.accept_button()->isVisible());
    EXPECT_FALSE(dialog.cancel_button()->isVisible());
    std::vector<std::string> ids;
    std::vector<QString> labels;
    // Starts below zero so that a first button at x 0 still counts as further right.
    int last_x = -1;
    for (const Button* button : dialog.buttons()) {
        ids.push_back(button->objectName().toStdString());
        labels.push_back(button->text());
        EXPECT_GT(button->x(), last_x) << "left to right";
        last_x = button->x();
        // QDialog lets Return press an auto-default button. With this off for the listed buttons,
        // Return has nothing to press.
        EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"hv-one", "hv-two", "hv-three", "hv-four"}));
    EXPECT_EQ(labels, (std::vector<QString>{"Got it", "Settings", "Sign in", "Use your own API Key"}));
    EXPECT_EQ(dialog.buttons()[3]->property("variant").toString(), "primary");

    QTest::mouseClick(dialog.buttons()[2], Qt::LeftButton);
    QTest::keyClick(&dialog, Qt::Key_Return);  // no button is pressed for the user
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Three inputs give two reports: the click names hv-three, Return adds nothing, and Escape
    // names hv-one, the button marked with .escape.
    ASSERT_EQ(pressed.count(), 2);
    EXPECT_EQ(pressed.at(0).at(0).toString(), "hv-three");
    EXPECT_EQ(pressed.at(1).at(0).toString(), "hv-one");
    EXPECT_TRUE(dialog.isVisible()) << "its owner closes it";

    // Back to the two-button form: accept and cancel as before.
    dialog.sync(
        {.title = "Delete meeting?", .message = "It cannot be undone.", .accept = "Delete", .cancel = "Cancel"});
    // The dialog is still open here, so sync has to swap one form for the other in place, dropping
    // the listed buttons.
    EXPECT_TRUE(dialog.buttons().empty());
    EXPECT_TRUE(dialog.accept_button()->isVisible());
    EXPECT_TRUE(dialog.accept_button()->isDefault());
    // The marked button is gone, so Escape goes back to rejecting and closing the dialog instead
    // of reporting a press.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(KitTest, EditActionsReachTheFocusedInputThroughTheRegistry) {
    QMainWindow main;
    auto* page = new QWidget(&main);
    auto* layout = new QVBoxLayout(page);
    auto* title = new TextInput(TextInput::Lines::Single, page);
    auto* notes = new TextInput(TextInput::Lines::Multi, page);
    layout->addWidget(title);
    layout->addWidget(notes);
    main.setCentralWidget(page);
    title->sync({.text = "Weekly sync", .label = "Title"});
    notes->sync({.text = "first line", .label = "Notes"});
    // Declared after the main window it attaches to, and so destroyed before it.
    ui::MenuBarHost bar(ui::action_registry());
    bar.attach(main);
    bar.set_menus(
        {{"Edit",
          {ui::edit_item("Undo", kit::EditRole::Undo), ui::edit_item("Cut", kit::EditRole::Cut),
           ui::edit_item("Paste", kit::EditRole::Paste), ui::edit_item("Select All", kit::EditRole::SelectAll)}}});
    main.show();
    QApplication::setActiveWindow(&main);
    notes->setFocus();
    // Focus given to a TextInput lands on its inner editor, which is the widget the edit actions
    // have to find.
    ASSERT_EQ(main.focusWidget(), notes->editor());
    // Looks a menu action up by its object name, the action's registered name. value(0) yields a
    // null pointer when there is no such action.
    auto item = [&](const char* action) { return main.menuBar()->findChildren<QAction*>(action).value(0); };

    // Selecting all and cutting also fills the clipboard with "first line", which the paste into
    // the title relies on further down.
    item("kit::SelectAll")->trigger();
    item("kit::Cut")->trigger();
    EXPECT_EQ(notes->text(), "");
    EXPECT_EQ(title->text(), "Weekly sync");
    EXPECT_EQ(QApplication::clipboard()->text(), "first line");
    // Undo brings the text back to the notes but leaves the clipboard as the cut set it.
    item("kit::Undo")->trigger();
    EXPECT_EQ(notes->text(), "first line");

    title->setFocus();
    // Moves the cursor to the end without selecting, so the paste appends: "Weekly sync" and
    // "first line" join with no space between them.
    title->line()->end(false);
    item("kit::Paste")->trigger();
    EXPECT_EQ(title->text(), "Weekly syncfirst line");
    EXPECT_EQ(notes->text(), "first line");
    // Dispatched by name, as the control server would.
    ASSERT_TRUE(ui::action_registry().dispatch(edit_action::kSelectAll));
    // No menu item took part here; the registry alone reached the title, which still has the
    // focus.
    EXPECT_EQ(title->line()->selectedText(), "Weekly syncfirst line");
}

TEST_F(KitTest, ToastsCloseAfterTheirTimeoutOnTheInjectedClock) {
    auto* layout = new QVBoxLayout(&window);
    // Without margins the root view fills the window.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new RootView(&window, &clock);
    layout->addWidget(root);
    root->set_content(new QLabel("content"));
    show();

    const auto saved = root->notify({Tone::Success, "Meeting exported", {}});
    const auto failed = root->notify({Tone::Error, "Export failed", {}});
    // A timeout of 0 keeps a toast until it is closed, while the empty braces above leave the
    // timeout to the tone's default.
    const auto kept = root->notify({Tone::Info, "Update ready", 0});
    ASSERT_NE(root->toast(saved), nullptr);
    EXPECT_EQ(root->toast(saved)->accessibleName(), "Meeting exported");
    EXPECT_TRUE(root->toast(failed)->isVisible());
    // Stacked in the bottom-right corner.
    const QRect stack = root->findChild<QWidget*>("hv-toasts")->geometry();
    // QRect::right() is the last column inside, x + width - 1. A gap of 16 pixels therefore ends
    // the stack at width - 17: in a view 400 wide, columns 384 to 399 stay free and right() is
    // 383. The bottom edge works the same way.
    EXPECT_EQ(stack.right(), root->width() - 17);
    EXPECT_EQ(stack.bottom(), root->height() - 17);

    // Stops one millisecond short of the timeout, so this step and the next pin the moment of
    // closing exactly.
    clock.advance(default_timeout_ms(Tone::Success) - 1);
    EXPECT_NE(root->toast(saved), nullptr);
    clock.advance(1);
    EXPECT_EQ(root->toast(saved), nullptr);
    // Holds because an error stays up longer than a success message.
    EXPECT_NE(root->toast(failed), nullptr);
    clock.advance(default_timeout_ms(Tone::Error));
    EXPECT_EQ(root->toast(failed), nullptr);
    // Ten more minutes, given in milliseconds, to show that the toast with timeout 0 has no late
    // expiry either.
    clock.advance(600'000);
    ASSERT_NE(root->toast(kept), nullptr);

    // Its close button ends it.
    auto* close = root->toast(kept)->findChild<IconButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), "Close notification");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(root->toast(kept), nullptr);
    EXPECT_TRUE(root->notifications().entries().empty());
    // Nothing may stay scheduled on the clock once the toasts are gone, whether they expired or
    // were closed by hand.
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(KitTest, TooltipShowsAfterTheDelayInsideTheWindowAndOneAtATime) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new RootView(&window, &clock);
    layout->addWidget(root);
    auto* content = new QWidget();
    auto* left = new IconButton(content);
    auto* corner = new IconButton(content);
    left->sync({.icon = "mic", .label = "Microphone"});
    corner->sync({.icon = "settings", .label = "Settings and everything about them"});
    root->set_content(content);
    show();
    left->setGeometry(10, 10, 30, 30);
    // Set by hand after show(), as the content has no layout to place its children. The button is
    // 30 pixels wide and starts 32 before the edge, so 2 pixels remain on the right and below, too
    // little for a tooltip with this long label.
    corner->setGeometry(root->width() - 32, root->height() - 32, 30, 30);

    // Events are sent directly instead of moving a mouse, so the delay runs on the injected clock
    // from this moment.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(left, &enter);
    clock.advance(kTooltipDelayMs - 1);
    EXPECT_FALSE(root->tooltip()->isVisible());
    clock.advance(1);
    ASSERT_TRUE(root->tooltip()->isVisible());
    EXPECT_EQ(root->tooltip()->text(), "Microphone");

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(left, &leave);
    QApplication::sendEvent(corner, &enter);
    // Leaving hides the tooltip at once, and entering the next button starts a full delay of its
    // own rather than showing its text right away.
    EXPECT_FALSE(root->tooltip()->isVisible());
    clock.advance(kTooltipDelayMs);
    ASSERT_TRUE(root->tooltip()->isVisible());
    // Counts the labels with the tooltip's name: moving to another button must not leave a second
    // one behind.
    EXPECT_EQ(root->findChildren<QLabel*>("hv-tooltip").size(), 1);
    EXPECT_TRUE(root->rect().contains(root->tooltip()->geometry())) << "tooltip left the window";
    // With no room below the corner button, the tooltip has to end above its top edge.
    EXPECT_LT(root->tooltip()->geometry().bottom(), corner->geometry().top());

    // Qt's own tooltip event is taken by the layer.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), corner->mapToGlobal(QPoint(5, 5)));
    // sendEvent() returns true when the event was handled, so Qt does not go on to show a second
    // tooltip of its own.
    EXPECT_TRUE(QApplication::sendEvent(corner, &help));
    QTest::mouseClick(corner, Qt::LeftButton);
    EXPECT_FALSE(root->tooltip()->isVisible());
}

TEST_F(KitTest, ThemeAndDensityChangesRestyleAnOpenWindow) {
    kit::ThemeRegistry themes;
    ASSERT_TRUE(themes.add_document(kit::builtin_default_document()));
    // Guards the index [1] on the next line, which needs at least two documents.
    ASSERT_GE(windows::theme::builtin_documents().size(), 2u);
    ASSERT_TRUE(themes.add_document(windows::theme::builtin_documents()[1]));  // Gruvbox
    const auto* light = themes.find("Default Light");
    const auto* dark = themes.find("Gruvbox Dark");
    ASSERT_NE(light, nullptr);
    ASSERT_NE(dark, nullptr);
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());

    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel("Transcript", &window);
    auto* primary = new Button(&window);
    auto* secondary = new Button(&window);
    // A button that keeps room after its label for a mark its subclass draws there.
    auto* marked = new Button(&window);
    primary->sync({.label = "Start", .variant = Variant::Primary});
    secondary->sync({.label = "Later", .variant = Variant::Secondary});
    marked->sync({.label = "Later", .variant = Variant::Secondary, .trailing_room = 14});
    layout->addWidget(label);
    layout->addWidget(primary);
    layout->addWidget(secondary);
    layout->addWidget(marked);
    show();

    ASSERT_TRUE(apply_style(app, *light, Density::Compact, TitleFont::Sans));
    QApplication::processEvents();
    // Kept from the compact density, to be compared with the comfy one after the switch.
    const int compact_height = secondary->sizeHint().height();
    // Both buttons have the same label and variant, so the difference in width comes from
    // .trailing_room. It is checked again after the next switch, since a new style could lose the
    // extra room.
    EXPECT_GE(marked->sizeHint().width(), secondary->sizeHint().width() + 14);
    ASSERT_TRUE(apply_style(app, *dark, Density::Comfy, TitleFont::Serif));
    QApplication::processEvents();
    EXPECT_GE(marked->sizeHint().width(), secondary->sizeHint().width() + 14);
    // The colours are read from the palettes of widgets that already existed, so the switch must
    // reach an open window and not just widgets made later.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), dark->roles.at("foreground"));
    EXPECT_EQ(window.palette().color(QPalette::Window), dark->roles.at("background"));
    EXPECT_EQ(primary->palette().color(QPalette::Button), dark->roles.at("primary.background"));
    EXPECT_EQ(primary->palette().color(QPalette::ButtonText), dark->roles.at("primary.foreground"));
    EXPECT_GT(secondary->sizeHint().height(), compact_height);
    EXPECT_EQ(title_font(20, 600).styleHint(), QFont::Serif);

    // Going back to the light theme catches colours that would stick from the dark one.
    ASSERT_TRUE(apply_style(app, *light, Density::Regular, TitleFont::Sans));
    QApplication::processEvents();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), light->roles.at("foreground"));
    EXPECT_EQ(primary->palette().color(QPalette::Button), light->roles.at("primary.background"));
}

TEST_F(KitTest, ScrollBarsFollowTheVisibilitySetting) {
    auto* layout = new QVBoxLayout(&window);
    auto* markdown = new MarkdownView(&window, opener.get());
    layout->addWidget(markdown);
    show();
    struct Case {
        ScrollbarShow show;
        bool hovered;
        Qt::ScrollBarPolicy policy;
    };
    // The cases run in order on one view, so hover is also seen switching from off to on.
    // ScrollBarAsNeeded stands for a bar that may show and ScrollBarAlwaysOff for a hidden one;
    // with Scrolling, a view at rest hides it.
    for (const Case c : {Case{ScrollbarShow::Always, false, Qt::ScrollBarAsNeeded},
                         Case{ScrollbarShow::Hover, false, Qt::ScrollBarAlwaysOff},
                         Case{ScrollbarShow::Hover, true, Qt::ScrollBarAsNeeded},
                         Case{ScrollbarShow::Scrolling, false, Qt::ScrollBarAlwaysOff},
                         Case{ScrollbarShow::Always, true, Qt::ScrollBarAsNeeded}}) {
        // The call does not name the view, so an existing view has to pick the change up itself.
        set_scrollbar_show(c.show);
        QEvent move(c.hovered ? QEvent::Enter : QEvent::Leave);
        QApplication::sendEvent(markdown, &move);
        EXPECT_EQ(markdown->verticalScrollBarPolicy(), c.policy)
            << static_cast<int>(c.show) << " hovered " << c.hovered;
    }
}

TEST_F(KitTest, ScrollBarsHaveAThumbAndNoStepArrows) {
    auto* layout = new QVBoxLayout(&window);
    auto* vertical = new QScrollBar(Qt::Vertical, &window);
    auto* horizontal = new QScrollBar(Qt::Horizontal, &window);
    for (QScrollBar* bar : {vertical, horizontal}) {
        // A range gives the bar something to scroll, so that a thumb is due. By Qt's usual rule it
        // takes 10 / (100 + 10) of the groove, about an eleventh.
        bar->setRange(0, 100);
        bar->setPageStep(10);
        layout->addWidget(bar);
    }
    show();
    for (QScrollBar* bar : {vertical, horizontal}) {
        SCOPED_TRACE(bar->orientation() == Qt::Vertical ? "vertical" : "horizontal");
        // The option is filled by hand because QScrollBar's own initStyleOption() is protected.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        option.sliderPosition = bar->value();
        for (const auto control : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
            // An empty rectangle means the style leaves no place for the arrow, neither to draw it
            // nor to click it.
            EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar).isEmpty());
        }
        EXPECT_FALSE(
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).isEmpty());
    }
}

TEST_F(KitTest, SettingsPageControlsHaveNamesAndTabInReadingOrder) {
    auto* layout = new QVBoxLayout(&window);
    auto* search = new TextInput(TextInput::Lines::Single, &window);
    search->sync({.placeholder = "Search settings"});
    auto* hud = new SettingsRow(&window);
    // This row gets its texts before its control and the density row below gets them after. Both
    // orders must end with the control named after the row's title.
    hud->sync({"Floating captions", "Shows captions above other windows."});
    hud->set_control(new Switch(nullptr));
    auto* density = new SettingsRow(&window);
    density->set_control(new Dropdown(nullptr));
    density->sync({"Density", ""});
    auto* save = new Button(&window);
    save->sync({.label = "Save", .variant = Variant::Primary});
    auto* progress = new ProgressBar(&window);
    progress->sync({.label = "Upload", .value = 0.5});
    // The widgets enter the layout in reading order. The list's type is spelled out because the
    // pointers have different types.
    for (QWidget* w : std::initializer_list<QWidget*>{search, hud, density, save, progress}) {
        layout->addWidget(w);
    }
    show();
    EXPECT_EQ(hud->control()->accessibleName(), "Floating captions");
    EXPECT_EQ(density->control()->accessibleName(), "Density");
    // The search field was given no label, so its placeholder serves as the accessible name.
    EXPECT_EQ(search->editor()->accessibleName(), "Search settings");
    // A value of 0.5 reads as 500, so the bar counts in thousandths.
    EXPECT_EQ(progress->value(), 500);

    search->setFocus();
    // The list starts with whatever really holds the focus, which is the search field's inner
    // editor and not the TextInput around it.
    std::vector<QWidget*> order{QApplication::focusWidget()};
    for (int i = 0; i < 3; ++i) {
        // Tab is sent to the widget that has the focus at that moment. Three presses lead from the
        // search field through both row controls to the Save button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{search->editor(), hud->control(), density->control(), save}));
    for (QWidget* w : order) {
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    }
}

}  // namespace
}  // namespace halvet::kit
