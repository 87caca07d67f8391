/*
 * Measures whether text can be read: whether it fits its box, how boxes lie against each other,
 * and how strongly its colour stands out from the ground. The functions are pure and keep no
 * state. Contrast rests on relative luminance; a translucent colour has to be flattened with
 * over() first, as the contrast functions take opaque colours. When a colour falls short,
 * legible_on() searches for a lightness that reads, going through Oklab and back to sRGB for each
 * try.
 */
#include "app/core/windows/readability.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace halvet::windows::readability {

// Text exactly as large as its box fits. Width is tested first, so text too large both ways
// reports Width.
Cut text_cut(const TextFit& fit) {
    if (fit.elided_with_whole_tooltip) {
        return Cut::None;
    }
    if (fit.text_width > fit.box_width) {
        return Cut::Width;
    }
    if (fit.text_height > fit.box_height) {
        return Cut::Height;
    }
    return Cut::None;
}

// Boxes that only touch do not overlap: x 0 with width 10 against x 10 gives left 10 and right 10,
// which fails the strict comparison. A box of zero width or height overlaps nothing for the same
// reason.
bool overlap(const Box& a, const Box& b) {
    const int left = std::max(a.x, b.x);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int top = std::max(a.y, b.y);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    return right > left && bottom > top;
}

// Shared edges count as inside, so a box is inside itself.
bool inside(const Box& inner, const Box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The WCAG luminance: each sRGB channel is made linear, then weighted. The weights add up to 1, so
// black gives 0 and white 1.
double relative_luminance(Rgb colour) {
    const auto linear = [](int channel) {
        const double v = std::clamp(channel, 0, 255) / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

// The lighter colour goes on top whatever the argument order, so the ratio runs from 1 for equal
// colours to 1.05 / 0.05 = 21 for black and white.
double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Blends the encoded channel values, not linear light: white at alpha 128 over black gives 128.
Rgb over(Rgba colour, Rgb below) {
    const int alpha = std::clamp(colour.a, 0, 255);
    const auto mix = [alpha](int top, int bottom) {
        return static_cast<int>(std::lround((top * alpha + bottom * (255 - alpha)) / 255.0));
    };
    return {mix(colour.r, below.r), mix(colour.g, below.g), mix(colour.b, below.b)};
}

double required_contrast(int text_px) {
    return text_px >= kLargeTextPx ? 3.0 : 4.5;
}

bool meets_contrast(double ratio, int text_px) {
    return ratio >= required_contrast(text_px);
}

namespace {

// A colour in the Oklab space, where lightness moves without shifting hue or colourfulness as seen.
struct Lab {
    double l = 0;
    double a = 0;
    double b = 0;
};

double to_linear(int channel) {
    const double v = std::clamp(channel, 0, 255) / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The clamp keeps the result within 0 to 255 even for the out-of-range values rgb_of() can pass
// in.
int from_linear(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(encoded * 255));
}

// Linear RGB is mixed into three cone-like responses, their cube roots taken, and those mixed into
// lightness and two colour axes.
Lab lab_of(Rgb colour) {
    const double r = to_linear(colour.r);
    const double g = to_linear(colour.g);
    const double b = to_linear(colour.b);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {.l = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            .a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            .b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Out-of-gamut results are clipped to the nearest sRGB channel values.
Rgb rgb_of(const Lab& colour) {
    // Undoes lab_of() in reverse order; cubing reverses the cube root and keeps the sign of a
    // negative value.
    const double l = std::pow(colour.l + 0.3963377774 * colour.a + 0.2158037573 * colour.b, 3);
    const double m = std::pow(colour.l - 0.1055613458 * colour.a - 0.0638541728 * colour.b, 3);
    const double s = std::pow(colour.l - 0.0894841775 * colour.a - 1.2914855480 * colour.b, 3);
    return {from_linear(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
            from_linear(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
            from_linear(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

}  // namespace

// Returns the ink untouched if it already reads; otherwise only its lightness moves, while a and b
// stay. Grey 119 on white has a ratio of about 4.48, so a need of 4.5 darkens it slightly.
Rgb legible_on(Rgb ink, Rgb behind, double needed) {
    if (contrast_ratio(ink, behind) >= needed) {
        return ink;
    }
    // Towards whichever end stands out more from the ground.
    const bool darker = contrast_ratio({0, 0, 0}, behind) >= contrast_ratio({255, 255, 255}, behind);
    Lab lab = lab_of(ink);
    double reads = darker ? 0.0 : 1.0;  // a lightness that reads, or the end, which reads best
    double fails = lab.l;
    // Contrast grows steadily as the lightness moves away from the ground: halve the gap between the two.
    for (int step = 0; step < 30; ++step) {
        // Thirty halvings narrow the gap to about a billionth, far finer than one channel step. If
        // no try passes, reads stays at its end, and that colour is returned even though it misses
        // the needed ratio.
        lab.l = (reads + fails) / 2;
        (contrast_ratio(rgb_of(lab), behind) >= needed ? reads : fails) = lab.l;
    }
    // The last midpoint may have failed, so the lightness goes back to the reading side.
    lab.l = reads;
    return rgb_of(lab);
}

// On a tie the colour that reaches the top count first wins: A, B, B, A gives B. No pixels give a
// default Rgb.
Rgb dominant_colour(std::span<const Rgb> pixels) {
    std::unordered_map<std::uint32_t, int> counts;
    Rgb best;
    int best_count = 0;
    for (const Rgb& pixel : pixels) {
        // Packs one channel per byte, which keeps colours distinct for channels of 0 to 255: (1,
        // 2, 3) becomes 66051.
        const auto key = static_cast<std::uint32_t>((pixel.r << 16) | (pixel.g << 8) | pixel.b);
        const int count = ++counts[key];
        if (count > best_count) {
            best_count = count;
            best = pixel;
        }
    }
    return best;
}

}  // namespace halvet::windows::readability
