// The stored meeting record and the other store records through the strict JSON layer: golden bytes,
// defaults of missing keys, every kind of rejection, and the conversion to the window's meeting view.
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "app/core/store/voiceprints.h"
#include "app/core/tests/store/full_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

// Pins the JSON text of store records by comparing what the writer produces with literal texts,
// then reads edited copies of those literals back. The long text is the base of most accept and
// reject cases: each one swaps a single fragment in it, so a key that is renamed or moved has to
// be changed here and in the fragments that quote it. The later tests leave the meeting text
// behind and check the conversions to and from the view, the smaller speaker, tag and citation
// records, and the rewriting of a speaker's id and name inside stored JSON.
const std::string kFullRecordGolden =
    R"({"id":"42","title":"Q3 \"plan\"","suggested_title":"","date":"2024-03-07","start":"09:30","end":"10:15",)"
    R"("langs_peer":"中文","langs_self":"English","pinned":true,"favorite":true,"title_user_set":false,)"
    R"("ai_suggestions_dismissed":true,"tags":["Sales","#ops"],"speaker_count":2,"cost_usd":0.1,"words_peer":120,)"
    R"("words_self":80,"duration_min":45,"products":{"title":"T","tldr":["Line one","Line two"],"tags":[],)"
    R"("tag_matches":[],"next_steps":[],"chapters":[{"title":"Intro","from_sec":0}],"actions":[],"decisions":[],)"
    R"("quotes":[],"entities":{"people":[],"orgs":[],"places":[],"numbers":[]}},"created_at":1700000000,)"
    R"("lang_peer_code":"zh-CN",)"
    R"("lang_self_code":"en-US","elapsed_sec":2700,"input_seconds":2700.5,)"
    R"("summary_beats":[{"from_sec":0,"to_sec":60,"text":"gist"}],"tts_amp":1.0,"priority":"Source",)"
    R"("mode":"FaceToFace","speaker_authority":"legacy_compatible","record_translate":true,)"
    R"("record_langs":["ja-JP"],"record_provider":"doubao-ast"})";

// The shortest meeting text the reader takes. Keys absent here but present in the full text, such
// as `favorite`, `mode` and `speaker_authority`, are the ones with a reading default. An empty
// `products` object is enough, but the key itself has to be there.
const std::string kRequiredOnly =
    R"({"id":"1","title":"t","suggested_title":"","date":"","start":"","end":"","langs_peer":"","langs_self":"",)"
    R"("pinned":false,"tags":[],"speaker_count":0,"cost_usd":0,"words_peer":0,"words_self":0,"duration_min":0,)"
    R"("products":{},"created_at":5})";

// Swaps the first match and nothing after it. A pattern that is not found fails the test, since
// the case would otherwise run on the unchanged text and prove nothing. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(StoreRecord, WritesGoldenBytesAndReadsThemBack) {
    PersistedSession record = test::full_record();
    // Filled so that the comparison with the golden text shows the field stays out of the JSON.
    record.search_text = "never written";
    EXPECT_EQ(json::write_compact(record), kFullRecordGolden);
    // Reads the literal and not the writer's output, so the reader is still judged on its own when
    // the writer's check above has failed.
    auto back = json::read<PersistedSession>(kFullRecordGolden);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The text carries no search text, so the record read back has an empty one; the original has
    // to match that before the two are compared.
    record.search_text.clear();
    EXPECT_EQ(*back, record);

    // A new record writes every key, with null for no provider and the defaults of a record made now.
    std::string blank = json::write_compact(PersistedSession{});
    // Both ends of the blank record are compared and the middle is left open. The tail covers the
    // keys whose written default matters most, among them `speaker_spans`, which differs from what
    // a text without that key is read as.
    const std::string tail = R"(,"priority":"Translation","mode":"Translate","speaker_authority":"speaker_spans",)"
                             R"("record_translate":false,"record_langs":[],"record_provider":null})";
    EXPECT_TRUE(blank.ends_with(tail)) << blank;
    EXPECT_TRUE(blank.starts_with(R"({"id":"","title":"","suggested_title":"",)")) << blank;
}

TEST(StoreRecord, MissingOptionalKeysTakeTheirReadingDefaults) {
    auto record = json::read<PersistedSession>(kRequiredOnly);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->favorite);
    EXPECT_EQ(record->lang_peer_code, "");
    EXPECT_EQ(record->elapsed_sec, 0u);
    EXPECT_TRUE(record->summary_beats.empty());
    EXPECT_EQ(record->priority, SegmentationMode::Translation);
    EXPECT_EQ(record->mode, SessionMode::Translate);
    EXPECT_EQ(record->speaker_authority, SessionSpeakerAuthorityKind::LegacyCompatible);
    EXPECT_FALSE(record->record_provider.has_value());
    // The same field has two defaults on purpose: a text without the key reads as
    // legacy-compatible, while a record made in memory starts with speaker spans. Merging them
    // would change how stored meetings without the key are understood.
    EXPECT_EQ(PersistedSession{}.speaker_authority, SessionSpeakerAuthorityKind::SpeakerSpans);

    struct Accepted {
        const char* what;
        std::string text;
    };
    // The last two cases remove one optional key from an otherwise full text, which shows that a
    // default applies key by key and does not depend on the other optional keys being absent too.
    const Accepted accepted[] = {
        {"unknown key", replaced(kFullRecordGolden, R"("id":"42",)", R"("id":"42","later_key":{"x":[1]},)")},
        {"integer for a float", replaced(kFullRecordGolden, R"("cost_usd":0.1)", R"("cost_usd":3)")},
        {"null provider",
         replaced(kFullRecordGolden, R"("record_provider":"doubao-ast")", R"("record_provider":null)")},
        {"no favorite", replaced(kFullRecordGolden, R"("favorite":true,)", "")},
        {"no mode", replaced(kFullRecordGolden, R"("mode":"FaceToFace",)", "")},
    };
    for (const auto& a : accepted) {
        auto read = json::read<PersistedSession>(a.text);
        // The message after `<<` is evaluated only once the expectation has failed, so `error()`
        // is not called on a successful read.
        EXPECT_TRUE(read.has_value()) << a.what << ": " << read.error();
    }
}

TEST(StoreRecord, ReaderRejectsEveryMalformedRecordAsAWhole) {
    struct Rejected {
        const char* what;
        std::string text;
        const char* error_part;
    };
    // Each text differs in one place from one that reads well, so the refusal can be put down to
    // that place. Unsigned fields take plain integers alone: `120.0` and `1e2` are whole numbers
    // and still refused, and 4294967296 is one more than 32 bits can hold. A repeated key is an
    // error, not a case where the last value wins.
    const Rejected rejected[] = {
        {"no pinned", replaced(kFullRecordGolden, R"("pinned":true,)", ""), "missing field `pinned`"},
        {"no created_at", replaced(kFullRecordGolden, R"("created_at":1700000000,)", ""), "missing field `created_at`"},
        {"no products", replaced(kRequiredOnly, R"("products":{},)", ""), "missing field `products`"},
        {"repeated key", replaced(kFullRecordGolden, R"("id":"42",)", R"("id":"42","id":"43",)"),
         "duplicate field `id`"},
        {"negative unsigned", replaced(kFullRecordGolden, R"("speaker_count":2)", R"("speaker_count":-1)"), "line 1"},
        {"fraction for unsigned", replaced(kFullRecordGolden, R"("words_peer":120)", R"("words_peer":120.0)"),
         "line 1"},
        {"exponent for unsigned", replaced(kFullRecordGolden, R"("words_peer":120)", R"("words_peer":1e2)"), "line 1"},
        {"too large for u32", replaced(kFullRecordGolden, R"("duration_min":45)", R"("duration_min":4294967296)"),
         "line 1"},
        {"number for text", replaced(kFullRecordGolden, R"("title":"Q3 \"plan\"")", R"("title":5)"), "line 1"},
        {"string for flag", replaced(kFullRecordGolden, R"("pinned":true)", R"("pinned":"true")"), "line 1"},
        {"null for text", replaced(kFullRecordGolden, R"("end":"10:15")", R"("end":null)"), "line 1"},
        {"unknown mode", replaced(kFullRecordGolden, R"("mode":"FaceToFace")", R"("mode":"Live")"), "Live"},
        {"lower-case priority", replaced(kFullRecordGolden, R"("priority":"Source")", R"("priority":"source")"),
         "source"},
        {"unknown authority", replaced(kFullRecordGolden, R"("legacy_compatible")", R"("spans")"), "spans"},
        {"beat without text", replaced(kFullRecordGolden, R"(,"text":"gist")", ""), "missing field `text`"},
        {"chapter second as text", replaced(kFullRecordGolden, R"("from_sec":0}])", R"("from_sec":"0"}])"), "line 1"},
        {"trailing text", kFullRecordGolden + "x", "line 1"},
    };
    for (const auto& r : rejected) {
        auto read = json::read<PersistedSession>(r.text);
        // Stops the test at a text that was wrongly accepted, because the next line needs an error
        // to look into.
        ASSERT_FALSE(read.has_value()) << r.what;
        EXPECT_NE(read.error().find(r.error_part), std::string::npos) << r.what << ": " << read.error();
    }
}

TEST(StoreRecord, EffectiveRecordLanguages) {
    struct Case {
        std::vector<std::string> record_langs;
        bool translate;
        std::string peer;
        std::string self;
        std::vector<std::string> want;
    };
    // A stored list wins whatever the translate flag says, cut to its first two entries: a, b, c
    // gives a, b. Without a list, translating falls back to the peer code and then the self code,
    // dropping empty ones and naming equal ones once. With neither there are no languages.
    const Case cases[] = {
        {{"a", "b", "c"}, false, "", "", {"a", "b"}},
        {{"a"}, true, "x", "y", {"a"}},
        {{}, true, "ja-JP", "en-US", {"ja-JP", "en-US"}},
        {{}, true, "en-US", "en-US", {"en-US"}},
        {{}, true, "", "en-US", {"en-US"}},
        {{}, true, "ja-JP", "", {"ja-JP"}},
        {{}, true, "", "", {}},
        {{}, false, "ja-JP", "en-US", {}},
    };
    for (const auto& c : cases) {
        PersistedSession r;
        r.record_langs = c.record_langs;
        r.record_translate = c.translate;
        r.lang_peer_code = c.peer;
        r.lang_self_code = c.self;
        EXPECT_EQ(r.effective_record_langs(), c.want) << c.peer << "/" << c.self;
    }
}

TEST(StoreRecord, ViewModelConversions) {
    i18n::set_locale("en-US");
    PersistedSession record = test::full_record();
    record.products.chapters = std::vector<ProductChapter>{{"One", 0}, {"Two", 60}, {"Three", 120}};
    record.products.actions = std::vector<ProductAction>{{"Send deck", "Ann", "Fri", true}};
    // The stored quote and the view's quote order their fields differently: the second, 7, comes
    // right after the speaker here and behind both texts in the view, which matters for these
    // positional initialisers.
    record.products.quotes = std::vector<ProductQuote>{{"Bob", 7, "src", "tgt", true}};
    record.products.entities = ProductEntities{{"Ann"}, {"ACME"}, {"Oslo"}, {"42"}};
    record.products.next_steps = std::vector<std::string>{"Call back"};

    // Converts a copy, because the record's products and title are used again further down.
    Session session = PersistedSession(record).into_session();
    EXPECT_TRUE(session.finished);
    EXPECT_TRUE(session.legacy_speaker_authority);
    // The record counts two speakers, but a count alone creates no roster entries in the view.
    EXPECT_TRUE(session.speakers.empty());
    EXPECT_EQ(session.end, std::optional<std::string>("10:15"));
    EXPECT_FALSE(session.suggested_title.has_value());
    ASSERT_EQ(session.summary.chapters.size(), 3u);
    // The view's chapter id comes from the position, counted from one: index 2 becomes `c3`.
    EXPECT_EQ(session.summary.chapters[2], (Chapter{"c3", "Three", 120, false}));
    EXPECT_EQ(session.summary.todos, (std::vector<Todo>{{"Send deck", "Ann", "Fri", true}}));
    EXPECT_EQ(session.summary.quotes, (std::vector<KeyQuote>{{"Bob", "src", "tgt", 7, true}}));
    EXPECT_EQ(session.summary.orgs, std::vector<std::string>{"ACME"});
    EXPECT_EQ(session.summary.next_steps, std::vector<std::string>{"Call back"});

    session.end.reset();
    session.speakers.resize(3);
    // The way back turns the missing end into an empty text and takes the speaker count from the
    // roster, now 3, not from the record's old 2. The creation time is the one passed in.
    PersistedSession again = PersistedSession::from_session(session, record.products, 77);
    EXPECT_EQ(again.end, "");
    EXPECT_EQ(again.speaker_count, 3u);
    EXPECT_EQ(again.created_at, 77);
    // The trip through the view is not lossless. The record had mode FaceToFace and
    // legacy-compatible authority, and even though the session carries the legacy flag, both come
    // back with the values of a new record.
    EXPECT_EQ(again.mode, SessionMode::Translate);
    EXPECT_EQ(again.speaker_authority, SessionSpeakerAuthorityKind::SpeakerSpans);
    EXPECT_EQ(again.title, record.title);
}

TEST(StoreRecord, SpeakerTagAndCitationRecords) {
    PersistedSpeaker speaker{"mic-1", "A",        "Ann",        false,        "me",         3,
                             0.75f,   0xFF0000FF, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The colour is written as an unsigned decimal: 0xFF0000FF is 4278190335, beyond a signed
    // 32-bit number. Empty optionals are written as null and not left out.
    EXPECT_EQ(json::write_compact(speaker),
              R"({"sid":"mic-1","key":"A","name":"Ann","display_name_user_set":false,"role":"me","turns":3,)"
              R"("talk_pct":0.75,"color":4278190335,"person_id":null,"provenance_kind":null,)"
              R"("provenance_evidence":null,"origin_sid":null})");
    // The seven required speaker keys. The name flag and the person link may be absent, whereas
    // dropping the colour from this same text gets it refused.
    const std::string seven = R"({"sid":"s","key":"B","name":"","role":"peer","turns":1,"talk_pct":0.25,"color":2})";
    auto demo = json::read<PersistedSpeaker>(seven);
    ASSERT_TRUE(demo.has_value()) << demo.error();
    EXPECT_FALSE(demo->display_name_user_set);
    EXPECT_FALSE(demo->person_id.has_value());
    auto no_color = json::read<PersistedSpeaker>(replaced(seven, R"(,"color":2)", ""));
    ASSERT_FALSE(no_color.has_value());
    EXPECT_NE(no_color.error().find("missing field `color`"), std::string::npos);

    EXPECT_EQ(json::write_compact(PersistedTag{"Sales", "manual", 1.0f}),
              R"({"name":"Sales","source":"manual","confidence":1.0})");
    auto no_confidence = json::read<std::vector<PersistedTag>>(R"([{"name":"x","source":"manual"}])");
    ASSERT_FALSE(no_confidence.has_value());
    EXPECT_NE(no_confidence.error().find("missing field `confidence`"), std::string::npos);

    // The snippet holds a quote, a backslash and a line break, so the round trip covers the
    // escapes as well as the field order.
    PersistedCitation cite{3, "A", 9, "say \"hi\"\\\n", "src", "42", "T"};
    std::string text = json::write_compact(std::vector<PersistedCitation>{cite});
    EXPECT_EQ(text, R"([{"turn_seq":3,"speaker":"A","sec":9,"snippet":"say \"hi\"\\\n","snippet_source":"src",)"
                    R"("session_id":"42","session_title":"T"}])");
    EXPECT_EQ(json::read<std::vector<PersistedCitation>>(text), std::vector<PersistedCitation>{cite});
}

TEST(StoreRecord, SpeakerIdentityRewrite) {
    struct Case {
        const char* in;
        std::int64_t person;
        std::int64_t print;
        std::optional<std::string> want;
    };
    // An existing id or name is overwritten where it stands and a missing one is appended, id
    // before name; other keys keep their place. The id joins person and print with dashes, so -4
    // and -5 give `vp--4--5`. Text that is no JSON object yields nothing, which lets the caller
    // keep it as it is.
    const Case cases[] = {
        {R"({"emb":[0.5],"x":1})", 3, 9, R"({"emb":[0.5],"x":1,"id":"vp-3-9","name":"Zoë"})"},
        {R"({"name":"old","emb":[],"id":"s1"})", 3, 9, R"({"name":"Zoë","emb":[],"id":"vp-3-9"})"},
        {R"({"id":"s1"})", -4, -5, R"({"id":"vp--4--5","name":"Zoë"})"},
        {"[1,2]", 1, 1, std::nullopt},
        {"7", 1, 1, std::nullopt},
        {"{broken", 1, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::rewrite_speaker_identity(c.in, c.person, c.print, "Zoë"), c.want) << c.in;
    }
}

}  // namespace
}  // namespace halvet
