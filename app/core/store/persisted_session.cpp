/*
 * Converts a meeting between its stored record, the session in memory, the short form for lists
 * and the summary. A list entry can come from a record or straight from its JSON text; both ways
 * share the same field copy and snippet rule, so they agree. Turning a record into a session
 * builds the summary from the stored products, since the record holds no summary of its own.
 */
#include "app/core/store/persisted_session.h"

#include "base/json/check.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

namespace halvet {

// The products come from the caller, not from the session's summary. Fields not assigned here,
// such as the search text, the mode and the language codes, keep the record's defaults and are the
// caller's to fill. Of the speakers only their number is kept.
PersistedSession PersistedSession::from_session(const Session& session, SessionProducts products,
                                                std::int64_t created_at) {
    PersistedSession record;
    record.id = session.id;
    record.title = session.title;
    // An absent optional is stored as an empty string and into_session turns an empty string back
    // into an absent one, so a present but empty title or end does not survive the round trip.
    record.suggested_title = session.suggested_title.value_or(std::string());
    record.date = session.date;
    record.start = session.start;
    record.end = session.end.value_or(std::string());
    record.langs_peer = session.langs_peer;
    record.langs_self = session.langs_self;
    record.pinned = session.pinned;
    record.tags = session.tags;
    record.speaker_count = static_cast<std::uint32_t>(session.speakers.size());
    record.cost_usd = session.cost_usd;
    record.words_peer = session.words_peer;
    record.words_self = session.words_self;
    record.duration_min = session.duration_min;
    record.products = std::move(products);
    record.created_at = created_at;
    return record;
}

// Consumes the record: its strings and lists are moved out, so it must not be used afterwards. The
// speakers are not filled in here, as the record has only their count.
Session PersistedSession::into_session() && {
    Session session;
    session.summary = db::summary_from_products(products);
    if (!suggested_title.empty()) {
        session.suggested_title = std::move(suggested_title);
    }
    if (!end.empty()) {
        session.end = std::move(end);
    }
    session.id = std::move(id);
    session.title = std::move(title);
    session.date = std::move(date);
    session.start = std::move(start);
    session.langs_peer = std::move(langs_peer);
    session.langs_self = std::move(langs_self);
    session.tags = std::move(tags);
    session.pinned = pinned;
    session.cost_usd = cost_usd;
    session.words_peer = words_peer;
    session.words_self = words_self;
    session.duration_min = duration_min;
    // Set for every record, whatever it holds: a session built from storage counts as ended.
    session.finished = true;
    session.legacy_speaker_authority = true;
    return session;
}

namespace {

// The list fields of a record, moved out of it when it is an rvalue.
template <typename Record>
ListedSession listed_fields(Record&& record) {
    ListedSession listed;
    // Forwarding the record repeatedly is fine because each line moves out one member only; no
    // member may be named twice. A const record is copied instead.
    listed.id = std::forward<Record>(record).id;
    listed.title = std::forward<Record>(record).title;
    listed.date = std::forward<Record>(record).date;
    listed.start = std::forward<Record>(record).start;
    listed.end = std::forward<Record>(record).end;
    listed.tags = std::forward<Record>(record).tags;
    listed.pinned = record.pinned;
    listed.speaker_count = record.speaker_count;
    listed.cost_usd = record.cost_usd;
    listed.duration_min = record.duration_min;
    listed.mode = record.mode;
    return listed;
}

std::string first_line(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : lines.front();
}

}  // namespace

ListedSession ListedSession::of(const PersistedSession& record) {
    ListedSession listed = listed_fields(record);
    listed.snippet = first_line(record.products.tldr);
    return listed;
}

Result<ListedSession> ListedSession::read(std::string_view text) {
    json::Document doc;
    return read(text, doc);
}

// The caller may reuse one document for many texts; each call replaces what it held.
Result<ListedSession> ListedSession::read(std::string_view text, json::Document& doc) {
    // The id is not in the mask, so the caller must set it from elsewhere. The products are left
    // out too, because only their first TL;DR line is needed. A new list field has to be added
    // both here and in listed_fields.
    static constexpr auto kListed = json::field_mask<PersistedSession>(
        {"title", "date", "start", "end", "pinned", "tags", "speaker_count", "cost_usd", "duration_min", "mode"});
    static constexpr auto kSnippet = json::field_mask<SessionProducts>({"tldr"});
    if (auto parsed = doc.reparse(text); !parsed) {
        return err(std::move(parsed.error()));
    }
    PersistedSession record = json::initial_value<PersistedSession>();
    if (!json::read_fields(doc.root(), record, kListed)) {
        // Two failures meet here: a document that failed has its own message, otherwise a value
        // did not fit its field and the root's position is reported.
        return err(doc.failed() ? doc.error_text() : json::positioned("invalid value", doc.root().position()));
    }
    // The products passed the check above; this second walk builds their TL;DR alone, in either of their forms.
    SessionProducts products;
    // Stays empty when the products are absent or cannot be read; the entry is still returned.
    std::string snippet;
    if (auto value = doc.root().find("products"); value && json::read_checked_fields(*value, products, kSnippet)) {
        snippet = first_line(products.tldr);
    }
    ListedSession listed = listed_fields(std::move(record));
    listed.snippet = std::move(snippet);
    return listed;
}

// An explicit list wins, cut to its first two entries: "en", "de", "fr" gives "en", "de". Without
// one, the peer and self codes are used, but only when translation is on. Peer comes first, empty
// codes are skipped and equal ones appear once, so "en" and "en" give just "en".
std::vector<std::string> PersistedSession::effective_record_langs() const {
    if (!record_langs.empty()) {
        return {record_langs.begin(), record_langs.begin() + std::min<std::size_t>(2, record_langs.size())};
    }
    if (!record_translate) {
        return {};
    }
    std::vector<std::string> langs;
    if (!lang_peer_code.empty()) {
        langs.push_back(lang_peer_code);
        if (!lang_self_code.empty() && lang_self_code != lang_peer_code) {
            langs.push_back(lang_self_code);
        }
    } else if (!lang_self_code.empty()) {
        langs.push_back(lang_self_code);
    }
    return langs;
}

json::Value products_to_value(const SessionProducts& products) {
    // Always readable: our own compact text, far below the nesting limit.
    json::Value value = json::to_value(products).value_or(json::Value::object());
    auto& matches = value["tag_matches"];
    // Each confidence is set again from the field itself, replacing the number that came through
    // the text. Checking both sizes keeps the index inside the array even if the JSON has fewer
    // entries.
    for (std::size_t i = 0; i < products.tag_matches.size() && i < matches.size(); ++i) {
        matches[i]["confidence"] = static_cast<double>(products.tag_matches[i].confidence);
    }
    return value;
}

namespace products_json {

bool SaturatingF32::read(json::ValueRef v, float& out) {
    constexpr float kMax = std::numeric_limits<float>::max();
    // Only floating values are clamped: 1e39 becomes the largest float and -1e39 its negative.
    // Integers and other types go to the ordinary float codec below.
    if (v.type() == json::Type::floating) {
        // Whatever lies beyond the largest float (also what would round to it) reads as the largest float.
        if (const double wide = v.floating(); std::fabs(wide) > static_cast<double>(kMax)) {
            out = std::signbit(wide) ? -kMax : kMax;
            return true;
        }
    }
    return json::Codec<float>::read(v, out);
}

}  // namespace products_json

namespace db {

Summary summary_from_products(const SessionProducts& products) {
    Summary summary;
    summary.tldr = products.tldr;
    for (const auto& action : products.actions) {
        // These braces fill the summary's structs by position, so reordering members there can
        // silently swap texts of the same type.
        summary.todos.push_back({action.text, action.who, action.due, action.done});
    }
    for (const auto& decision : products.decisions) {
        summary.decisions.push_back({decision.text, decision.who});
    }
    for (const auto& quote : products.quotes) {
        summary.quotes.push_back({quote.speaker, quote.source, quote.target, quote.sec, quote.key});
    }
    summary.people = products.entities.people;
    summary.orgs = products.entities.orgs;
    summary.places = products.entities.places;
    summary.numbers = products.entities.numbers;
    std::size_t n = 0;
    for (const auto& chapter : products.chapters) {
        // Ids come from the position, starting with "c1", so inserting or removing a chapter
        // renumbers those after it.
        summary.chapters.push_back({fmt::format("c{}", ++n), chapter.title, chapter.from_sec, false});
    }
    summary.next_steps = products.next_steps;
    return summary;
}

}  // namespace db

}  // namespace halvet
