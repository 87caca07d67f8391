/*
 * Turns one search term into results per meeting. One store connection serves the whole run: each
 * meeting's stored rows are loaded through it, projected to speaker labels and matched turn by
 * turn. Only a meeting without a matching turn is searched further, in its summary texts, tags and
 * speaker names. The results own their strings, so they stay valid after the meetings and the
 * stored rows are gone.
 */
#include "app/core/search/hits.h"

#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"

namespace halvet::search {

namespace {

// The summary's texts in the order they are tried.
std::vector<const std::string*> summary_texts(const SessionProducts& products) {
    // Pointers into `products`, so no text is copied; they hold only while the caller's products
    // live unchanged.
    std::vector<const std::string*> texts;
    for (const auto& line : products.tldr) {
        texts.push_back(&line);
    }
    for (const auto& step : products.next_steps) {
        texts.push_back(&step);
    }
    for (const auto& action : products.actions) {
        texts.push_back(&action.text);
        texts.push_back(&action.who);
    }
    for (const auto& decision : products.decisions) {
        texts.push_back(&decision.text);
        texts.push_back(&decision.who);
    }
    for (const auto& quote : products.quotes) {
        texts.push_back(&quote.source);
        texts.push_back(&quote.target);
    }
    for (const auto& chapter : products.chapters) {
        texts.push_back(&chapter.title);
    }
    return texts;
}

// `get` hands back a reference, so each text is searched without a copy. The lambdas passed in
// spell out `-> auto&` because plain return deduction would copy the string.
template <typename Texts, typename Get>
std::optional<MetaHit> first_meta_hit(MetaHitKind kind, const Texts& texts, Get get, std::string_view term) {
    for (const auto& item : texts) {
        const std::string& text = get(item);
        if (auto range = locate(text, term)) {
            return MetaHit{kind, make_span(text, range->first, range->second)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Each read stands alone: after a failed one the later reads still run, so a meeting whose
// speakers can't be read still has its turns searched.
StoredSearchData load_stored_search_data_on(db::Connection& conn, std::string_view session_id, SegmentationMode set) {
    StoredSearchData data;
    if (auto turns = db::load_turns_on(conn, session_id, set)) {
        data.turns = std::move(*turns);
    }
    if (auto speakers = db::load_speakers_on(conn, session_id)) {
        data.speakers = std::move(*speakers);
    }
    if (auto timeline = db::load_speaker_timeline_on(conn, session_id)) {
        data.timeline = std::move(*timeline);
    }
    if (auto overrides = db::load_speaker_overrides_on(conn, session_id)) {
        data.overrides = std::move(*overrides);
    }
    return data;
}

// A term found in both a decision and a tag gives a Summary hit, and the tags are not looked at.
std::optional<MetaHit> find_meta_hit(const PersistedSession& meeting,
                                     const std::map<std::string, std::string>& speaker_names, std::string_view term) {
    if (auto hit = first_meta_hit(
            MetaHitKind::Summary, summary_texts(meeting.products), [](const std::string* t) -> auto& { return *t; },
            term)) {
        return hit;
    }
    if (auto hit = first_meta_hit(
            MetaHitKind::Tags, meeting.tags, [](const std::string& t) -> auto& { return t; }, term)) {
        return hit;
    }
    return first_meta_hit(
        MetaHitKind::Speakers, speaker_names, [](const auto& entry) -> auto& { return entry.second; }, term);
}

SessionHits session_hits(const PersistedSession& meeting, StoredSearchData stored,
                         const speakers::SpeakerConsumerLabels& labels, std::string_view term, SegmentationMode set) {
    std::map<std::string, std::string> names;
    // A key that occurs twice keeps the name of its later row.
    for (const PersistedSpeaker& speaker : stored.speakers) {
        names.insert_or_assign(speaker.key, speaker.name);
    }
    // Only the timeline and the overrides are moved out of `stored`; its turns are still needed
    // for the match that follows.
    const speakers::SpeakerConsumerProjection projection = speakers::persisted_speaker_consumer_projection(
        meeting.speaker_authority == SessionSpeakerAuthorityKind::LegacyCompatible,
        speakers::single_microphone(meeting.mode), std::move(stored.timeline), std::move(stored.overrides),
        stored.speakers, set, labels);
    std::vector<TurnHit> found = find_turn_hits_with_projection(stored.turns, projection, term);

    SessionHits hits;
    // Counted before the cut: seven matching turns give a count of 7 with two hits kept.
    hits.turn_hit_count = found.size();
    if (found.size() > kKeptTurnHits) {
        found.resize(kKeptTurnHits);
    }
    hits.turn_hits = std::move(found);
    if (hits.turn_hit_count == 0) {
        hits.meta_hit = find_meta_hit(meeting, names, term);
    }
    return hits;
}

std::vector<std::pair<std::string, SessionHits>> find_session_hits(const std::vector<PersistedSession>& meetings,
                                                                   const speakers::SpeakerConsumerLabels& labels,
                                                                   std::string_view term, SegmentationMode set) {
    std::vector<std::pair<std::string, SessionHits>> results;
    results.reserve(meetings.size());
    auto conn = db::open();
    for (const PersistedSession& meeting : meetings) {
        // Without a connection there are no turns and no speaker names, so only the summary and
        // tags carried by the meeting itself can match.
        StoredSearchData stored = conn ? load_stored_search_data_on(*conn, meeting.id, set) : StoredSearchData{};
        results.emplace_back(meeting.id, session_hits(meeting, std::move(stored), labels, term, set));
    }
    return results;
}

}  // namespace halvet::search
