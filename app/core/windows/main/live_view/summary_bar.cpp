/*
 * Derives the summary strip, the rows of its panel and the dot animation from plain inputs,
 * keeping no state between calls. With no beats the strip holds a status line; from the first beat
 * on it shows the newest one, while the panel rows cover those before it. Both format their time
 * ranges through beat_range_text.
 */
#include "app/core/windows/main/live_view/summary_bar.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/turn_row.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace halvet::windows::main {

SummaryBarView summary_bar(const SummaryBarInputs& in) {
    SummaryBarView bar;
    const std::size_t n = in.beats.size();
    if (n == 0) {
        if (in.in_flight) {
            bar.kind = SummaryBarKind::FirstExtracting;
            bar.status = i18n::tr("detail.summary_first_extracting");
            bar.icon_alpha = 0.7f;
            bar.dots = true;
            return bar;
        }
        // Cut to whole seconds and held at 0 or above, so the countdown never exceeds its start:
        // 30.9 s elapsed counts as 30 and shows 60. At 90 the text changes to the one without a
        // number.
        const std::int64_t elapsed =
            std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(in.elapsed).count(), 0);
        bar.kind = SummaryBarKind::FirstWaiting;
        bar.status = elapsed < kFirstSummarySecs
                         ? i18n::tr_with("detail.summary_first_countdown",
                                         {{"n", fmt::format("{}", kFirstSummarySecs - elapsed)}})
                         : i18n::tr("detail.summary_first_soon");
        return bar;
    }
    const SummaryBeat& newest = in.beats.back();
    const float fade = std::clamp(in.fade, 0.0f, 1.0f);
    bar.kind = SummaryBarKind::Beat;
    bar.range = beat_range_text(newest.from_sec, newest.to_sec);
    bar.gist = newest.text;
    // The floors keep a beat readable while it fades in: a fade of 0.2 gives 0.5 for the range and
    // 0.4 for the gist.
    bar.range_alpha = std::min(std::max(fade, 0.5f), 1.0f);
    bar.gist_alpha = std::min(std::max(fade, 0.4f), 1.0f);
    bar.clickable = n >= 2;
    // Extraction is tested first, so it hides the collapse label and the earlier count, yet the
    // bar stays clickable with two beats or more.
    if (in.in_flight) {
        bar.right = SummaryBarRight::Extracting;
        bar.right_text = i18n::tr("detail.summary_extracting");
        bar.dots = true;
    } else if (n == 1) {
        bar.right = SummaryBarRight::None;
    } else if (in.expanded) {
        bar.right = SummaryBarRight::Collapse;
        bar.right_text = i18n::tr("detail.summary_collapse");
    } else {
        bar.right = SummaryBarRight::EarlierCount;
        bar.right_text = i18n::tr_with("detail.summary_history_count", {{"n", fmt::format("{}", n - 1)}});
    }
    return bar;
}

std::vector<BeatRowView> summary_panel_rows(const std::vector<SummaryBeat>& beats) {
    std::vector<BeatRowView> rows;
    const std::size_t n = beats.size();
    // Written as i + 1 < n because n - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // With 4 beats, k runs 3, 2, 1. The alpha falls by 0.12 per step: 0.88 at k = 1, 0.52 at k
        // = 4, and the floor of 0.42 from k = 5.
        const std::size_t k = n - 1 - i;
        rows.push_back({.k = k,
                        .id = fmt::format("hv-beat-{}", k),
                        .range = beat_range_text(beats[i].from_sec, beats[i].to_sec),
                        .text = beats[i].text,
                        .text_alpha = std::clamp(1.0f - 0.12f * static_cast<float>(k), 0.42f, 1.0f)});
    }
    return rows;
}

std::string beat_range_text(std::uint32_t from_sec, std::uint32_t to_sec) {
    return fmt::format("{} \u2013 {}", live::minutes_seconds(from_sec), live::minutes_seconds(to_sec));
}

std::array<float, 3> extract_dot_alphas(float phase) {
    std::array<float, 3> alphas{};
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        // The sine is mapped to 0..1, and each dot runs 0.7 rad ahead of the one before. At phase
        // 0 the first dot gets 0.3 + 0.3 * 0.5 = 0.45.
        const float pulse = 0.5f + 0.5f * std::sin(3.0f * phase + 0.7f * static_cast<float>(i));
        alphas[i] = std::clamp(0.3f + 0.3f * pulse, 0.0f, 1.0f);
    }
    return alphas;
}

}  // namespace halvet::windows::main
