// The findings of the readability checks that are let through, each with its reason. An entry names the element and
// the kind of finding, and narrows by state ("live meeting") or detail where the same element is otherwise checked.
#include "app/ui/tests/readability_check.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace halvet::ui::testing {

namespace {

constexpr std::string_view kStatusInk =
    "status text in the theme's base colour on a tint of the same colour (red, green, yellow): 1.6-4.4:1; the "
    "status colours are not darkened for text yet";
constexpr std::string_view kSpeakerInk =
    "a speaker's accent colour (#ff6b5e, #4da3ff, #2bd5e4) as text or on its own tint: 1.5-2.8:1 on white; the "
    "speaker palette is not darkened for text yet";
constexpr std::string_view kAccentInk =
    "text in the blue accent on white or its tint: 2.3-3.4:1; the accent is not darkened for text yet";

constexpr std::string_view kPlaceholderInk =
    "input placeholders drawn at half the text colour's opacity: 3.5-3.7:1 on white; not mended yet";

constexpr KnownFinding kKnown[] = {
    {"live meeting", "hv-search-input/QLineEdit", "squashed", "",
     "at the minimum width the search box gives way first so the recording controls stay whole; Qt ends its "
     "placeholder with \"…\""},
    // Qt 6.4 draws a placeholder in the style sheet's text colour at half opacity, not in the palette's placeholder
    // colour: #848485 on white, lighter still in CJK glyphs.
    {"", "*", "contrast", "#848485 on #ffffff", kPlaceholderInk},
    {"", "hv-search-input/QLineEdit", "contrast", "", kPlaceholderInk},
    {"", "hv-chat-input/QLineEdit", "contrast", "", kPlaceholderInk},
    {"", "*", "contrast", "#ef4444 on", kStatusInk},
    {"", "*", "contrast", "#dc2626 on", kStatusInk},
    {"", "*", "contrast", "on #ef4444", "white on the danger red #ef4444: 3.8:1; not mended yet"},
    {"", "*", "contrast", "#eab308 on", kStatusInk},
    {"", "*", "contrast", "#22c55e on", kStatusInk},
    {"", "*", "contrast", "#3b82f6 on", kAccentInk},
    {"", "settings-key-card-*", "contrast", "#8d8d93 on",
     "the key card's 11 px storage hint drawn lighter than the muted text colour: 3.2:1; not mended yet"},
    {"", "*", "contrast", " on #d1d1d1 at 11 px",
     "muted texts of the selected list row on the active-row background: 4.0-4.1:1; not mended yet"},
    {"", "*", "contrast", " on #f4f4f5 at 10 px",
     "10 px muted text on a muted chip (the rows' mode badge): anti-aliased to 3.9-4.5:1; not mended yet"},
    {"", "hv-lang-to-record/QLabel", "contrast", "", "10 px arrow between the language chips: 3.0:1; not mended yet"},
    {"", "hv-ai-tag-*", "contrast", "", kAccentInk},
    {"", "hv-card/halvet::ui::Kicker/QLabel", "contrast", "", kAccentInk},
    {"", "chat-bubble/QLabel", "contrast", "",
     "the user's chat bubble: white on the blue accent, 3.7:1; not mended yet"},
    {"", "settings-blackhole-badge", "contrast", "", kStatusInk},
    {"", "settings-sorvi-badge", "contrast", "", kStatusInk},
    {"", "hv-row-live", "contrast", "", kStatusInk},
    {"", "hv-rec-end", "contrast", "", kStatusInk},
    {"", "hv-rec-mute", "contrast", "", kStatusInk},
    {"", "hv-rec-status/QLabel", "contrast", "", kStatusInk},
    {"", "hv-live-turn-*", "contrast", "", kSpeakerInk},
    {"", "hv-spk-*", "contrast", "", kSpeakerInk},
    {"", "hv-hspk-*", "contrast", "", kSpeakerInk},
    {"", "hv-card/halvet::ui::SpeakerBadge", "contrast", "", kSpeakerInk},
    {"", "hv-lang-mine-*", "contrast", "", kSpeakerInk},
    {"", "hv-lang-theirs-*", "contrast", "", kSpeakerInk},
    {"", "hv-beat-*", "contrast", "", kSpeakerInk},
    {"", "hv-fr-summary-bar/QLabel", "contrast", "", kSpeakerInk},
    {"", "hv-live-summary-bar/QLabel", "contrast", "", kSpeakerInk},
    {"zh-TW", "hv-tour-section/QLabel", "contrast", "#77777f on #fafafa at 11 px",
     "the tour card's 11 px muted section titles in Traditional Chinese glyphs, anti-aliased to 4.25:1; not mended "
     "yet"},
    {"demo-meeting", "1/QLabel", "cut", "",
     "the sample meeting's row preview wraps to three lines in the row's two-line room; not mended yet"},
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
