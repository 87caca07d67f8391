// The findings of the readability checks that are let through, each with its reason. An entry names the element and
// the kind of finding, and narrows by state ("live meeting") or detail where the same element is otherwise checked.
#include "app/ui/tests/readability_check.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace halvet::ui::testing {

namespace {

constexpr KnownFinding kKnown[] = {
    // At scale 2 on a 1600x1000 screen the main window is capped to the screen's 800x500 points: beside the 56-point
    // rail and the 344-point list the toolbar's detail cell has 400 points, and in a live meeting the search box at
    // its least width, the warnings, the microphone capsule and the recording capsule need more than that. Hiding the
    // list gives them their room.
    {"scale 2", "hv-rec-end", "squashed", "",
     "the recording capsule in the live toolbar's 400 points; which control gives way is not decided yet"},
    {"scale 2", "hv-rec-status/QLabel", "cut", "",
     "the recording capsule's time in the live toolbar's 400 points; which control gives way is not decided yet"},
};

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
    return std::any_of(kKnown, std::end(kKnown), [&](const KnownFinding& k) {
        return has(state, k.state) && names(k.id) && k.kind == finding.kind && has(finding.detail, k.detail);
    });
}

}  // namespace halvet::ui::testing
