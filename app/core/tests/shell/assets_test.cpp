#include "app/core/shell/assets.h"

#include "app/core/tests/support/shell_test_support.h"
#include "testing/recording_log_sink.h"
#include "testing/test_paths.h"

#include <QtCore/QXmlStreamReader>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace halvet::assets {
namespace {

// Sorted by the full path, not by the bare name. With ".svg" added, "circle-dashed" comes before
// "circle" because '-' is a smaller byte than '.'; "flag-fill" precedes "flag" for the same
// reason. A new icon has to be put in at its place in that order.
const std::vector<std::string> kIconNames = {
    "alert-triangle",
    "app-window",
    "arrow-down",
    "arrow-left",
    "arrow-right",
    "arrow-up",
    "calendar",
    "captions",
    "chat",
    "check",
    "chevron-down",
    "chevron-left",
    "chevron-right",
    "chevron-up",
    "chevrons-left-right",
    "chevrons-right-left",
    "circle-dashed",
    "circle",
    "clock",
    "coin",
    "copy",
    "detach",
    "doc",
    "download",
    "filter",
    "flag-fill",
    "flag",
    "flame",
    "globe",
    "history",
    "hourglass",
    "inbox",
    "keyboard",
    "list-todo",
    "mic",
    "more",
    "panel-left-close",
    "panel-left-open",
    "panel-left",
    "panel-right",
    "pause",
    "pin",
    "play",
    "plus",
    "rail-all",
    "record-list",
    "repeat",
    "rotate-ccw",
    "route",
    "search",
    "send",
    "settings",
    "share-2",
    "sliders",
    "sparkles",
    "star-fill",
    "star",
    "swap",
    "trash",
    "type",
    "upload",
    "users",
    "video",
    "view-list",
    "view-split",
    "volume-2",
    "x",
};

// Borrows the bytes for comparing as text; the owner of the span must outlive the result.
std::string_view view(std::span<const char> bytes) {
    return {bytes.data(), bytes.size()};
}

std::vector<std::string> icon_paths() {
    std::vector<std::string> paths;
    for (const auto& name : kIconNames) {
        paths.push_back("icons/" + name + ".svg");
    }
    return paths;
}

// Stands in for the widget layer's own icons.
class KitAssets : public entity::AssetSource {
public:
    // An unknown path is an error here, not an empty success. Its text names the path exactly as
    // received, which lets the tests see what the layer above passed down.
    Result<std::optional<std::span<const char>>> load(std::string_view path) const override {
        if (auto found = m_files.find(std::string(path)); found != m_files.end()) {
            // Points into the map's own strings, so the bytes are valid as long as this object
            // lives.
            return std::span<const char>(found->second.data(), found->second.size());
        }
        return errf("kit has no {}", path);
    }
    Result<std::vector<std::string>> list(std::string_view prefix) const override {
        if (failing) {
            return err("kit list failed");
        }
        std::vector<std::string> paths;
        for (const auto& [path, bytes] : m_files) {
            if (path.starts_with(prefix)) {
                paths.push_back(path);
            }
        }
        return paths;
    }
    // Set by a test to make list() fail; load() ignores it.
    bool failing = false;

private:
    // One path also exists in the icon table and the other does not, which covers both the
    // override and the fallback.
    std::map<std::string, std::string> m_files = {{"icons/check.svg", "kit check"}, {"kit/only.svg", "kit only"}};
};

TEST(IconTable, HoldsEveryIconInByteOrder) {
    std::vector<std::string> paths;
    for (const auto& entry : icon_table()) {
        paths.emplace_back(entry.path);
    }
    // Compares content and order at once, so a missing, extra or misplaced icon fails.
    EXPECT_EQ(paths, icon_paths());
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    // In a sorted list equal paths stand side by side, so checking neighbours is enough to rule
    // out duplicates.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
}

TEST(IconTable, EveryIconIsAStrokeDrawingInTheCommonFrame) {
    // Attributes the root svg element must carry. With currentColor as stroke, the drawing takes
    // its colour from the context it is shown in.
    const std::map<QString, QString> frame = {
        {"width", "24"},
        {"height", "24"},
        {"viewBox", "0 0 24 24"},
        {"fill", "none"},
        {"stroke", "currentColor"},
        {"stroke-width", "2"},
        {"stroke-linecap", "round"},
        {"stroke-linejoin", "round"},
    };
    for (const auto& entry : icon_table()) {
        SCOPED_TRACE(entry.path);
        // Ties the built-in bytes to the file on disk, so an SVG changed without its table entry
        // is noticed.
        EXPECT_EQ(entry.bytes, testing_shell::read_file(testing::source_dir() / "assets" / std::string(entry.path)));
        // fromRawData does not copy, so the reader works on the table's own bytes, which must stay
        // in place while it runs.
        QXmlStreamReader xml(QByteArray::fromRawData(entry.bytes.data(), static_cast<int>(entry.bytes.size())));
        ASSERT_TRUE(xml.readNextStartElement());
        EXPECT_EQ(xml.name().toString(), "svg");
        for (const auto& [name, value] : frame) {
            EXPECT_EQ(xml.attributes().value(name).toString(), value) << name.toStdString();
        }
        int shapes = 0;
        // The root element has already been read, so only the elements inside it are counted.
        // atEnd() is also true after a parse error, so malformed input ends the loop and is
        // reported by the hasError() check.
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement) {
                ++shapes;
            }
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_GT(shapes, 0);
    }
}

TEST(HalvetAssets, LoadLooksUpTheTableThenTheFallback) {
    KitAssets kit;
    testing::RecordingLogSink log;
    HalvetAssets assets(kit, log);
    const IconEntry* mic = nullptr;
    for (const auto& entry : icon_table()) {
        // Keeps the earlier value when the path differs, so the pointer stays null if the table
        // has no such icon and the assertion below stops the test.
        mic = entry.path == "icons/mic.svg" ? &entry : mic;
    }
    ASSERT_NE(mic, nullptr);

    struct Row {
        std::string_view path;
        std::optional<std::string_view> bytes;  // none: the load fails
        std::string_view warning;
    };
    // A backslash counts as a slash for the table lookup, so the second row hits. The fallback
    // gets the path as written, so "kit\only.svg" misses there although "kit/only.svg" exists. The
    // case of letters matters in both.
    const Row rows[] = {
        {"icons/mic.svg", mic->bytes, ""},
        {"icons\\mic.svg", mic->bytes, ""},
        {"icons/check.svg", std::nullopt, ""},  // ours overrides the kit's; checked below
        {"kit/only.svg", "kit only", ""},
        {"icons/Mic.svg", std::nullopt, "WARN assets: asset not found: icons/Mic.svg: kit has no icons/Mic.svg"},
        {"kit\\only.svg", std::nullopt, "WARN assets: asset not found: kit\\only.svg: kit has no kit\\only.svg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Each row checks the whole log, so the lines of the row before must be gone.
        log.clear();
        auto loaded = assets.load(row.path);
        // Both sources know this path. It is enough that the bytes are not the kit's.
        if (row.path == "icons/check.svg") {
            ASSERT_TRUE(loaded.has_value() && loaded->has_value());
            EXPECT_NE(view(**loaded), "kit check");
            continue;
        }
        if (row.bytes) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            // There are two layers to open: the result says whether the load worked, and the
            // optional inside says whether there is an asset.
            ASSERT_TRUE(loaded->has_value());
            EXPECT_EQ(view(**loaded), *row.bytes);
            EXPECT_TRUE(log.formatted().empty());
        } else {
            EXPECT_FALSE(loaded.has_value());
            EXPECT_EQ(log.formatted(), std::vector<std::string>{std::string(row.warning)});
        }
    }
    // A table hit hands out the program image's bytes, not a copy.
    EXPECT_EQ((*assets.load("icons/mic.svg"))->data(), mic->bytes.data());
    log.clear();
    // An empty path is a success without an asset and logs nothing, unlike an unknown path.
    auto empty = assets.load("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());
    EXPECT_TRUE(log.formatted().empty());
}

TEST(HalvetAssets, ListGivesOursThenTheFallbacks) {
    KitAssets kit;
    testing::RecordingLogSink log;
    HalvetAssets assets(kit, log);
    auto with_kit = icon_paths();
    with_kit.push_back("icons/check.svg");  // known to both: listed twice

    EXPECT_EQ(assets.list("icons/").value(), with_kit);
    // The prefix is compared as plain text, so it need not end at a slash; "icons/ch" below even
    // stops inside a name.
    EXPECT_EQ(assets.list("icons").value(), with_kit);
    EXPECT_EQ(assets.list("icons/ch").value(),
              (std::vector<std::string>{"icons/chat.svg", "icons/check.svg", "icons/chevron-down.svg",
                                        "icons/chevron-left.svg", "icons/chevron-right.svg", "icons/chevron-up.svg",
                                        "icons/chevrons-left-right.svg", "icons/chevrons-right-left.svg",
                                        "icons/check.svg"}));
    // The two extra paths are the kit's: its own file and the shared check icon, which is counted
    // again.
    EXPECT_EQ(assets.list("").value().size(), kIconNames.size() + 2);
    // Unlike load(), list() does not turn a backslash into a slash, so nothing matches.
    EXPECT_EQ(assets.list("icons\\").value(), std::vector<std::string>{});

    // A failing fallback fails the whole listing; the table's own paths are not handed out as a
    // partial result.
    kit.failing = true;
    auto failed = assets.list("icons/");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "kit list failed");
}

// An empty path succeeds with no asset and any listing is empty, but loading a named path is an
// error that tells the path.
TEST(NoAssets, KnowsNothing) {
    NoAssets none;
    EXPECT_FALSE(none.load("").value().has_value());
    EXPECT_EQ(none.load("icons/x.svg").error(), "icons/x.svg: not found");
    EXPECT_TRUE(none.list("").value().empty());
}

}  // namespace
}  // namespace halvet::assets
