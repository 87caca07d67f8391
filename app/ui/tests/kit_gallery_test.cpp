// Screenshots of every kit component, light and dark, in the three densities, drawn by a real X server and written as
// PNG files for review (no pixel comparison). scripts/with-test-services.sh names the server in HALVET_TEST_DISPLAY;
// without it the test is skipped. The widget tests draw offscreen, so the shots are taken by a child run of this
// same program on the X server.
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shared/theme.h"
#include "app/ui/tests/kit_test_support.h"
#include "app/ui/tests/test_display.h"
#include "testing/test_paths.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <cstdlib>
#include <set>

namespace halvet::kit {
namespace {

// Carries the output directory from the parent test to the child run; its absence is also what
// makes the child test skip in an ordinary run.
constexpr const char* kKitGalleryOut = "HALVET_KIT_GALLERY_OUT";

// One picture: the theme is looked up by name in the registry, and the file name is relative to
// the output directory.
struct Shot {
    const char* theme;
    Density density;
    const char* file;
};

// The child writes from this table and the parent checks from it, so a new row is both drawn and
// verified. File names must differ, or a later shot would overwrite an earlier one.
constexpr Shot kShots[] = {
    {"Default Light", Density::Compact, "kit-light-compact.png"},
    {"Default Light", Density::Regular, "kit-light-regular.png"},
    {"Default Light", Density::Comfy, "kit-light-comfy.png"},
    {"Default Dark", Density::Compact, "kit-dark-compact.png"},
    {"Default Dark", Density::Regular, "kit-dark-regular.png"},
    {"Default Dark", Density::Comfy, "kit-dark-comfy.png"},
};

// Moves the widgets into a new row that then owns them, which is why callers can create them
// without a parent.
QWidget* row_of(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) {
        w->setParent(row);
        layout->addWidget(w);
    }
    // Takes up the spare width, so the widgets sit together at the left instead of spreading over
    // the row.
    layout->addStretch(1);
    return row;
}

// Every component in one page; the popover to open once the page is laid out.
Popover* gallery_page(RootView& root) {
    auto* page = new QWidget();
    auto* grid = new QVBoxLayout(page);

    // `extra` holds just the unusual fields, such as an icon or the busy flag; its label and
    // variant are overwritten by the first two arguments.
    auto button = [](Variant variant, const char* label, ButtonState extra = {}) {
        auto* b = new Button(nullptr);
        extra.label = label;
        extra.variant = variant;
        b->sync(extra);
        return static_cast<QWidget*>(b);
    };
    grid->addWidget(
        row_of(page, {button(Variant::Primary, "Start recording", {.icon = "mic"}),
                      button(Variant::Secondary, "Export"), button(Variant::Ghost, "Cancel"),
                      button(Variant::Danger, "Delete"), button(Variant::Secondary, "Disabled", {.enabled = false}),
                      button(Variant::Primary, "Saving", {.busy = true})}));
    auto* icon = new IconButton(nullptr);
    icon->sync({.icon = "settings", .label = "Settings"});
    auto* checked_icon = new IconButton(nullptr);
    checked_icon->sync({.icon = "pin", .label = "Pin", .checkable = true, .checked = true});
    auto* chip = new Chip(nullptr);
    chip->sync({.label = "English", .selectable = true, .selected = true});
    auto* removable = new Chip(nullptr);
    removable->sync({.label = "Project X", .icon = "flag", .removable = true});
    auto* pill = new Pill(nullptr);
    pill->sync({.text = "Live", .tone = Tone::Error});
    auto* ok_pill = new Pill(nullptr);
    ok_pill->sync({.text = "Saved", .tone = Tone::Success});
    auto* badge = new Badge(nullptr);
    badge->sync({.text = "3"});
    grid->addWidget(row_of(page, {icon, checked_icon, chip, removable, pill, ok_pill, badge}));

    auto* on = new Switch(nullptr);
    on->sync({.label = "On", .on = true});
    auto* off = new Switch(nullptr);
    off->sync({.label = "Off"});
    auto* dropdown = new Dropdown(nullptr);
    dropdown->sync({.label = "Language", .items = {{"en", "English"}, {"ja", "Japanese"}}, .selected = "en"});
    auto* spinner = new Spinner(nullptr);
    auto* progress = new ProgressBar(nullptr);
    progress->sync({.label = "Upload", .value = 0.6});
    // The row's trailing stretch competes for the width, so the bar is given a minimum that leaves
    // its filled part readable.
    progress->setMinimumWidth(160);
    grid->addWidget(row_of(page, {on, off, dropdown, spinner, progress}));

    auto* single = new TextInput(TextInput::Lines::Single, nullptr);
    single->sync({.placeholder = "Search meetings"});
    auto* multi = new TextInput(TextInput::Lines::Multi, nullptr);
    multi->sync({.text = "Notes of the weekly sync.\nSecond line.", .label = "Notes"});
    // A fixed height leaves the page's spare height to the markdown and list at the bottom, the
    // one row added with a stretch factor.
    multi->setFixedHeight(70);
    grid->addWidget(single);
    grid->addWidget(multi);

    auto* setting = new SettingsRow(page);
    setting->sync({"Floating captions", "Shows captions in a small window above the others."});
    auto* setting_switch = new Switch(nullptr);
    setting_switch->sync({.on = true});
    setting->set_control(setting_switch);
    grid->addWidget(setting);

    auto* bottom = new QWidget(page);
    auto* split = new QHBoxLayout(bottom);
    split->setContentsMargins(0, 0, 0, 0);
    auto* markdown = new MarkdownView(bottom);
    // Covers a heading, bold text, a link, a list and inline code. The raw HTML is there to show
    // that its tags appear as text.
    markdown->sync({.markdown = "### Answer\n\nThe **budget** was approved; see [the notes](https://example.org).\n\n"
                                "- action item one\n- `code` two\n\n<b>raw html</b>"});
    auto* list = new LongList(bottom);
    list->set_row_factory([](int row, QWidget* parent) {
        auto* label = new QLabel(QStringLiteral("Transcript line %1").arg(row + 1), parent);
        label->setContentsMargins(8, 4, 8, 4);
        return label;
    });
    list->set_row_count(200);
    split->addWidget(markdown, 1);
    split->addWidget(list, 1);
    grid->addWidget(bottom, 1);

    root.set_content(page);
    root.notify({Tone::Success, "Meeting exported to Documents", 0});
    root.notify({Tone::Error, "Could not reach the translation service", 0});
    auto* popover = new Popover("hv-gallery-pop-catcher", &root);
    popover->set_content(new QLabel("A popover anchored to the chip"));
    return popover;
}

// Starts the child run, makes sure that it really drew, then loads each picture and looks for
// signs of real content.
TEST(KitGallery, ScreenshotsOfEveryComponent) {
    const char* display = ui::testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    const QString out = QString::fromStdString((testing::binary_dir() / "kit-gallery").string());
    // Clears pictures of an earlier run, which could otherwise pass the checks below when the
    // child writes nothing.
    QDir(out).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out));
    const auto run = ui::testing::run_on_test_display(display, "KitGalleryChild.*", kKitGalleryOut, out);
    ASSERT_TRUE(run.finished) << "gallery run did not end";
    ASSERT_EQ(run.exit_code, 0) << run.output.toStdString();
    // A skipped GoogleTest test still exits with 0, so the exit code alone would accept a child
    // that drew nothing.
    ASSERT_TRUE(run.passed_one()) << "the gallery run was skipped";
    for (const Shot& shot : kShots) {
        const QImage image(out + "/" + shot.file);
        // QImage is null when the file is missing or cannot be decoded, so this covers both.
        ASSERT_FALSE(image.isNull()) << shot.file;
        EXPECT_GE(image.width(), 800) << shot.file;
        // Not a blank window: many colours in the middle row.
        std::set<QRgb> colours;
        // Samples every column at each seventh row over the full height. A 960 by 720 picture
        // gives 103 rows, 0 to 714, and so 98,880 pixels.
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); y += 7) {
                colours.insert(image.pixel(x, y));
            }
        }
        // A window of one flat colour gives a set of size 1. The limit is strict: 20 colours fail
        // and 21 pass.
        EXPECT_GT(colours.size(), 20u) << shot.file;
    }
}

// Runs only as the child of the test above, on the X server.
TEST(KitGalleryChild, WritesTheShots) {
    const char* out = std::getenv(kKitGalleryOut);
    // Both conditions are needed: the variable says where to write, and the platform check keeps
    // an offscreen run from producing the pictures.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of KitGallery.ScreenshotsOfEveryComponent";
    }
    // The cast is unchecked and relies on the test program having created a QApplication, not a
    // plain QCoreApplication.
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    init(app);
    kit::ThemeRegistry themes;
    ASSERT_TRUE(themes.add_document(kit::builtin_default_document()));
    for (const Shot& shot : kShots) {
        // The theme names in kShots must match those in the built-in document; an unknown name
        // ends the test before the pointer is read.
        const auto* colors = themes.find(shot.theme);
        ASSERT_NE(colors, nullptr) << shot.theme;
        // Applied before any widget of this shot exists, so the whole page is built under the
        // theme and density being shown.
        ASSERT_TRUE(apply_style(app, *colors, shot.density, TitleFont::Sans));
        // Lives on the stack for one pass of the loop, so its child widgets are destroyed with it
        // and no shot inherits widgets from the one before.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* root = new RootView(&window);
        layout->addWidget(root);
        Popover* popover = gallery_page(*root);
        window.resize(960, 720);
        window.show();
        // An X server shows windows asynchronously, so show() returning does not mean that the
        // window is on screen yet.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Handles pending layout events first, so that the chip has its final place when the
        // popover is anchored to it.
        QApplication::processEvents();
        // value(0) gives a null pointer for an empty list, where indexing would be invalid, so a
        // page without chips fails at the check below.
        auto* chip = root->findChildren<Chip*>().value(0);
        ASSERT_NE(chip, nullptr);
        popover->open(*chip);
        // Lets the events caused by opening the popover run before the picture is taken.
        QApplication::processEvents();
        // grab() renders the window and its child widgets, not other top-level windows, so the
        // popover has to live inside this window to be in the shot. The .png suffix selects the
        // format.
        ASSERT_TRUE(window.grab().save(QString::fromUtf8(out) + "/" + shot.file)) << shot.file;
    }
}

}  // namespace
}  // namespace halvet::kit
