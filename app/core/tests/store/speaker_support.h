// Meetings with speaker state for store tests: a meeting row, turns, timelines and override layers small enough to
// read in a test.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "diarization/override_layer.h"
#include "diarization/timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvet::test {

inline PersistedSession meeting_record(std::string id, std::string title, std::int64_t created_at = 500) {
    PersistedSession record;
    record.id = std::move(id);
    record.title = std::move(title);
    record.date = "2024-05-01";
    record.created_at = created_at;
    return record;
}

// Inserts the meeting row as the live session does at the start of a meeting.
inline void insert_meeting(db::Connection& conn, const PersistedSession& record) {
    auto done =
        db::execute(conn,
                    "INSERT INTO sessions (id, title, date, data, search_text, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, '', ?5, ?5);",
                    db::sid_i64(record.id), record.title, record.date, json::write_compact(record), record.created_at);
    ASSERT_TRUE(done.has_value()) << done.error();
}

inline Turn turn(std::uint32_t seq, std::string speaker) {
    Turn t;
    t.seq = seq;
    t.speaker = std::move(speaker);
    t.start_sec = seq;
    t.target_text = "turn " + std::to_string(seq);
    return t;
}

// `count` turns 0.. in each set, all with the live speaker key "live".
inline std::array<db::TurnSet, 2> turn_sets(std::uint32_t count) {
    std::vector<Turn> turns;
    for (std::uint32_t seq = 0; seq < count; ++seq) {
        turns.push_back(turn(seq, "live"));
    }
    return {db::TurnSet{SegmentationMode::Translation, turns}, db::TurnSet{SegmentationMode::Source, turns}};
}

// Revisions 1..count, each giving one second of audio to one of three speakers.
inline SpeakerTimelineSnapshot timeline(std::uint64_t count) {
    SpeakerTimelineSnapshot snapshot;
    for (std::uint64_t i = 1; i <= count; ++i) {
        AudioRange range{i * 1000, i * 1000 + 1000};
        std::string speaker = "speaker-" + std::to_string(i % 3);
        snapshot.revisions.push_back({i, range, "live", {{range, {speaker}, speaker, 0.9f, EvidenceQuality::Clean}}});
    }
    return snapshot;
}

// One revision whose two spans overlap.
inline SpeakerTimelineSnapshot overlapping_timeline() {
    SpeakerTimelineSnapshot snapshot;
    snapshot.revisions.push_back({1,
                                  {0, 2000},
                                  "live",
                                  {{{0, 1000}, {"a"}, "a", 0.9f, EvidenceQuality::Clean},
                                   {{500, 1500}, {"b"}, "b", 0.9f, EvidenceQuality::Clean}}});
    return snapshot;
}

// "0live", "1A", ...: sequence number and speaker key of each turn of the set, in load order.
inline std::vector<std::string> turn_keys(db::Connection& conn, const std::string& id,
                                          SegmentationMode set = SegmentationMode::Translation) {
    auto turns = db::load_turns_on(conn, id, set);
    EXPECT_TRUE(turns.has_value()) << turns.error();
    std::vector<std::string> out;
    for (const auto& t : turns.value_or(std::vector<Turn>{})) {
        out.push_back(std::to_string(t.seq) + t.speaker);
    }
    return out;
}

inline TranscriptTurnRef turn_ref(TranscriptSegmentation set, std::uint32_t seq) {
    return {set, seq};
}

// The automatic speaker `speaker` on each listed turn of the translation set.
inline SpeakerOverrideSnapshot overrides(std::uint64_t version,
                                         const std::vector<std::pair<std::uint32_t, std::string>>& automatic,
                                         const std::vector<std::pair<std::uint32_t, std::string>>& manual = {}) {
    SpeakerOverrideSnapshot snapshot;
    snapshot.version = version;
    for (const auto& [seq, speaker] : automatic) {
        snapshot.automatic.push_back({turn_ref(TranscriptSegmentation::Translation, seq), speaker, 1, "live"});
    }
    for (const auto& [seq, speaker] : manual) {
        snapshot.manual_overrides.push_back(
            {turn_ref(TranscriptSegmentation::Translation, seq), speaker, 2, "user-speaker-correction", "op-1"});
    }
    return snapshot;
}

}  // namespace halvet::test
