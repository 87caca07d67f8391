/*
 * Sends key presses to a text field and a list in one window and records the commands that a
 * filter on the whole application draws from them. The tests compare that record with the presses
 * sent, and the field's text shows whether typing still reached it.
 */
#include "app/ui/main/actions/window_key_filter.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <vector>

namespace halvet::ui {
namespace {

using windows::main::KeyCommand;
using windows::main::KeyPress;
using windows::main::WindowKey;

// A window whose key rule is the main window's, over a selection and a shown list.
class WindowKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_window);
        m_field = new QLineEdit(&m_window);
        m_list = new QListWidget(&m_window);
        layout->addWidget(m_field);
        layout->addWidget(m_list);
        auto* filter = new WindowKeyFilter(&m_window, [this](const KeyPress& press) {
            const KeyCommand command = windows::main::key_command(press, {.has_selection = true});
            if (command != KeyCommand::None) {
                m_commands.push_back(command);
            }
            return command != KeyCommand::None;
        });
        qApp->installEventFilter(filter);
        m_window.show();
        // Qt gives a widget keyboard focus only in the active window, so without this the setFocus
        // in press would not take effect.
        QApplication::setActiveWindow(&m_window);
    }

    // sendEvent delivers before it returns, so m_commands is up to date after each call and the
    // event can live on the stack.
    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        target->setFocus();
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QApplication::sendEvent(target, &event);
    }

    QWidget m_window;
    QLineEdit* m_field = nullptr;
    QListWidget* m_list = nullptr;
    std::vector<KeyCommand> m_commands;
};

TEST_F(WindowKeyTest, TypingNeverDeletesOrMoves) {
    m_field->setText("abc");
    // Backspace gives "ab", Delete at the end and Up change nothing, and two more Backspaces give
    // "a" and "". An empty field therefore proves the keys got through.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Up, Qt::Key_Backspace, Qt::Key_Backspace}) {
        press(m_field, key);
    }
    EXPECT_TRUE(m_commands.empty());
    EXPECT_EQ(m_field->text(), "");
}

TEST_F(WindowKeyTest, DeleteAsksOncePerPressAndArrowsOnlyWithoutModifiers) {
    press(m_list, Qt::Key_Delete);
    press(m_list, Qt::Key_Delete, Qt::NoModifier, true);
    press(m_list, Qt::Key_Backspace, Qt::ShiftModifier);
    press(m_list, Qt::Key_Down, Qt::ShiftModifier);
    press(m_list, Qt::Key_Down, Qt::KeypadModifier);
    press(m_list, Qt::Key_A);
    // Delete and Shift+Backspace give the two deletions, and keypad Down gives SelectNext. The
    // auto-repeated Delete, Shift+Down and A add nothing.
    EXPECT_EQ(m_commands, (std::vector<KeyCommand>{KeyCommand::DeleteSelected, KeyCommand::DeleteSelected,
                                                   KeyCommand::SelectNext}));
}

}  // namespace
}  // namespace halvet::ui
