// The statistics row of a stored meeting: its length, turns, words and languages as tiles.
//
//   auto tiles = history::stat_tiles({.viewed = session, .record = record, .mode = mode, .lang_codes = codes});
//   history::length_text(3600);   // "1:00:00"
//   history::words_text(15360);   // "15.4k"
//
// Thread rule: pure functions; any thread (labels in the current UI locale).
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace halvet::history {

struct StatTile {
    std::string icon;
    std::string label;
    std::string value;
    friend bool operator==(const StatTile&, const StatTile&) = default;
};

struct StatFacts {
    const Session& viewed;
    const PersistedSession* record = nullptr;  // the viewed meeting's stored record, if loaded
    SessionMode mode = SessionMode::Translate;
    std::pair<std::string, std::string> lang_codes;  // mine, theirs
    std::span<const std::string> config_record_langs;
};

// The record's elapsed seconds when it has some, else the meeting's minutes.
std::uint32_t length_seconds(const PersistedSession* record, std::uint32_t duration_min);
// "mm:ss" up to 59:59, then "h:mm:ss".
std::string length_text(std::uint32_t seconds);
// Below 1000 as it is; from 1000 on thousands with one decimal and "k", computed in f32.
std::string words_text(std::uint32_t words);
// Length, turns, words, then the languages tile unless a record-only meeting has no languages.
std::vector<StatTile> stat_tiles(const StatFacts& facts);

}  // namespace halvet::history
