// Screenshots are drawn by a real X server: the widget tests run offscreen, so a test hands the drawing to a child
// run of this same program on the server scripts/with-test-services.sh starts.
//
//   if (test_x_display().empty()) GTEST_SKIP();
//   QString output;
//   ASSERT_TRUE(run_child_on_test_x_server("MyChild.*", {{"MY_OUT", dir}}, output)) << output.toStdString();
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QString>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace halvet::ui::testing {

// The X server scripts/with-test-services.sh starts; empty without one.
inline std::string test_x_display() {
    const char* display = std::getenv("HALVET_TEST_DISPLAY");
    return display != nullptr ? std::string(display) : std::string();
}

// Runs the tests of `filter` in a child of this program on the test X server with `variables` set; true when it ran
// one test and passed. `output` holds what the child printed.
inline bool run_child_on_test_x_server(const QString& filter, const std::vector<std::pair<QString, QString>>& variables,
                                       QString& output) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(test_x_display()));
    for (const auto& [name, value] : variables) {
        env.insert(name, value);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    if (!child.waitForFinished(120'000)) {
        output = "the child run did not end";
        child.kill();
        child.waitForFinished();
        return false;
    }
    output = QString::fromUtf8(child.readAll());
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
           output.contains("[  PASSED  ] 1 test");
}

}  // namespace halvet::ui::testing
