// The hits of one search run: per meeting, the first two transcript hits of the first term with their count, or,
// when the transcript has none, an excerpt from the meeting's summary, tags or speaker names.
//
//   auto results = search::find_session_hits(copies, labels, "budget", SegmentationMode::Translation);
//   for (const auto& [id, hits] : results) { hits.turn_hits; hits.turn_hit_count; hits.meta_hit; }
//
// Thread rule: free functions over owned values; run them off the UI thread (they read the store).
#pragma once

#include "app/core/search/query.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/store/sqlite.h"
#include "diarization/override_layer.h"
#include "diarization/timeline.h"
#include "types/segmentation_mode.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

enum class MetaHitKind { Summary = 0, Tags = 1, Speakers = 2 };

struct MetaHit {
    MetaHitKind kind = MetaHitKind::Summary;
    SnippetSpan snippet;
    friend bool operator==(const MetaHit&, const MetaHit&) = default;
};

struct SessionHits {
    std::vector<TurnHit> turn_hits;   // the first two
    std::size_t turn_hit_count = 0;   // what the matcher returned, 500 at most
    std::optional<MetaHit> meta_hit;  // only without turn hits
    friend bool operator==(const SessionHits&, const SessionHits&) = default;
};

// What the store holds of one meeting for its search; a failed read leaves its part empty or absent.
struct StoredSearchData {
    std::vector<Turn> turns;
    std::vector<PersistedSpeaker> speakers;
    std::optional<SpeakerTimelineSnapshot> timeline;
    std::optional<SpeakerOverrideSnapshot> overrides;
};

namespace search {

inline constexpr std::size_t kKeptTurnHits = 2;

// The four reads of one meeting on the job's connection; failures are absorbed without a log line.
StoredSearchData load_stored_search_data_on(db::Connection& conn, std::string_view session_id, SegmentationMode set);

// Summary texts, then tags, then the speakers' names (key -> name) in key order; the first containing `term` wins.
std::optional<MetaHit> find_meta_hit(const PersistedSession& meeting,
                                     const std::map<std::string, std::string>& speaker_names, std::string_view term);

SessionHits session_hits(const PersistedSession& meeting, StoredSearchData stored,
                         const speakers::SpeakerConsumerLabels& labels, std::string_view term, SegmentationMode set);

// One entry per meeting, in the given order. The meetings are read on one connection (opening one runs the store's
// set-up and waits behind writers); without it every meeting is searched with nothing stored.
std::vector<std::pair<std::string, SessionHits>> find_session_hits(const std::vector<PersistedSession>& meetings,
                                                                   const speakers::SpeakerConsumerLabels& labels,
                                                                   std::string_view term, SegmentationMode set);

}  // namespace search

}  // namespace halvet
