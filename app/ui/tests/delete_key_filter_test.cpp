/*
 * Sends key presses to a text field and a list in one window and counts the delete requests: keys
 * that edit text must ask for nothing, the same keys on the list must ask.
 */
#include "app/ui/delete_key_filter.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

namespace halvet::ui {
namespace {

class DeleteKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_window);
        m_field = new QLineEdit(&m_window);
        m_list = new QListWidget(&m_window);
        layout->addWidget(m_field);
        layout->addWidget(m_list);
        auto* filter = new DeleteKeyFilter(&m_window, [this] { ++m_requests; });
        // On the application, the filter sees keys sent to either widget. The window owns it, so
        // it goes when the fixture does.
        qApp->installEventFilter(filter);
        m_window.show();
        // A widget gets keyboard focus only in the active window, which press() relies on.
        QApplication::setActiveWindow(&m_window);
    }

    void press(QWidget* target, Qt::Key key, bool repeat = false) {
        target->setFocus();
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &event);
    }

    QWidget m_window;
    QLineEdit* m_field = nullptr;
    QListWidget* m_list = nullptr;
    int m_requests = 0;
};

TEST_F(DeleteKeyTest, TypingNeverDeletes) {
    m_field->setText("abc");
    // setText() leaves the cursor at the end, so Delete removes nothing; the Backspaces leave
    // "ab", "a", "", and the last meets an empty field.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace}) {
        press(m_field, key);
    }
    EXPECT_EQ(m_requests, 0);
    EXPECT_EQ(m_field->text(), "");
}

TEST_F(DeleteKeyTest, DeleteAndBackspaceAskOnceAndRepeatsAreIgnored) {
    press(m_list, Qt::Key_Delete);
    press(m_list, Qt::Key_Delete, true);
    press(m_list, Qt::Key_Delete, true);
    EXPECT_EQ(m_requests, 1);
    press(m_list, Qt::Key_Backspace);
    EXPECT_EQ(m_requests, 2);
    press(m_list, Qt::Key_A);
    EXPECT_EQ(m_requests, 2);
}

}  // namespace
}  // namespace halvet::ui
