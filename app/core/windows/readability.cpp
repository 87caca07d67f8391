#include "app/core/windows/readability.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace halvet::windows::readability {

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

bool overlap(const Box& a, const Box& b) {
    const int left = std::max(a.x, b.x);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int top = std::max(a.y, b.y);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    return right > left && bottom > top;
}

bool inside(const Box& inner, const Box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

double relative_luminance(Rgb colour) {
    const auto linear = [](int channel) {
        const double v = std::clamp(channel, 0, 255) / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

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

Rgb dominant_colour(std::span<const Rgb> pixels) {
    std::unordered_map<std::uint32_t, int> counts;
    Rgb best;
    int best_count = 0;
    for (const Rgb& pixel : pixels) {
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
