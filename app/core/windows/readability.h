// The rules of what a person can read on a drawn window: text that fits its box, controls as tall and wide as their
// text line, laid-out siblings that do not cover each other, and text colours that stand out from what is painted
// behind them. Plain numbers in, verdicts out; the widget side measures and grabs pixels.
//
//   readability::text_cut({.text_width = 120, .text_height = 17, .box_width = 100, .box_height = 20});  // Width
//   readability::contrast_ratio({0, 0, 0}, {255, 255, 255});                                            // 21.0
//   readability::meets_contrast(3.2, 18);                                                                // true
//   readability::legible_on({0xef, 0x44, 0x44}, {255, 255, 255}, 4.5);                                  // a darker red
//
// Thread rule: pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace halvet::windows::readability {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 255;
};

// A text's measured size in the font it paints with, and the room its element gives it.
struct TextFit {
    int text_width = 0;
    int text_height = 0;
    int box_width = 0;
    int box_height = 0;
    // The element shortened the text itself ("…") and shows the whole text in its tooltip.
    bool elided_with_whole_tooltip = false;
};

enum class Cut { None, Width, Height };

// Which side of the text its box cuts; a deliberate elision cuts nothing, its whole text is one hover away.
Cut text_cut(const TextFit& fit);

// The two boxes share an area (touching edges do not).
bool overlap(const Box& a, const Box& b);

// `inner` lies wholly within `outer`.
bool inside(const Box& inner, const Box& outer);

// The relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relative_luminance(Rgb colour);

// The ratio of the lighter colour's luminance to the darker's, each plus 0.05: 1 (same) to 21 (black on white).
double contrast_ratio(Rgb a, Rgb b);

// What a translucent colour looks like drawn over `below`.
Rgb over(Rgba colour, Rgb below);

// Text of 18 px and more reads at 3:1; smaller text needs 4.5:1.
inline constexpr int kLargeTextPx = 18;
double required_contrast(int text_px);
bool meets_contrast(double ratio, int text_px);

// `ink` made to read at `needed`:1 on `behind`, keeping its hue and saturation: its lightness moves away from
// `behind` only as far as it must (darker on a light ground, lighter on a dark one). A colour that reads already comes
// back as it is; where even black or white falls short, the one that reads best.
Rgb legible_on(Rgb ink, Rgb behind, double needed);

// The colour most of `pixels` have: what is painted behind a text, whose glyphs cover the lesser part of its box.
// Black for no pixels.
Rgb dominant_colour(std::span<const Rgb> pixels);

}  // namespace halvet::windows::readability
