// Screenshots on the test X server: the widget tests draw offscreen, so a shot is taken by a child run of this same
// test program on the server that scripts/with-test-services.sh names in HALVET_TEST_DISPLAY.
//
//   const char* display = test_display();                      // nullptr: skip
//   ChildRun run = run_on_test_display(display, "ShotChild.*", "HALVET_SHOT_OUT", out_dir);
//   expect_shot_from_child(display, "ShotChild.*", "HALVET_SHOT_OUT", "shot.png");   // under main-window-shots
#pragma once

#include "app/ui/tests/readability_check.h"
#include "testing/test_paths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace halvet::ui::testing {

struct ChildRun {
    bool finished = false;
    int exit_code = -1;
    QByteArray output;
    // The child ran its one test instead of skipping it.
    bool passed_one() const { return output.contains("[  PASSED  ] 1 test"); }
};

// The test X server, or nullptr when there is none.
inline const char* test_display() {
    const char* display = std::getenv("HALVET_TEST_DISPLAY");
    return display != nullptr && *display != '\0' ? display : nullptr;
}

// Runs the tests matching `filter` of this program with `env` as its environment.
inline ChildRun run_child(const QString& filter, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    ChildRun run;
    run.finished = child.waitForFinished(120'000);
    run.exit_code = child.exitCode();
    run.output = child.readAll();
    return run;
}

// Runs the tests matching `filter` of this program on `display` (xcb) with `out_variable` set to `out`.
inline ChildRun run_on_test_display(const char* display, const QString& filter, const char* out_variable,
                                    const QString& out) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.insert(out_variable, out);
    return run_child(filter, env);
}

// Runs the child tests of `filter` on `display` and checks the window shot it saved as `shot_file` in the build
// folder's "main-window-shots".
inline void expect_shot_from_child(const char* display, const QString& filter, const char* out_variable,
                                   const QString& shot_file) {
    const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string());
    ASSERT_TRUE(QDir().mkpath(out));
    QFile::remove(out + "/" + shot_file);
    const auto run = run_on_test_display(display, filter, out_variable, out);
    ASSERT_TRUE(run.finished) << "the screenshot run did not end";
    ASSERT_EQ(run.exit_code, 0) << run.output.toStdString();
    ASSERT_TRUE(run.passed_one()) << "the screenshot run was skipped";
    const QImage image(out + "/" + shot_file);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
}

// Every shown window of this process reads as a person would need it to (see readability_check.h); each finding is
// reported with `state`.
inline void expect_readable_windows(const QString& state) {
    std::string found;
    for (QWidget* window : shown_windows()) {
        found += unexpected_findings(*window, state.toStdString());
    }
    EXPECT_EQ(found, "");
}

// This process's main window with its dialogs drawn over it where they stand, saved as `file` in the child's output
// folder, after its windows are put through the readability checks. Drawn from the widgets themselves, not read back
// from the screen, which other tests share.
inline void save_screen_shot(const char* out_dir, const QString& file) {
    ASSERT_NO_FATAL_FAILURE(expect_readable_windows(file));
    QWidget* main = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() != Qt::Dialog &&
            (main == nullptr || window->width() * window->height() > main->width() * main->height())) {
            main = window;
        }
    }
    ASSERT_NE(main, nullptr);
    QImage shot(main->size(), QImage::Format_RGB32);
    shot.fill(main->palette().window().color());
    QPainter painter(&shot);
    painter.drawPixmap(0, 0, main->grab());
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() == Qt::Dialog) {
            painter.drawPixmap(window->geometry().topLeft() - main->geometry().topLeft(), window->grab());
        }
    }
    painter.end();
    ASSERT_TRUE(shot.save(QString::fromUtf8(out_dir) + "/" + file));
}

}  // namespace halvet::ui::testing
