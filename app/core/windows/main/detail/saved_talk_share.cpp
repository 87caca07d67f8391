/*
 * Builds the talk share rows by one of two paths. With attribution, activity_of takes the facts
 * out of the projection and measured_speakers turns milliseconds into shares; without it, the
 * session's stored speakers are used and there is no caption. Both paths meet in talk_share, which
 * collapses the roster, sorts it and formats each row.
 */
#include "app/core/windows/main/detail/saved_talk_share.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/speaker_names.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/speakers/speaker_name_grouping.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace halvet::history {

std::optional<ActivityFacts> activity_of(const speakers::SpeakerConsumerProjection& projection) {
    const SpeakerOutputs& outputs = projection.outputs();
    // A timeline alone is not enough: the source is dereferenced below to tell which track leads.
    if (!projection.timeline() || !outputs.authoritative_source) {
        return std::nullopt;
    }
    ActivityFacts facts{.rows = outputs.activity,
                        .mic_authoritative = outputs.authoritative_source->track == ReconciliationTrack::Mic,
                        .overlap_ms = outputs.overlap_ms};
    facts.labels.insert(projection.sid_labels().begin(), projection.sid_labels().end());
    return facts;
}

std::string talk_percent(float share) {
    // std::round takes halves away from zero, where a plain {:.0f} would turn 12.5 into 12. Each
    // row is rounded on its own, so three equal thirds read 33% each and add up to 99.
    return fmt::format("{}%", static_cast<long long>(std::round(static_cast<double>(share * 100.0f))));
}

std::string overlap_seconds(std::uint64_t overlap_ms) {
    return fmt::format("{:.1f}s", static_cast<double>(overlap_ms) / 1000.0);
}

namespace {

std::vector<Speaker> measured_speakers(const std::vector<Speaker>& speakers, const ActivityFacts& activity) {
    std::uint64_t total = 0;
    for (const SpeakerActivityDuration& row : activity.rows) {
        total += row.total_ms;
    }
    std::vector<speakers::SpeakerActivityRow> rows;
    rows.reserve(activity.rows.size());
    for (const SpeakerActivityDuration& row : activity.rows) {
        const auto label = activity.labels.find(row.speaker_id);
        // A speaker id without a label serves as its own key. Rows of 30000 and 10000 ms give 0.75
        // and 0.25. A total of 0 gives each row 0 instead of 0/0, as a NaN would break the
        // ordering if it reached the sort in talk_share.
        rows.push_back(
            {.speaker_id = row.speaker_id,
             .display_key = label != activity.labels.end() ? label->second : row.speaker_id,
             .talk_share = total == 0 ? 0.0f : static_cast<float>(row.total_ms) / static_cast<float>(total)});
    }
    std::set<std::string> used;
    for (const Speaker& speaker : speakers) {
        used.insert(speaker.label);
    }
    return speakers::detail_speaker_activity(rows, speakers, used, activity.mic_authoritative);
}

std::string caption_of(const ActivityFacts& activity) {
    const std::string overlap = overlap_seconds(activity.overlap_ms);
    return i18n::tr_with(
        activity.mic_authoritative ? "detail.talk_share_authoritative_mic" : "detail.talk_share_authoritative_system",
        {{"overlap", overlap}});
}

}  // namespace

TalkShare talk_share(const std::vector<Speaker>& speakers, const std::optional<ActivityFacts>& activity) {
    TalkShare share;
    std::vector<Speaker> shown =
        activity ? measured_speakers(speakers, *activity) : model::stable_session_speakers(speakers);
    if (activity) {
        share.caption = caption_of(*activity);
    }
    // Collapsing comes before sorting so that the order follows the shares of the final rows.
    shown = speakers::collapse_roster(shown);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Speaker& a, const Speaker& b) { return a.talk_pct > b.talk_pct; });
    share.rows.reserve(shown.size());
    for (const Speaker& speaker : shown) {
        // The role decides `mine`, while is_mic goes into the name alone, so the two are
        // independent here.
        share.rows.push_back({.key = speaker.label,
                              .name = model::resolved_speaker_display_name(speaker.label, speaker.name, speaker.is_mic),
                              .color = speaker.color,
                              .mine = speaker.role == Role::Me,
                              .share = speaker.talk_pct,
                              .percent = talk_percent(speaker.talk_pct)});
    }
    return share;
}

}  // namespace halvet::history
