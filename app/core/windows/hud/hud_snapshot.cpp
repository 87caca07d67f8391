/*
 * Builds one frame of captions from the live state, or none while nothing is listening. Turns are
 * gathered, passed through the speaker callback, cut to the line limit, and only then given text
 * ranges and turned into lines. Each line is built from its turn and a set of shared lookup
 * tables, with its colours already resolved against the theme's.
 */
#include "app/core/windows/hud/hud_snapshot.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/text_reflow.h"
#include "app/core/windows/main/live_view/live_frame.h"
#include "app/core/windows/main/live_view/live_row_view.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace halvet::windows::hud {
namespace {

// FaceToFace, and RecordOnly with record languages: the modes whose translations may be labelled lines.
bool translates_transcript(const MainConfig& config) {
    // Has to agree with labelled_translations in caption_switches, which is true for the same
    // configs.
    return config.mode == SessionMode::FaceToFace ||
           (config.mode == SessionMode::RecordOnly && !config.record_langs.empty());
}

// Only a Speaker colour is taken as given; the other two roles get the theme's colour, whatever
// the row carries.
RgbaF resolved(RowColourRole role, const RgbaF& colour, const CaptionColours& colours) {
    switch (role) {
        case RowColourRole::Self:
            return colours.self;
        case RowColourRole::UnnamedPeer:
            return colours.fallback;
        case RowColourRole::Speaker:
            break;
    }
    return colour;
}

// Runs after the translation may have moved up. It parses turn.target_text rather than
// line.target, so labelled lines are still recognised then; in the transcript modes an unlabelled
// translation that moved up leaves line.target empty, and both flags stay false. In Translate and
// Presenter the flags follow the priority alone.
void set_emphasis(CaptionLine& line, const MainConfig& config, const Turn& turn) {
    if (config.mode == SessionMode::Translate || config.mode == SessionMode::Presenter) {
        line.translation_large = line.source_small = config.priority == SegmentationMode::Translation;
        return;
    }
    if (!translates_transcript(config) || !config.dual_display) {
        return;
    }
    if (live::parse_lang_labeled_lines(turn.target_text)) {
        line.source_small = true;
    } else if (!line.target.empty()) {
        line.translation_large = line.source_small = true;
    }
}

// Borrowed for the length of one snapshot call; the presentations must be filled before the lines
// are built.
struct LineTables {
    const MainConfig& config;
    const speakers::PresentationTable& presentations;
    const std::map<std::uint32_t, TurnTextRanges>& ranges;
    const SpeakerTextHover& hover;
    const CaptionColours& colours;
};

CaptionLine caption_line(const Turn& turn, std::size_t index, const LineTables& tables) {
    CaptionLine line;
    line.turn_id = turn.seq;
    // The live rows' speaker rule: "Me", the unattributed default name, or the turn's grouped speakers.
    main::LiveRowView shown = main::live_row_view(turn, index, false,
                                                  {.presentations = tables.presentations,
                                                   .text_ranges = tables.ranges,
                                                   .config = tables.config,
                                                   .hover = tables.hover});
    line.text_display = std::move(shown.display);
    TurnRowView& row = shown.view;
    line.color = resolved(row.colour_role, row.colour, tables.colours);
    line.speakers = std::move(row.names);
    for (RowName& name : line.speakers) {
        name.colour = resolved(name.colour_role, name.colour, tables.colours);
        // The colour is final now, so the role becomes Speaker to keep a later pass from replacing
        // it.
        name.colour_role = RowColourRole::Speaker;
    }

    line.source = turn.source_text;
    line.target = turn.target_text;
    // A turn with only a translation shows it in the source row. The display is dropped because it
    // was built before the texts were swapped.
    const bool moved_up = line.source.empty();
    if (moved_up) {
        line.source = std::exchange(line.target, std::string());
        line.text_display = {};
    }
    set_emphasis(line, tables.config, turn);
    line.chips = live::turn_lang_chips(tables.config, turn.self || turn.role == Role::Me, turn.lang_code);
    // The chip follows its text: the target chip replaces the source one, and without a target
    // chip the source chip stays.
    if (moved_up && line.chips.target) {
        line.chips.source = std::exchange(line.chips.target, std::nullopt);
    }
    line.partial = turn.provisional;
    return line;
}

}  // namespace

CaptionSwitches caption_switches(const MainConfig& config) {
    switch (config.mode) {
        case SessionMode::Translate:
        case SessionMode::Presenter:
            return {.show_translation = true, .labelled_translations = false};
        case SessionMode::FaceToFace:
            return {.show_translation = true, .labelled_translations = true};
        case SessionMode::RecordOnly:
            break;
    }
    // Without record languages a recording has no translation row at all.
    const bool langs = !config.record_langs.empty();
    return {.show_translation = langs, .labelled_translations = langs};
}

std::vector<Turn> caption_turns(const LiveSets& sets, const PendingTurns& pending) {
    const std::vector<Turn>& committed = live_set(sets, SegmentationMode::Source).turns;
    // Taken from the Source set whatever the config's priority. With fewer than 24 turns all are
    // taken, so the copy never starts before the first one.
    const std::size_t take = std::min(committed.size(), kMaxCaptionLines);
    std::vector<Turn> turns;
    turns.reserve(take + 2);
    std::copy(committed.end() - static_cast<std::ptrdiff_t>(take), committed.end(), std::back_inserter(turns));
    main::append_source_partials(turns, pending);
    return turns;
}

std::optional<HudData> snapshot(const HudSources& sources) {
    const LiveSessionState& live = sources.live;
    if (!live.listening) {
        return std::nullopt;
    }
    const MainConfig& config = sources.config;
    HudData data;
    data.title = live.live_session ? live.live_session->title : i18n::tr("main.default_session_title");

    std::vector<Turn> turns = caption_turns(live.live_sets, live.pending);
    if (sources.project_speakers) {
        sources.project_speakers(turns);
    }
    // Partials, or a projection that adds turns, can pass the limit: 24 committed and 2 partials
    // make 26, and the 2 oldest go. Cutting from the front keeps the newest lines, partials
    // included.
    if (turns.size() > kMaxCaptionLines) {
        turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(kMaxCaptionLines));
    }
    if (sources.speakers != nullptr) {
        data.presentations = speakers::presentations(speakers::live_members(*sources.speakers));
    }
    // Asked after the cut, so ranges are requested just for the turns shown.
    const std::map<std::uint32_t, TurnTextRanges> ranges =
        sources.text_ranges ? sources.text_ranges(turns) : std::map<std::uint32_t, TurnTextRanges>{};
    const LineTables tables{.config = config,
                            .presentations = data.presentations,
                            .ranges = ranges,
                            .hover = sources.hover,
                            .colours = sources.colours};
    data.lines.reserve(turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        data.lines.push_back(caption_line(turns[i], i, tables));
    }

    data.idle_remaining_secs = sources.idle_remaining_secs;
    const CaptionSwitches switches = caption_switches(config);
    data.show_translation = switches.show_translation;
    data.labelled_translations = switches.labelled_translations;
    data.translation_first = config.dual_display;
    data.live_accent = RgbaF::from_packed(config.live_accent);
    data.font_scale = config.font_scale;
    data.wide = sources.wide;
    return data;
}

}  // namespace halvet::windows::hud
