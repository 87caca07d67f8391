// The findings of the readability checks that are let through, each with its reason. An entry names the element and
// the kind of finding, and narrows by state ("live meeting") or detail where the same element is otherwise checked.
#include "app/ui/tests/readability_check.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace halvet::ui::testing {

namespace {

constexpr KnownFinding kKnown[] = {
    {"live meeting", "hv-search-input/QLineEdit", "squashed", "",
     "at the minimum width the search box gives way first so the recording controls stay whole; Qt ends its "
     "placeholder with \"…\""},
    // At scale 2 on a 1600x1000 screen the main window is capped to the screen's 800x500 points, well below the
    // 980x600 it is laid out for; the views do not yet give way at that width.
    {"scale 2", "hv-stat/QLabel", "cut", "", "the saved meeting's four stat tiles share 800 points; not mended yet"},
    {"scale 2", "hv-hist-record", "squashed", "", "the saved meeting's action bar at 800 points; not mended yet"},
    {"scale 2", "hv-search-input/QLineEdit", "squashed", "",
     "at 800 points the search box gives way first so the toolbar's buttons stay whole; Qt ends its placeholder "
     "with \"…\""},
    {"scale 2", "hv-search-input/QLineEdit", "contrast", "1.00:1",
     "the search box squashed to a sliver in the live toolbar at 800 points shows no text to judge"},
    {"scale 2", "hv-centre-live/halvet::ui::LiveView/QWidget/QLabel", "cut", "",
     "the live view's turn and cost count at 800 points; not mended yet"},
    {"scale 2", "hv-live-font-scale", "overlap", "",
     "the live view's font-size and caption-window buttons at 800 points; not mended yet"},
    {"scale 2", "hv-rec-end", "squashed", "", "the recording capsule at 800 points; not mended yet"},
    {"scale 2", "hv-rec-status/QLabel", "cut", "", "the recording capsule's time at 800 points; not mended yet"},
    {"scale 2", "hv-fr-meta", "cut", "", "the full record's date line at 800 points; not mended yet"},
    {"scale 2", "hv-fr-speed", "squashed", "", "the full record's speed box at 800 points; not mended yet"},
    {"scale 2", "settings-group-2/halvet::kit::SettingsRow/QLabel", "contrast", "1.00:1",
     "a settings row's description in the settings window capped to 800x500 points is scrolled out of its row; "
     "not looked into yet"},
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
