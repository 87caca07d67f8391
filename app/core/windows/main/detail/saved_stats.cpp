/*
 * Turns a stored meeting's facts into its statistics tiles. stat_tiles builds three fixed tiles
 * from the session and the length, then appends the one from languages_tile when there is one. The
 * text helpers take plain numbers and keep no state, so they also work apart from the tiles.
 */
#include "app/core/windows/main/detail/saved_stats.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

namespace halvet::history {

// An elapsed time of 0 counts as not recorded, so a null record and one with 0 seconds both fall
// back to the minutes: 45 becomes 2700.
std::uint32_t length_seconds(const PersistedSession* record, std::uint32_t duration_min) {
    if (record != nullptr && record->elapsed_sec != 0) {
        return record->elapsed_sec;
    }
    return duration_min * 60;
}

std::string length_text(std::uint32_t seconds) {
    if (seconds <= 3599) {
        return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
    }
    // The minutes wrap at 60 here: 3661 gives 1, 61 % 60 = 1 and 1, so "1:01:01".
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::string words_text(std::uint32_t words) {
    if (words < 1000) {
        return std::to_string(words);
    }
    // There is no unit above "k", so 999999 reads "1000.0k".
    return fmt::format("{:.1f}k", static_cast<float>(words) / 1000.0f);
}

namespace {

std::string turns_total(const std::vector<Speaker>& speakers) {
    std::uint64_t total = 0;
    for (const Speaker& speaker : speakers) {
        total += speaker.turns;
    }
    return std::to_string(total);
}

std::optional<StatTile> languages_tile(const StatFacts& facts) {
    if (facts.mode != SessionMode::RecordOnly) {
        return StatTile{"globe", i18n::tr("detail.stat_langs"),
                        i18n::pair_arrow_label(facts.lang_codes.second, facts.lang_codes.first)};
    }
    // A loaded record decides alone: when its list is empty, the configured languages are not
    // tried and the tile is left out.
    const std::vector<std::string> codes =
        facts.record != nullptr
            ? facts.record->effective_record_langs()
            : std::vector<std::string>(facts.config_record_langs.begin(), facts.config_record_langs.end());
    if (codes.empty()) {
        return std::nullopt;
    }
    std::string glyphs;
    for (const std::string& code : codes) {
        glyphs += (glyphs.empty() ? "" : " / ") + i18n::lang_glyph(code);
    }
    return StatTile{"globe", i18n::tr("detail.stat_translation"), std::move(glyphs)};
}

}  // namespace

std::vector<StatTile> stat_tiles(const StatFacts& facts) {
    const Session& viewed = facts.viewed;
    std::vector<StatTile> tiles{
        {"clock", i18n::tr("detail.stat_duration"), length_text(length_seconds(facts.record, viewed.duration_min))},
        {"doc", i18n::tr("detail.stat_turns"), turns_total(viewed.speakers)},
        {"sparkles", i18n::tr("detail.stat_words"), words_text(viewed.words_peer + viewed.words_self)},
    };
    if (auto tile = languages_tile(facts)) {
        tiles.push_back(std::move(*tile));
    }
    return tiles;
}

}  // namespace halvet::history
