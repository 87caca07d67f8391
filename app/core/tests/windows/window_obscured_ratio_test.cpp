/*
 * Checks how much of a window the user cannot see, as a share from 0 to 1, and the lenient number
 * lookup used on window descriptions. Each table row pairs a window and a set of screens with JSON
 * descriptions of the windows above it. The rows start from one description that counts as a cover
 * and change a single property, so a failing row points at the rule that broke.
 */
#include "app/core/windows/main/obscured_ratio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halvet {
namespace {

using nlohmann::json;
using windows::shared::find_f64;
using windows::shared::obscured_ratio;

constexpr std::int64_t kOwnPid = 4711;

// The defaults describe a window that does cover: layer 0, an owner other than `kOwnPid`, full
// opacity. A row that expects 0 therefore has to get it from the property it changes.
json window_at(double x, double y, double width, double height) {
    return json{{"layer", 0},
                {"owner_pid", 99},
                {"alpha", 1.0},
                {"bounds", {{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}}}};
}

// Takes the description by value, so the shared `left_half` stays intact for the other rows.
json with(json description, const char* key, json value) {
    description[key] = std::move(value);
    return description;
}

json without(json description, const char* key) {
    description.erase(key);
    return description;
}

TEST(ObscuredRatio, SharesOfAWindowOnTheScreens) {
    const QRectF screen(0, 0, 1920, 1080);
    const QRectF window(100, 100, 800, 600);
    const json left_half = window_at(100, 100, 400, 600);
    // Edited by hand because `with` and `without` reach only top-level keys, while these two break
    // a field inside `bounds`.
    json no_height = left_half;
    no_height["bounds"].erase("Height");
    json text_width = left_half;
    text_width["bounds"]["Width"] = "400";
    struct Case {
        const char* name;
        QRectF window;
        std::vector<QRectF> screens;
        std::optional<std::vector<json>> covering;
        float expected;
    };
    // Off-screen and covered parts add up without being counted twice. With x 1520 and width 800
    // on a 1920 screen, 400 of 800 is off screen, giving 0.5; a cover over the visible 400 brings
    // it to 1. A cover 300 wide inside one 400 wide adds nothing. Windows without a positive area,
    // and an empty screen list, give 0.
    const Case cases[] = {
        {"inside one screen, nothing above", window, {screen}, std::vector<json>{}, 0},
        {"right half off every screen", QRectF(1520, 100, 800, 600), {screen}, std::vector<json>{}, 0.5},
        {"spanning two adjoining screens",
         QRectF(1520, 100, 800, 600),
         {screen, QRectF(1920, 0, 1280, 800)},
         std::vector<json>{},
         0},
        {"left half under another application", window, {screen}, std::vector<json>{left_half}, 0.5},
        {"top-left quarter covered", window, {screen}, std::vector<json>{window_at(100, 100, 400, 300)}, 0.25},
        {"overlapping covers count once",
         window,
         {screen},
         std::vector<json>{left_half, window_at(100, 100, 300, 600)},
         0.5},
        {"whole window covered", window, {screen}, std::vector<json>{window_at(0, 0, 1920, 1080)}, 1},
        {"cover off screen and half-off window",
         QRectF(1520, 100, 800, 600),
         {screen},
         std::vector<json>{window_at(1520, 100, 400, 600)},
         1},
        {"nearly transparent cover", window, {screen}, std::vector<json>{with(left_half, "alpha", 0.09)}, 0},
        {"alpha of exactly 0.1 covers", window, {screen}, std::vector<json>{with(left_half, "alpha", 0.1)}, 0.5},
        {"no alpha covers", window, {screen}, std::vector<json>{without(left_half, "alpha")}, 0.5},
        {"our own window", window, {screen}, std::vector<json>{with(left_half, "owner_pid", kOwnPid)}, 0},
        {"our own pid truncated", window, {screen}, std::vector<json>{with(left_half, "owner_pid", 4711.7)}, 0},
        {"no owner covers", window, {screen}, std::vector<json>{without(left_half, "owner_pid")}, 0.5},
        {"kept-above layer", window, {screen}, std::vector<json>{with(left_half, "layer", 3)}, 0},
        {"no layer", window, {screen}, std::vector<json>{without(left_half, "layer")}, 0},
        {"bounds without height", window, {screen}, std::vector<json>{no_height}, 0},
        {"bounds width as text", window, {screen}, std::vector<json>{text_width}, 0},
        {"no bounds", window, {screen}, std::vector<json>{without(left_half, "bounds")}, 0},
        {"no window list: only off-screen samples", QRectF(1520, 100, 800, 600), {screen}, std::nullopt, 0.5},
        {"zero-height window", QRectF(1520, 100, 800, 0), {screen}, std::vector<json>{left_half}, 0},
        {"negative width", QRectF(100, 100, -800, 600), {screen}, std::vector<json>{left_half}, 0},
        {"no screens", window, {}, std::vector<json>{left_half}, 0},
    };
    // The ratio is a float, so the comparison allows for rounding; the row name tells which case
    // failed.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(obscured_ratio(c.window, c.screens, c.covering, kOwnPid), c.expected) << c.name;
    }
}

TEST(ObscuredRatio, FindF64ReadsOnlyNumbers) {
    const json dictionary = {{"int", 3}, {"float", 0.25}, {"text", "1"}, {"flag", true}, {"null", nullptr}};
    EXPECT_EQ(find_f64(dictionary, "int"), 3.0);
    EXPECT_EQ(find_f64(dictionary, "float"), 0.25);
    // Text that looks like a number, booleans and null all read as absent, the same as a key that
    // is not there.
    for (const char* key : {"text", "flag", "null", "missing"}) {
        EXPECT_EQ(find_f64(dictionary, key), std::nullopt) << key;
    }
    // A value that is not an object gives no number instead of throwing.
    EXPECT_EQ(find_f64(json::array({1, 2}), "int"), std::nullopt);
}

}  // namespace
}  // namespace halvet
