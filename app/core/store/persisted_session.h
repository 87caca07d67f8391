// The stored meeting record: the `data` column of `sessions` and the meeting member of a bundle, with the
// extracted meeting products it embeds and its conversion to the window's view model.
//
//   auto record = json::read<PersistedSession>(row_text);       // strict: "missing field `pinned` at ..."
//   std::string text = json::write_compact(*record);             // all 32 keys, declaration order
//   Session view = record->into_session();
//   auto listed = ListedSession::read(row_text);                 // the list's fields only; refuses what read refuses
//
// Thread rule: plain values; any thread.
#pragma once

#include "app/core/view_model/session.h"
#include "base/json/json.h"
#include "base/result.h"
#include "diarization/speaker_outputs_codec.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// ---- Meeting products (read by the store and search, written by the extraction)

struct ProductChapter {
    std::string title;
    std::uint32_t from_sec = 0;
    friend bool operator==(const ProductChapter&, const ProductChapter&) = default;
};

struct ProductAction {
    std::string text;
    std::string who;
    std::string due;
    bool done = false;
    friend bool operator==(const ProductAction&, const ProductAction&) = default;
};

struct ProductDecision {
    std::string text;
    std::string who;
    friend bool operator==(const ProductDecision&, const ProductDecision&) = default;
};

struct ProductQuote {
    std::string speaker;
    std::uint32_t sec = 0;
    std::string source;
    std::string target;
    bool key = false;
    friend bool operator==(const ProductQuote&, const ProductQuote&) = default;
};

struct ProductEntities {
    std::vector<std::string> people;
    std::vector<std::string> orgs;
    std::vector<std::string> places;
    std::vector<std::string> numbers;
    friend bool operator==(const ProductEntities&, const ProductEntities&) = default;
};

struct TagMatch {
    std::string name;
    bool existing = false;
    float confidence = 0;
    friend bool operator==(const TagMatch&, const TagMatch&) = default;
};

// Every member may be absent on reading (it stays empty) and is always written, so an empty record is written with
// all ten keys.
struct SessionProducts {
    std::string title;
    std::vector<std::string> tldr;
    std::vector<std::string> tags;
    std::vector<TagMatch> tag_matches;
    std::vector<std::string> next_steps;
    std::vector<ProductChapter> chapters;
    std::vector<ProductAction> actions;
    std::vector<ProductDecision> decisions;
    std::vector<ProductQuote> quotes;
    ProductEntities entities;
    friend bool operator==(const SessionProducts&, const SessionProducts&) = default;
};

// The products as a free-form value (the MCP reply): the same keys in the same order, with each confidence widened
// to the 64-bit number equal to its 32-bit value.
json::Value products_to_value(const SessionProducts& products);

// ---- The stored record

struct PersistedBeat {
    std::uint32_t from_sec = 0;
    std::uint32_t to_sec = 0;
    std::string text;
    friend bool operator==(const PersistedBeat&, const PersistedBeat&) = default;
};

struct PersistedSession {
    std::string id;
    std::string title;
    std::string suggested_title;
    std::string date;
    std::string start;
    std::string end;
    std::string langs_peer;
    std::string langs_self;
    bool pinned = false;
    bool favorite = false;
    bool title_user_set = false;
    bool ai_suggestions_dismissed = false;
    std::vector<std::string> tags;
    std::uint32_t speaker_count = 0;
    float cost_usd = 0;
    std::uint32_t words_peer = 0;
    std::uint32_t words_self = 0;
    std::uint32_t duration_min = 0;
    SessionProducts products;
    std::int64_t created_at = 0;
    std::string lang_peer_code;
    std::string lang_self_code;
    std::uint32_t elapsed_sec = 0;
    double input_seconds = 0;
    std::vector<PersistedBeat> summary_beats;
    float tts_amp = 0;
    SegmentationMode priority = SegmentationMode::Translation;
    SessionMode mode = SessionMode::Translate;
    SessionSpeakerAuthorityKind speaker_authority = SessionSpeakerAuthorityKind::SpeakerSpans;
    bool record_translate = false;
    std::vector<std::string> record_langs;
    std::optional<std::string> record_provider;
    // Not part of the JSON: filled from the row's search_text column by db::load_session (not by the list).
    std::string search_text;

    friend bool operator==(const PersistedSession&, const PersistedSession&) = default;

    static PersistedSession from_session(const Session& session, SessionProducts products, std::int64_t created_at);
    Session into_session() &&;
    std::vector<std::string> effective_record_langs() const;
};

// One meeting as the meeting list and the tools that walk every meeting need it: the record's list fields and the
// first TL;DR line. Reading one decodes only these and checks the rest of the record without building it, so the
// list stays cheap with thousands of meetings; a whole record is read when one meeting opens (db::load_session).
struct ListedSession {
    std::string id;
    std::string title;
    std::string date;
    std::string start;
    std::string end;
    std::vector<std::string> tags;
    bool pinned = false;
    std::uint32_t speaker_count = 0;
    float cost_usd = 0;
    std::uint32_t duration_min = 0;
    SessionMode mode = SessionMode::Translate;
    std::string snippet;  // the first line of the products' TL;DR, empty when there is none

    friend bool operator==(const ListedSession&, const ListedSession&) = default;

    static ListedSession of(const PersistedSession& record);
    // A stored record's text, refused exactly when json::read<PersistedSession> refuses it, with the same error.
    // `id` stays empty: the row's id is the meeting's.
    static Result<ListedSession> read(std::string_view text);
    // The same, parsing into `doc`: a caller reading many records keeps one document for all of them.
    static Result<ListedSession> read(std::string_view text, json::Document& doc);
};

namespace db {

Summary summary_from_products(const SessionProducts& products);

}  // namespace db

// ---- JSON descriptions
//
// The products family reads leniently as to keys (each may be absent; a record may also be an array of its values in
// key order, ending early) and strictly as to the types of present values.

namespace products_json {

inline constexpr auto kMember = json::optional;

// "confidence": any JSON number, narrowed to 32 bits; beyond the f32 range it saturates to the largest finite value
// of its sign, so one wild number does not make the whole answer unreadable.
struct SaturatingF32 {
    static bool read(json::ValueRef v, float& out);
    static void write(json::Writer& w, float value) { w.f32(value); }
};

}  // namespace products_json

constexpr auto json_description(json::For<ProductChapter>) {
    using products_json::kMember;
    return json::record<ProductChapter>("Chapter", json::field("title", &ProductChapter::title, kMember),
                                        json::field("from_sec", &ProductChapter::from_sec, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<ProductAction>) {
    using products_json::kMember;
    return json::record<ProductAction>("Action", json::field("text", &ProductAction::text, kMember),
                                       json::field("who", &ProductAction::who, kMember),
                                       json::field("due", &ProductAction::due, kMember),
                                       json::field("done", &ProductAction::done, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<ProductDecision>) {
    using products_json::kMember;
    return json::record<ProductDecision>("Decision", json::field("text", &ProductDecision::text, kMember),
                                         json::field("who", &ProductDecision::who, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<ProductQuote>) {
    using products_json::kMember;
    return json::record<ProductQuote>(
               "Quote", json::field("speaker", &ProductQuote::speaker, kMember),
               json::field("sec", &ProductQuote::sec, kMember), json::field("source", &ProductQuote::source, kMember),
               json::field("target", &ProductQuote::target, kMember), json::field("key", &ProductQuote::key, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<ProductEntities>) {
    using products_json::kMember;
    return json::record<ProductEntities>("Entities", json::field("people", &ProductEntities::people, kMember),
                                         json::field("orgs", &ProductEntities::orgs, kMember),
                                         json::field("places", &ProductEntities::places, kMember),
                                         json::field("numbers", &ProductEntities::numbers, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<TagMatch>) {
    using products_json::kMember;
    return json::record<TagMatch>(
               "TagMatch", json::field("name", &TagMatch::name, kMember),
               json::field("existing", &TagMatch::existing, kMember),
               json::field_with<products_json::SaturatingF32>("confidence", &TagMatch::confidence, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<SessionProducts>) {
    using P = SessionProducts;
    using products_json::kMember;
    return json::record<P>(
               "SessionProducts", json::field("title", &P::title, kMember), json::field("tldr", &P::tldr, kMember),
               json::field("tags", &P::tags, kMember), json::field("tag_matches", &P::tag_matches, kMember),
               json::field("next_steps", &P::next_steps, kMember), json::field("chapters", &P::chapters, kMember),
               json::field("actions", &P::actions, kMember), json::field("decisions", &P::decisions, kMember),
               json::field("quotes", &P::quotes, kMember), json::field("entities", &P::entities, kMember))
        .accept_array(0);
}

constexpr auto json_description(json::For<PersistedBeat>) {
    return json::record<PersistedBeat>("PersistedBeat", json::field("from_sec", &PersistedBeat::from_sec),
                                       json::field("to_sec", &PersistedBeat::to_sec),
                                       json::field("text", &PersistedBeat::text));
}

// A record read without `speaker_authority` predates it and is legacy-compatible.
inline PersistedSession persisted_session_reading_default() {
    PersistedSession record;
    record.speaker_authority = SessionSpeakerAuthorityKind::LegacyCompatible;
    return record;
}

constexpr auto json_description(json::For<PersistedSession>) {
    using S = PersistedSession;
    return json::record<S>("PersistedSession", json::field("id", &S::id), json::field("title", &S::title),
                           json::field("suggested_title", &S::suggested_title), json::field("date", &S::date),
                           json::field("start", &S::start), json::field("end", &S::end),
                           json::field("langs_peer", &S::langs_peer), json::field("langs_self", &S::langs_self),
                           json::field("pinned", &S::pinned), json::field("favorite", &S::favorite, json::optional),
                           json::field("title_user_set", &S::title_user_set, json::optional),
                           json::field("ai_suggestions_dismissed", &S::ai_suggestions_dismissed, json::optional),
                           json::field("tags", &S::tags), json::field("speaker_count", &S::speaker_count),
                           json::field("cost_usd", &S::cost_usd), json::field("words_peer", &S::words_peer),
                           json::field("words_self", &S::words_self), json::field("duration_min", &S::duration_min),
                           json::field("products", &S::products), json::field("created_at", &S::created_at),
                           json::field("lang_peer_code", &S::lang_peer_code, json::optional),
                           json::field("lang_self_code", &S::lang_self_code, json::optional),
                           json::field("elapsed_sec", &S::elapsed_sec, json::optional),
                           json::field("input_seconds", &S::input_seconds, json::optional),
                           json::field("summary_beats", &S::summary_beats, json::optional),
                           json::field("tts_amp", &S::tts_amp, json::optional),
                           json::field("priority", &S::priority, json::optional),
                           json::field("mode", &S::mode, json::optional),
                           json::field("speaker_authority", &S::speaker_authority, json::optional),
                           json::field("record_translate", &S::record_translate, json::optional),
                           json::field("record_langs", &S::record_langs, json::optional),
                           json::field("record_provider", &S::record_provider, json::optional))
        .reading_default(&persisted_session_reading_default);
}

}  // namespace halvet
