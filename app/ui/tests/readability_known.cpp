// The findings of the readability checks that are let through, each with its reason. An entry names the element and
// the kind of finding, and narrows by state ("live meeting") or detail where the same element is otherwise checked.
#include "app/ui/tests/readability_check.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace halvet::ui::testing {

namespace {

constexpr std::array<KnownFinding, 0> kKnown{};

}  // namespace

std::span<const KnownFinding> known_findings() {
    return kKnown;
}

bool known(const Finding& finding, std::string_view state) {
    const auto has = [](std::string_view text, std::string_view part) {
        return text.find(part) != std::string_view::npos;
    };
    const auto names = [&](std::string_view id) {
        return id.ends_with('*') ? finding.id.starts_with(id.substr(0, id.size() - 1)) : finding.id == id;
    };
    return std::any_of(kKnown.begin(), kKnown.end(), [&](const KnownFinding& k) {
        return has(state, k.state) && names(k.id) && k.kind == finding.kind && has(finding.detail, k.detail);
    });
}

}  // namespace halvet::ui::testing
