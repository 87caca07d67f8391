/*
 * Works out what the full-record view shows from plain values passed in, keeping no state of its
 * own. current_beat feeds both the summary bar and the beat rows, so the two agree on which beat
 * is current. The active row, the jump target, the pill and the height estimate are separate steps
 * the caller chains, handing each result on. Rows here are positions in the filtered list, while
 * hits name turns by their index in the full one.
 */
#include "app/core/windows/main/full_record/record_view_rules.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/text_reflow.h"
#include "app/core/windows/main/full_record/navigation.h"
#include "app/core/windows/main/live_view/live_frame.h"
#include "app/core/windows/main/live_view/summary_bar.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace halvet::record {

// The projection works in place on the reflowed copy; without one, the speakers stay as stored.
std::vector<Turn> prepare_turns(const std::vector<Turn>& turns,
                                const std::function<void(std::vector<Turn>&)>& project) {
    std::vector<Turn> rows = turns;
    live::reflow_leading_punct(rows);
    if (project) {
        project(rows);
    }
    return rows;
}

// With visible turns {0, 4, 9}, a current hit in turn 4 gives row 1. A hit in turn 5, which the
// filter hides, falls through to the played row, as does a hit index past the end of the list.
std::optional<std::size_t> view_active_row(bool playing, const std::optional<FullRecordHits>& hits,
                                           const std::vector<std::size_t>& visible,
                                           std::optional<std::size_t> played_row) {
    if (!playing && hits && hits->index < hits->hits.size()) {
        const auto row = std::ranges::find(visible, hits->hits[hits->index].turn_index);
        if (row != visible.end()) {
            return static_cast<std::size_t>(row - visible.begin());
        }
    }
    return played_row;
}

std::size_t step_hit(std::size_t index, std::size_t count, bool forward) {
    if (forward) {
        return (index + 1) % count;
    }
    // Adding count before taking 1 keeps the unsigned value from wrapping below zero: index 0 of 5
    // gives 4. The first remainder brings an index past the end back into range, so 7 of 5 counts
    // as 2 and gives 1.
    return (index % count + count - 1) % count;
}

RecordHeader record_header(const Session& meeting, std::size_t turns, const std::optional<FullRecordHits>& hits,
                           TitleFont title_font) {
    RecordHeader header;
    const std::string date = i18n::format_md(meeting.date);
    const std::string n = std::to_string(turns);
    // A meeting without an end time leaves that part of the text empty.
    header.meta = i18n::tr_with(
        "record.header_meta", {{"date", date}, {"start", meeting.start}, {"end", meeting.end.value_or("")}, {"n", n}});
    // An empty hit list still produces a text, with a count of 0; only absent hits leave the field
    // unset. The capped text is fetched without the count.
    if (hits) {
        const std::string count = std::to_string(hits->hits.size());
        header.hits =
            hits->capped ? i18n::tr("detail.search_hits_capped") : i18n::tr_with("detail.search_hits", {{"n", count}});
    }
    header.title_weight = title_font == TitleFont::Serif ? 500 : 600;
    return header;
}

bool priority_flips_source_first(SessionMode viewed_mode) {
    return viewed_mode == SessionMode::Translate || viewed_mode == SessionMode::Presenter;
}

// The priority pill has three outcomes. Translated modes label it from source_first. Other modes
// need a list record of the same mode that is either face-to-face or has recording languages, and
// label it from dual_display. In the remaining cases there is no pill.
SubtitleBar subtitle_bar(const SubtitleFacts& facts) {
    SubtitleBar bar;
    const char* source = "detail.priority_source";
    const char* translation = "detail.priority_translation";
    if (priority_flips_source_first(facts.viewed_mode)) {
        bar.priority = i18n::tr(facts.source_first ? source : translation);
    } else if (facts.record != nullptr && facts.record->mode == facts.viewed_mode &&
               (facts.viewed_mode == SessionMode::FaceToFace || !facts.record->effective_record_langs().empty())) {
        bar.priority = i18n::tr(facts.dual_display ? translation : source);
    }
    bar.font_scale = windows::main::font_scale_label(facts.font_scale);
    // Filtering by speaker needs at least two speakers to choose between.
    bar.filter_toggle = facts.speaker_entries >= 2;
    return bar;
}

// Works on its own copy, so the window's configuration is untouched. Without a list record the
// languages stay those of the window.
MainConfig row_config(MainConfig config, SessionMode viewed_mode, bool source_first, const PersistedSession* record) {
    config.mode = viewed_mode;
    config.priority = source_first ? SegmentationMode::Source : SegmentationMode::Translation;
    if (record != nullptr) {
        config.peer_target_lang = record->lang_peer_code;
        config.self_target_lang = record->lang_self_code;
        config.record_langs = record->effective_record_langs();
    }
    return config;
}

std::optional<std::size_t> current_beat(const std::vector<SummaryBeat>& beats, float cursor_secs) {
    if (beats.empty()) {
        return std::nullopt;
    }
    const std::uint32_t at = whole_secs(cursor_secs);
    std::size_t current = 0;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        // The scan does not stop early, so the last match in list order wins and the beats are
        // expected in order of start. With starts 0, 60 and 120, second 75 gives beat 1; if none
        // has begun, the initial 0 stands.
        if (beats[i].from_sec <= at) {
            current = i;
        }
    }
    return current;
}

std::optional<RecordSummaryBar> record_summary_bar(const std::vector<SummaryBeat>& beats, float cursor_secs,
                                                   bool open) {
    const auto current = current_beat(beats, cursor_secs);
    if (!current) {
        return std::nullopt;
    }
    const SummaryBeat& beat = beats[*current];
    const std::string n = std::to_string(beats.size());
    return RecordSummaryBar{
        .range = windows::main::beat_range_text(beat.from_sec, beat.to_sec),
        .text = beat.text,
        .right = open ? i18n::tr("record.collapse") : i18n::tr_with("record.beats_count", {{"n", n}}),
        .open = open,
    };
}

std::vector<RecordBeatRow> record_beat_rows(const std::vector<SummaryBeat>& beats, float cursor_secs) {
    const auto current = current_beat(beats, cursor_secs);
    std::vector<RecordBeatRow> rows;
    rows.reserve(beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        // Comparing the optional with the index is true for one row at most.
        rows.push_back({.range = windows::main::beat_range_text(beats[i].from_sec, beats[i].to_sec),
                        .text = beats[i].text,
                        .current = current == i});
    }
    return rows;
}

std::size_t jump_target_row(std::size_t active, std::size_t item_count) {
    // The test before the subtraction avoids unsigned wrap-around: active row 10 gives 7, row 2
    // gives 0.
    return std::min(active >= 3 ? active - 3 : 0, item_count);
}

std::optional<PillArrow> jump_pill_arrow(bool follow, std::optional<std::size_t> active, double offset,
                                         double target_offset) {
    // The distance counts in both directions, and exactly 24 px already shows the pill: from
    // offset 1000, a target of 1024 gives Down, 1023 gives none.
    if (follow || !active || std::fabs(target_offset - offset) < kJumpPillMinDistancePx) {
        return std::nullopt;
    }
    return target_offset > offset ? PillArrow::Down : PillArrow::Up;
}

float next_row_height(float estimate, std::size_t top_row, double offset) {
    // With no rows above there is nothing to divide by, and an unscrolled list measures nothing,
    // so the old estimate stands.
    if (top_row == 0 || offset <= 0.0) {
        return estimate;
    }
    const float measured = static_cast<float>(offset / static_cast<double>(top_row));
    // The first measurement is taken whole; later ones count for a fifth, which damps jumps from
    // uneven rows. Offset 900 over 10 rows measures 90, so an estimate of 100 becomes 98.
    return estimate <= 0.0F ? measured : 0.2F * measured + 0.8F * estimate;
}

}  // namespace halvet::record
