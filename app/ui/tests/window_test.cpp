#include "app/core/entity/entity.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/view.h"
#include "app/ui/shared/window_options.h"
#include "testing/recording_log_sink.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::ui {
namespace {

TEST(WindowOptions, MainAndSettingsWindowShapes) {
    QMainWindow main_window;
    WindowOptions main_options;
    main_options.bounds = QRect(40, 50, 1360, 860);
    main_options.minimum_size = QSize(980, 600);
    main_options.element_id = "hv-main-window";
    open_window(main_window, main_options);
    EXPECT_TRUE(main_window.isVisible());
    EXPECT_EQ(main_window.size(), QSize(1360, 860));
    EXPECT_EQ(main_window.minimumSize(), QSize(980, 600));
    EXPECT_EQ(main_window.objectName(), "hv-main-window");

    QMainWindow settings;
    WindowOptions settings_options;
    settings_options.bounds = QRect(0, 0, 1040, 760);
    settings_options.resizable = false;
    settings_options.focus = false;
    settings_options.show = false;
    open_window(settings, settings_options);
    EXPECT_FALSE(settings.isVisible());
    EXPECT_EQ(settings.minimumSize(), QSize(1040, 760));
    EXPECT_EQ(settings.maximumSize(), QSize(1040, 760));
    EXPECT_FALSE(settings.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(settings.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(ElementId, AcceptsOnlyHvIdsAndFindsThem) {
    for (const char* id : {"hv-toolbar-new", "hv-rail-all", "hv-x1"}) {
        EXPECT_TRUE(is_element_id(id)) << id;
    }
    for (const char* id : {"", "hv-", "toolbar-new", "hv-Toolbar", "hv-tool bar", "HV-toolbar"}) {
        EXPECT_FALSE(is_element_id(id)) << id;
    }
    QWidget root;
    auto* label = new QLabel(new QWidget(&root));
    set_element_id(*label, "hv-detail-title");
    EXPECT_EQ(find_element<QLabel>(root, "hv-detail-title"), label);
    EXPECT_EQ(find_element<QLabel>(root, "hv-detail-missing"), nullptr);

    // A malformed id names nothing and says so in the log.
    halvet::testing::RecordingLogSink log;
    auto capture = log.capture_process_log();
    root.setObjectName("before");
    set_element_id(root, "detail");
    EXPECT_EQ(root.objectName(), "before");
    EXPECT_EQ(log.formatted(),
              std::vector<std::string>{"WARN ui: element id \"detail\": not of the form hv-<area>-<name>"});
}

class Counter : public entity::Entity {
public:
    int value = 0;
};

// A view that shows the counter's value; it binds the text only, the text is computed from state.
class CounterView : public View {
public:
    CounterView(Counter* counter, QWidget* parent, Counter* other = nullptr, Counter* frames = nullptr)
        : View(parent), m_counter(counter), m_label(new QLabel(this)) {
        watch(counter);
        if (other != nullptr) {
            watch(other);
        }
        if (frames != nullptr) {
            follow_frames(frames);
        }
        sync();
    }
    void sync() override {
        ++syncs;
        m_label->setText(QString::number(m_counter->value));
    }
    void animate() override { ++animations; }
    QString text() const { return m_label->text(); }
    int syncs = 0;
    int animations = 0;

private:
    Counter* m_counter;
    QLabel* m_label;
};

TEST(View, SyncsOnceAfterTheEntityNotifies) {
    Counter counter;
    QWidget window;
    auto* view = new CounterView(&counter, &window);
    counter.value = 3;
    counter.notify();
    counter.notify();
    EXPECT_EQ(view->text(), "0");
    QCoreApplication::processEvents();
    EXPECT_EQ(view->text(), "3");
    EXPECT_EQ(view->syncs, 2);

    delete view;
    counter.notify();
    QCoreApplication::processEvents();
}

// A meeting notifies twenty times a second: a view watching two entities syncs once per pass, and a view on a page
// its parent hides syncs when the page shows, not before.
TEST(View, OneSyncPerPassAndNoneWhileItsPageIsHidden) {
    Counter counter;
    Counter other;
    QWidget window;
    auto* page = new QWidget(&window);
    auto* view = new CounterView(&counter, page, &other);
    window.show();
    QCoreApplication::processEvents();
    const int shown_syncs = view->syncs;

    counter.value = 1;
    counter.notify();
    other.notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->text(), "1");
    EXPECT_EQ(view->syncs, shown_syncs + 1);

    page->hide();
    for (int value : {2, 3, 4}) {
        counter.value = value;
        counter.notify();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view->text(), "1") << "nothing shows it";
    EXPECT_EQ(view->syncs, shown_syncs + 1);
    page->show();
    EXPECT_EQ(view->text(), "4") << "it shows the state of now as it appears";

    // Hidden itself, or in a window not shown yet, a view keeps syncing: it may show itself when the state asks.
    view->hide();
    counter.value = 5;
    counter.notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->text(), "5");
    window.hide();
    view->show();
    counter.value = 6;
    counter.notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->text(), "6");
}

// Frames move only what moves: they never sync, skip a view whose sync is due in the same pass, and skip a view that
// is not drawn.
TEST(View, FramesAnimateADrawnViewWithoutSyncingIt) {
    Counter counter;
    Counter frames;
    QWidget window;
    auto* page = new QWidget(&window);
    auto* view = new CounterView(&counter, page, nullptr, &frames);
    window.show();
    QCoreApplication::processEvents();
    const int syncs = view->syncs;

    counter.value = 1;
    frames.notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->animations, 1);
    EXPECT_EQ(view->syncs, syncs);
    EXPECT_EQ(view->text(), "0") << "a frame does not sync";

    // As the tick does: the window first, then the frame.
    counter.notify();
    frames.notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->text(), "1");
    EXPECT_EQ(view->syncs, syncs + 1);
    EXPECT_EQ(view->animations, 1) << "the sync draws the frame too";

    page->hide();
    frames.notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->animations, 1) << "nothing shows it";
}

}  // namespace
}  // namespace halvet::ui
