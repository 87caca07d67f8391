// The Doubao service region and its stored text form.
//
//   DoubaoRegion region = parse_doubao_region(" Overseas ").value_or(DoubaoRegion::Cn);
//   std::string_view text = doubao_region_name(region);   // "overseas"
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvet {

enum class DoubaoRegion : std::uint8_t {
    Cn = 0,
    Overseas = 1,
};

// "cn" or "overseas".
constexpr std::string_view doubao_region_name(DoubaoRegion region) {
    return region == DoubaoRegion::Overseas ? "overseas" : "cn";
}

// Trims ASCII white space and ignores the case of ASCII letters; any other text (the empty one too) is no region.
constexpr std::optional<DoubaoRegion> parse_doubao_region(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    auto equals_lower = [](std::string_view a, std::string_view lower) {
        if (a.size() != lower.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != lower[i]) {
                return false;
            }
        }
        return true;
    };
    if (equals_lower(text, "cn")) {
        return DoubaoRegion::Cn;
    }
    if (equals_lower(text, "overseas")) {
        return DoubaoRegion::Overseas;
    }
    return std::nullopt;
}

}  // namespace halvet
