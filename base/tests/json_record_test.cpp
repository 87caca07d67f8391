// Records shaped like the stored formats that build on this layer: a cannot-link snapshot (compact, tagged
// variant, null pair), a speaker timeline (array form), preferences (pretty, defaults) and secrets (omitted keys).
#include "base/json/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvet::json_record_test {

namespace json = halvet::json;

// ---- Cannot-link shaped records

struct AudioRange {
    // Nothing here or in the description below enforces start_ms <= end_ms. The full unsigned
    // 64-bit range matters, since the golden sample stores 18446744073709551615 as an end.
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    friend bool operator==(const AudioRange&, const AudioRange&) = default;
};

// accept_array adds a second readable form: [1,2] reads as start_ms 1 and end_ms 2, taken in the
// order the fields are listed. Swapping the two fields would therefore silently swap the meaning
// of stored arrays. Writing still produces the object form.
constexpr auto json_description(json::For<AudioRange>) {
    return json::record<AudioRange>("AudioRange", json::field("start_ms", &AudioRange::start_ms),
                                    json::field("end_ms", &AudioRange::end_ms))
        .accept_array();
}

enum class EvidenceQuality { clean, mixed, uncertain };

// The texts are the stored spelling and are matched exactly, so renaming an enumerator is harmless
// but changing a text breaks existing data.
constexpr auto json_description(json::For<EvidenceQuality>) {
    return json::enumeration<EvidenceQuality>("EvidenceQuality", {{EvidenceQuality::clean, "clean"},
                                                                  {EvidenceQuality::mixed, "mixed"},
                                                                  {EvidenceQuality::uncertain, "uncertain"}});
}

struct SpeakerPair {
    std::string first;
    std::string second;
    friend bool operator==(const SpeakerPair&, const SpeakerPair&) = default;
};

// Neither field is marked optional, so a pair that is present must carry both names. The pair as a
// whole may be absent, which Decision handles.
constexpr auto json_description(json::For<SpeakerPair>) {
    return json::record<SpeakerPair>("SpeakerPair", json::field("first", &SpeakerPair::first),
                                     json::field("second", &SpeakerPair::second));
}

// A variant tagged by "kind", which may stand anywhere in its object.
struct Independent {
    // With no members, two values are equal whenever they exist. The operator is still required,
    // because comparing the variant needs equality on every alternative.
    friend bool operator==(const Independent&, const Independent&) = default;
};
struct Echo {
    float correlation = 0;
    std::uint64_t lag_ms = 0;
    friend bool operator==(const Echo&, const Echo&) = default;
};
struct DuplicateCapture {
    float correlation = 0;
    friend bool operator==(const DuplicateCapture&, const DuplicateCapture&) = default;
};
using Integrity = std::variant<Independent, Echo, DuplicateCapture>;

// The enumerators stand in the same order as the alternatives of Integrity. No explicit mapping
// between the two is passed to json::tagged below, so keep both orders in step when adding a kind.
enum class IntegrityKind { independent, echo, duplicate_capture };

constexpr auto json_description(json::For<IntegrityKind>) {
    return json::enumeration<IntegrityKind>("IntegrityKind", {{IntegrityKind::independent, "independent"},
                                                              {IntegrityKind::echo, "echo"},
                                                              {IntegrityKind::duplicate_capture, "duplicate_capture"}});
}
constexpr auto json_description(json::For<Independent>) {
    // A record without fields adds nothing to its object, so this alternative is written as just
    // {"kind":"independent"}. When read, extra keys such as correlation are ignored.
    return json::record<Independent>("Independent");
}
constexpr auto json_description(json::For<Echo>) {
    return json::record<Echo>("Echo", json::field("correlation", &Echo::correlation),
                              json::field("lag_ms", &Echo::lag_ms));
}
constexpr auto json_description(json::For<DuplicateCapture>) {
    return json::record<DuplicateCapture>("DuplicateCapture",
                                          json::field("correlation", &DuplicateCapture::correlation));
}

constexpr auto json_description(json::For<Integrity>) {
    // The tag is written first, before the fields of the chosen alternative, and is read from any
    // position. The first name is the one shown in type errors, as in "expected internally tagged
    // enum CoactivityIntegrity".
    return json::tagged<Integrity, IntegrityKind>("CoactivityIntegrity", "kind");
}

struct Candidate {
    AudioRange source_range;
    std::string source;
    std::vector<std::string> speaker_ids;
    float confidence = 0;
    EvidenceQuality evidence_quality = EvidenceQuality::clean;
    // A default-constructed variant holds its first alternative, so a fresh Candidate starts as
    // Independent.
    Integrity integrity;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

constexpr auto json_description(json::For<Candidate>) {
    // The order of the fields here is the order of the keys in the written text, independent of
    // the order in the struct. The golden text depends on it.
    return json::record<Candidate>(
        "CannotLinkCandidate", json::field("source_range", &Candidate::source_range),
        json::field("source", &Candidate::source), json::field("speaker_ids", &Candidate::speaker_ids),
        json::field("confidence", &Candidate::confidence),
        json::field("evidence_quality", &Candidate::evidence_quality), json::field("integrity", &Candidate::integrity));
}

struct Decision {
    Candidate candidate;
    // Holds no value both for a null pair and for a missing key, so after reading the two can't be
    // told apart.
    std::optional<SpeakerPair> pair;
    float minimum_confidence = 0;
    friend bool operator==(const Decision&, const Decision&) = default;
};

// json::optional on pair concerns reading: the key may be missing. Without an omit flag an empty
// pair is still written, as "pair":null.
constexpr auto json_description(json::For<Decision>) {
    return json::record<Decision>("CannotLinkDecision", json::field("candidate", &Decision::candidate),
                                  json::field("pair", &Decision::pair, json::optional),
                                  json::field("minimum_confidence", &Decision::minimum_confidence));
}

struct Snapshot {
    std::uint32_t version = 0;
    std::vector<Decision> decisions;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The optional flag lets the key be missing, which leaves the list empty. It does not make null
// acceptable, because a vector has no null state; "decisions":null is refused as "expected a
// sequence".
constexpr auto json_description(json::For<Snapshot>) {
    return json::record<Snapshot>("CannotLinkSnapshot", json::field("version", &Snapshot::version),
                                  json::field("decisions", &Snapshot::decisions, json::optional));
}

// The three candidates cover one variant alternative each and carry values that are easy to lose:
// the largest 64-bit integer, a newline and quotes, non-ASCII text, an empty list and negative
// zero. The floats 0.000001 and 1e-7 lie on either side of the switch to exponent notation.
// Changing a value here means changing the golden text below.
Snapshot sample_snapshot() {
    Candidate echo{AudioRange{1000, 2500}, "diarizer",    {"speaker-1", "speaker-2"}, 0.85f,
                   EvidenceQuality::mixed, Echo{0.5f, 40}};
    Candidate clean{AudioRange{0, 18446744073709551615ULL},
                    "line\n\"quoted\"",
                    {"mic-speaker-中"},
                    1.0f,
                    EvidenceQuality::clean,
                    Independent{}};
    Candidate dup{AudioRange{5, 6}, "dup", {}, 1e-7f, EvidenceQuality::uncertain, DuplicateCapture{-0.0f}};
    return Snapshot{1,
                    {Decision{echo, SpeakerPair{"speaker-1", "speaker-2"}, 0.45f}, Decision{clean, std::nullopt, 0.1f},
                     Decision{dup, std::nullopt, 0.000001f}}};
}

// Adjacent raw literals join into one line without whitespace. Inside them a backslash stands for
// itself, so \n here is the two-character JSON escape and not a line break.
constexpr const char* kSnapshotGolden =
    R"({"version":1,"decisions":[)"
    R"({"candidate":{"source_range":{"start_ms":1000,"end_ms":2500},"source":"diarizer",)"
    R"("speaker_ids":["speaker-1","speaker-2"],"confidence":0.85,"evidence_quality":"mixed",)"
    R"("integrity":{"kind":"echo","correlation":0.5,"lag_ms":40}},)"
    R"("pair":{"first":"speaker-1","second":"speaker-2"},"minimum_confidence":0.45},)"
    R"({"candidate":{"source_range":{"start_ms":0,"end_ms":18446744073709551615},"source":"line\n\"quoted\"",)"
    R"("speaker_ids":["mic-speaker-中"],"confidence":1.0,"evidence_quality":"clean",)"
    R"("integrity":{"kind":"independent"}},"pair":null,"minimum_confidence":0.1},)"
    R"({"candidate":{"source_range":{"start_ms":5,"end_ms":6},"source":"dup","speaker_ids":[],)"
    R"("confidence":1e-7,"evidence_quality":"uncertain","integrity":{"kind":"duplicate_capture","correlation":-0.0}},)"
    R"("pair":null,"minimum_confidence":0.000001}]})";

// Fixes the exact bytes first, then reads them back, so the writer and the reader can't drift
// together unnoticed.
TEST(JsonRecord, CompactGoldenAndRoundTrip) {
    Snapshot snapshot = sample_snapshot();
    std::string text = json::write_compact(snapshot);
    EXPECT_EQ(text, kSnapshotGolden);
    auto back = json::read<Snapshot>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, snapshot);
    // Equality treats -0.0 and 0.0 as the same, so the struct comparison alone would miss a lost
    // sign. Writing again exposes it, along with any other difference in the text.
    EXPECT_EQ(json::write_compact(*back), text);
}

TEST(JsonRecord, AbsentListsReadEmptyAndAreWrittenBack) {
    auto snapshot = json::read<Snapshot>(R"({"version":1})");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(json::write_compact(*snapshot), R"({"version":1,"decisions":[]})");
    // A missing field is reported at the closing brace of its object, which is column 2 for "{}".
    // A wrong value is reported at its last character: null in the text below occupies columns 26
    // to 29, hence 29.
    EXPECT_EQ(json::read<Snapshot>("{}").error(), "missing field `version` at line 1 column 2");
    EXPECT_EQ(json::read<Snapshot>(R"({"version":1,"decisions":null})").error(),
              "invalid type: null, expected a sequence at line 1 column 29");
}

TEST(JsonRecord, TaggedVariantReadsTheTagAnywhere) {
    struct Case {
        std::string text;
        // No value means the text must be refused with the given error. Columns in the error count
        // from the start of this fragment, not from the text it is later placed in.
        std::optional<Integrity> expected;
        std::string error;
    };
    // The first case has the tag last, so the reader must find the kind before it can interpret
    // the earlier keys. The second shows that a key of another alternative is ignored. The others
    // cover a missing field, a missing tag, a tag in the wrong case and a value that is no object.
    const Case cases[] = {
        {R"({"lag_ms":40,"correlation":0.5,"kind":"echo"})", Integrity{Echo{0.5f, 40}}, ""},
        {R"({"kind":"independent","correlation":0.9})", Integrity{Independent{}}, ""},
        {R"({"kind":"echo","correlation":0.5})", std::nullopt, "missing field `lag_ms` at line 1 column 33"},
        {R"({"correlation":0.5})", std::nullopt, "missing field `kind` at line 1 column 19"},
        {R"({"kind":"Echo"})", std::nullopt,
         "unknown variant `Echo`, expected one of `independent`, `echo`, `duplicate_capture` at line 1 column 14"},
        {R"("echo")", std::nullopt,
         "invalid type: string \"echo\", expected internally tagged enum CoactivityIntegrity at line 1 column 6"},
    };
    for (const Case& c : cases) {
        // The doubled braces are fmt's escape for literal ones; the single pair receives the
        // fragment. The surrounding text also uses the array form of source_range and an integer
        // for the float confidence, both of which must be accepted.
        std::string text = fmt::format(
            R"({{"source_range":[1,2],"source":"s","speaker_ids":[],"confidence":1,"evidence_quality":"mixed",)"
            R"("integrity":{}}})",
            c.text);
        auto candidate = json::read<Candidate>(text);
        if (c.expected) {
            // ASSERT leaves the test on failure, which keeps the dereferences below from touching
            // a result that holds an error.
            ASSERT_TRUE(candidate) << c.text << ": " << candidate.error();
            EXPECT_EQ(candidate->integrity, *c.expected);
            // The extra parentheses are needed because the preprocessor does not treat braces as
            // grouping: without them the comma in {1, 2} would split the macro argument.
            EXPECT_EQ(candidate->source_range, (AudioRange{1, 2}));
        } else {
            ASSERT_FALSE(candidate) << c.text;
            // Positions are in the enclosing text: shift the expected column by the prefix length.
            std::size_t prefix = text.find(c.text);
            // The error is cut just behind " column " and the digits after the last space are
            // parsed separately. The text before the fragment is 106 characters long, so "missing
            // field `lag_ms`" at column 33 is expected at column 139.
            std::string message = c.error.substr(0, c.error.rfind(" column ") + 8);
            std::size_t column = std::stoul(c.error.substr(c.error.rfind(' ') + 1));
            EXPECT_EQ(candidate.error(), message + std::to_string(column + prefix)) << c.text;
        }
    }
}

TEST(JsonRecord, NullPairAndMissingPairReadTheSame) {
    // Left open on purpose of syntax: the text ends with a comma after the candidate, so each use
    // below must append the remaining keys and the closing brace.
    std::string base = R"({"candidate":{"source_range":{"start_ms":0,"end_ms":1},"source":"s","speaker_ids":["a"],)"
                       R"("confidence":0.5,"evidence_quality":"clean","integrity":{"kind":"independent"}},)";
    auto with_null = json::read<Decision>(base + R"("pair":null,"minimum_confidence":0.5})");
    auto without = json::read<Decision>(base + R"("minimum_confidence":0.5})");
    ASSERT_TRUE(with_null) << with_null.error();
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(*with_null, *without);
    // The record read without the key is written with "pair":null, so the first rewrite of such a
    // text makes it longer.
    EXPECT_EQ(json::write_compact(*without), base + R"("pair":null,"minimum_confidence":0.5})");
}

// ---- Timeline shaped records: also readable from arrays of their values

struct Span {
    AudioRange range;
    std::vector<std::string> speaker_ids;
    std::optional<std::string> dominant_speaker_id;
    float confidence = 0;
    EvidenceQuality evidence_quality = EvidenceQuality::clean;
    friend bool operator==(const Span&, const Span&) = default;
};

// The array form needs all five values, although dominant_speaker_id is optional as an object key.
// An empty speaker has to be given as null to hold its place, because position alone identifies a
// field.
constexpr auto json_description(json::For<Span>) {
    return json::record<Span>(
               "SpeakerSpanSpec", json::field("range", &Span::range), json::field("speaker_ids", &Span::speaker_ids),
               json::field("dominant_speaker_id", &Span::dominant_speaker_id, json::optional),
               json::field("confidence", &Span::confidence), json::field("evidence_quality", &Span::evidence_quality))
        .accept_array();
}

struct Timeline {
    std::vector<Span> spans;
    std::vector<AudioRange> associations;
    friend bool operator==(const Timeline&, const Timeline&) = default;
};

// The argument of accept_array is the smallest accepted length. With 1, an array holding just the
// spans is valid and associations is treated like a missing key; zero elements or more than two
// are refused.
constexpr auto json_description(json::For<Timeline>) {
    return json::record<Timeline>("SpeakerTimelineSnapshot", json::field("spans", &Timeline::spans),
                                  json::field("associations", &Timeline::associations, json::optional))
        .accept_array(1);
}

TEST(JsonRecord, ArrayFormReadsLikeTheObjectForm) {
    const char* object_form =
        R"({"spans":[{"range":{"start_ms":0,"end_ms":900},"speaker_ids":["speaker-1"],"dominant_speaker_id":null,)"
        R"("confidence":0.75,"evidence_quality":"clean"}],"associations":[{"start_ms":5,"end_ms":9}]})";
    // From the outside in: the timeline array holds a list of spans and a list of associations.
    // The single span is [[0,900],["speaker-1"],null,0.75,"clean"], whose first value is itself a
    // range in array form, and the single association is [5,9].
    const char* array_form = R"([[[[0,900],["speaker-1"],null,0.75,"clean"]],[[5,9]]])";
    auto from_object = json::read<Timeline>(object_form);
    auto from_array = json::read<Timeline>(array_form);
    ASSERT_TRUE(from_object) << from_object.error();
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_object, *from_array);
    // Reading the array form does not make it stick: the same value is written as objects with
    // named keys.
    EXPECT_EQ(json::write_compact(*from_array), object_form);

    // One element is the minimum length, so the missing associations become an empty list, which
    // is then written out.
    auto short_snapshot = json::read<Timeline>(R"([[]])");
    ASSERT_TRUE(short_snapshot) << short_snapshot.error();
    EXPECT_EQ(json::write_compact(*short_snapshot), R"({"spans":[],"associations":[]})");

    // The message names the full length of 2 even though 1 would be accepted.
    EXPECT_EQ(json::read<Timeline>("[]").error(),
              "invalid length 0, expected struct SpeakerTimelineSnapshot with 2 elements at line 1 column 2");
    // The four values would put 0.5 in the place of the speaker id, yet the error is about the
    // length. The count is thus checked before a mismatched element is reported, at the closing
    // bracket of the span in column 24.
    EXPECT_EQ(json::read<Timeline>(R"([[[[0,9],[],0.5,"clean"]]])").error(),
              "invalid length 4, expected struct SpeakerSpanSpec with 5 elements at line 1 column 24");
    EXPECT_EQ(json::read<Timeline>(R"([[],[],[]])").error(),
              "invalid length 3, expected struct SpeakerTimelineSnapshot with 2 elements at line 1 column 10");
}

// ---- Preferences shaped record: pretty file, every key optional with its default

enum class AccessMode { direct, sorvi_cloud };

// The stored text "sorvi-cloud" has a hyphen and can't equal its enumerator's name, so the table
// is the only link between them. With two texts an error reads "expected `a` or `b`"; with three,
// as for IntegrityKind, it reads "expected one of".
constexpr auto json_description(json::For<AccessMode>) {
    return json::enumeration<AccessMode>("ModelAccessMode",
                                         {{AccessMode::direct, "direct"}, {AccessMode::sorvi_cloud, "sorvi-cloud"}});
}

struct Prompt {
    std::string name;
    std::string instruction;
    friend bool operator==(const Prompt&, const Prompt&) = default;
};

constexpr auto json_description(json::For<Prompt>) {
    return json::record<Prompt>("TldrPrompt", json::field("name", &Prompt::name),
                                json::field("instruction", &Prompt::instruction, json::optional));
}

// The member initializers are the defaults of the stored format: a key missing from the text
// leaves the value set here. Changing one changes what existing files without that key mean.
struct Prefs {
    AccessMode model_access_mode = AccessMode::sorvi_cloud;
    std::vector<std::string> record_langs;
    float tts_amp = 1.0f;
    std::uint32_t silence_ms = 1500;
    std::optional<std::string> input_device;
    // Written in decimal as 4282727167, which exceeds the signed 32-bit maximum, so the unsigned
    // type is needed.
    std::uint32_t live = 0xff453aff;
    std::int64_t demo_session_id = 0;
    float chat_panel_width = 372.0f;
    std::optional<std::array<float, 4>> main_window_bounds;
    std::vector<Prompt> tldr_prompts;
    friend bool operator==(const Prefs&, const Prefs&) = default;
};

// With every field optional, "{}" is a valid text. There is no accept_array, so even an empty
// array is refused.
constexpr auto json_description(json::For<Prefs>) {
    return json::record<Prefs>("AppPreferences",
                               json::field("model_access_mode", &Prefs::model_access_mode, json::optional),
                               json::field("record_langs", &Prefs::record_langs, json::optional),
                               json::field("tts_amp", &Prefs::tts_amp, json::optional),
                               json::field("silence_ms", &Prefs::silence_ms, json::optional),
                               json::field("input_device", &Prefs::input_device, json::optional),
                               json::field("live", &Prefs::live, json::optional),
                               json::field("demo_session_id", &Prefs::demo_session_id, json::optional),
                               json::field("chat_panel_width", &Prefs::chat_panel_width, json::optional),
                               json::field("main_window_bounds", &Prefs::main_window_bounds, json::optional),
                               json::field("tldr_prompts", &Prefs::tldr_prompts, json::optional));
}

TEST(JsonRecord, PrettyGoldenOfDefaultsAndOfAFilledRecord) {
    // Defaults are written in full rather than left out. Empty containers stay on one line as [],
    // floats keep a fraction as in 372.0, and the text ends at the brace without a newline.
    EXPECT_EQ(json::write_pretty(Prefs{}), R"({
  "model_access_mode": "sorvi-cloud",
  "record_langs": [],
  "tts_amp": 1.0,
  "silence_ms": 1500,
  "input_device": null,
  "live": 4282727167,
  "demo_session_id": 0,
  "chat_panel_width": 372.0,
  "main_window_bounds": null,
  "tldr_prompts": []
})");

    Prefs filled;
    filled.model_access_mode = AccessMode::direct;
    filled.record_langs = {"zh-CN", "ja-JP"};
    filled.input_device = "USB \"Mic\" ♪";
    filled.demo_session_id = -42;
    // 0.1f must appear as 0.1. Widening it to double before formatting would give
    // 0.10000000149011612 instead.
    filled.main_window_bounds = std::array<float, 4>{10.5f, 20.0f, 1280.0f, 0.1f};
    filled.tldr_prompts = {Prompt{"Short", "Line one\nline two"}, Prompt{"空", ""}};
    const std::string expected = R"({
  "model_access_mode": "direct",
  "record_langs": [
    "zh-CN",
    "ja-JP"
  ],
  "tts_amp": 1.0,
  "silence_ms": 1500,
  "input_device": "USB \"Mic\" ♪",
  "live": 4282727167,
  "demo_session_id": -42,
  "chat_panel_width": 372.0,
  "main_window_bounds": [
    10.5,
    20.0,
    1280.0,
    0.1
  ],
  "tldr_prompts": [
    {
      "name": "Short",
      "instruction": "Line one\nline two"
    },
    {
      "name": "空",
      "instruction": ""
    }
  ]
})";
    std::string text = json::write_pretty(filled);
    EXPECT_EQ(text, expected);
    auto back = json::read<Prefs>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, filled);
    // Writing the value just read must give the same bytes, so loading and saving an unchanged
    // file leaves its content alone.
    EXPECT_EQ(json::write_pretty(*back), text);
}

TEST(JsonRecord, PreferencesReadingRules) {
    auto empty = json::read<Prefs>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Prefs{});

    // The unknown key x is skipped, and the missing instruction becomes an empty string.
    // Tolerating unknown keys lets a text with additional keys still be read.
    auto prompt_without_instruction = json::read<Prefs>(R"({"tldr_prompts":[{"name":"a","x":1}]})");
    ASSERT_TRUE(prompt_without_instruction) << prompt_without_instruction.error();
    EXPECT_EQ(prompt_without_instruction->tldr_prompts, (std::vector<Prompt>{Prompt{"a", ""}}));

    // Optional keys are not lenient about their values. A null for a plain float, a wrong case, a
    // negative number for an unsigned field, three bounds instead of four and a fraction for an
    // integer each refuse the whole text instead of falling back to the default.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"tts_amp":null})", "invalid type: null, expected f32 at line 1 column 15"},
        {R"({"model_access_mode":"Direct"})",
         "unknown variant `Direct`, expected `direct` or `sorvi-cloud` at line 1 column 29"},
        {R"({"silence_ms":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
        {R"({"main_window_bounds":[1,2,3]})", "invalid length 3, expected an array of length 4 at line 1 column 29"},
        {R"({"tldr_prompts":[{"instruction":"x"}]})", "missing field `name` at line 1 column 36"},
        {R"({"demo_session_id":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 22"},
        {R"([])", "invalid type: sequence, expected struct AppPreferences at line 1 column 2"},
    };
    for (const auto& [text, error] : refused) {
        auto result = json::read<Prefs>(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), error) << text;
    }
}

// ---- Secrets shaped record: absent values are left out, pretty layout

struct Secrets {
    std::optional<std::string> openai_api_key;
    std::optional<std::string> doubao_api_key;
    std::optional<std::string> doubao_region;
    friend bool operator==(const Secrets&, const Secrets&) = default;
};

// The two flags act on different sides: optional allows the key to be missing when read, and
// omit_when_absent drops it when written. With optional alone an empty value would be written as
// null, as in Prefs.
constexpr auto json_description(json::For<Secrets>) {
    constexpr auto kFlags = json::optional | json::omit_when_absent;
    return json::record<Secrets>("SecretsFile", json::field("openai_api_key", &Secrets::openai_api_key, kFlags),
                                 json::field("doubao_api_key", &Secrets::doubao_api_key, kFlags),
                                 json::field("doubao_region", &Secrets::doubao_region, kFlags));
}

TEST(JsonRecord, OmittedAbsentValues) {
    // With every value absent nothing remains to lay out, and the pretty form shrinks to "{}" on
    // one line.
    EXPECT_EQ(json::write_pretty(Secrets{}), "{}");
    Secrets some{"sk-ünï", std::nullopt, "overseas"};
    std::string text = json::write_pretty(some);
    EXPECT_EQ(text, "{\n  \"openai_api_key\": \"sk-ünï\",\n  \"doubao_region\": \"overseas\"\n}");
    EXPECT_EQ(*json::read<Secrets>(text), some);
    // An explicit null also reads as absent, and the unknown key is skipped together with its
    // array. Writing this record again would therefore drop both keys.
    EXPECT_EQ(*json::read<Secrets>(R"({"doubao_api_key":null,"other":[]})"), Secrets{});
    EXPECT_EQ(json::read<Secrets>(R"({"doubao_api_key":5})").error(),
              "invalid type: integer `5`, expected a string at line 1 column 19");
}

// ---- Reading defaults that differ from the record's own

enum class Authority { speaker_spans, legacy_compatible };

constexpr auto json_description(json::For<Authority>) {
    return json::enumeration<Authority>(
        "SessionSpeakerAuthorityKind",
        {{Authority::speaker_spans, "speaker_spans"}, {Authority::legacy_compatible, "legacy_compatible"}});
}

struct Stored {
    std::string id;
    // This initializer applies to records created in code. Reading starts from
    // stored_reading_default instead, so a text without the key yields legacy_compatible.
    Authority speaker_authority = Authority::speaker_spans;
    std::optional<std::string> record_provider;
    std::map<std::string, std::uint32_t> counts;
};

// Changes just the authority, so the other members keep their ordinary initial values when their
// keys are missing.
Stored stored_reading_default() {
    Stored s;
    s.speaker_authority = Authority::legacy_compatible;
    return s;
}

// reading_default takes a function that supplies the starting value for reading. It has no effect
// on writing: Stored{"8"} is written with its own speaker_spans.
constexpr auto json_description(json::For<Stored>) {
    return json::record<Stored>("PersistedSession", json::field("id", &Stored::id),
                                json::field("speaker_authority", &Stored::speaker_authority, json::optional),
                                json::field("record_provider", &Stored::record_provider, json::optional),
                                json::field("counts", &Stored::counts, json::optional))
        .reading_default(&stored_reading_default);
}

TEST(JsonRecord, MissingKeysTakeTheReadingDefault) {
    auto old = json::read<Stored>(R"({"id":"7"})");
    ASSERT_TRUE(old) << old.error();
    // The key is missing, so the value comes from the reading default and not from the member
    // initializer, which would give speaker_spans.
    EXPECT_EQ(old->speaker_authority, Authority::legacy_compatible);
    EXPECT_EQ(json::write_compact(Stored{"8"}),
              R"({"id":"8","speaker_authority":"speaker_spans","record_provider":null,"counts":{}})");

    std::vector<Stored> list;
    // The parsed document is a temporary that ends with this expression. The list can be used
    // afterwards because its records own their strings and maps.
    ASSERT_TRUE(
        json::Document::parse(R"([{"id":"1"},{"id":"2","speaker_authority":"speaker_spans"}])")->root().read(list));
    ASSERT_EQ(list.size(), 2u);
    // The reading default is applied per element, and an explicit key wins over it, as the second
    // element shows.
    EXPECT_EQ(list[0].speaker_authority, Authority::legacy_compatible);
    EXPECT_EQ(list[1].speaker_authority, Authority::speaker_spans);
}

// A record held by another, as a shipped file holds a stored record.
struct Shell {
    Stored session;
    std::uint32_t version = 0;
};

// Shell sets no reading default of its own. Its session member starts out as speaker_spans, so the
// nested read must take the starting value from Stored's description rather than keep what the
// member already holds.
constexpr auto json_description(json::For<Shell>) {
    return json::record<Shell>("Shell", json::field("session", &Shell::session),
                               json::field("version", &Shell::version, json::optional))
        .accept_array(1);
}

TEST(JsonRecord, ANestedRecordTakesItsOwnReadingDefault) {
    struct Case {
        std::string text;
        Authority expected;
    };
    const std::vector<Case> cases = {
        {R"({"session":{"id":"1"}})", Authority::legacy_compatible},
        {R"({"version":2,"session":{"id":"1","speaker_authority":"speaker_spans"}})", Authority::speaker_spans},
        {R"([{"id":"1"},3])", Authority::legacy_compatible},  // the array form reads its fields the same way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto shell = json::read<Shell>(c.text);
        ASSERT_TRUE(shell) << shell.error();
        EXPECT_EQ(shell->session.speaker_authority, c.expected);
        EXPECT_EQ(shell->session.id, "1");
    }
}

TEST(JsonRecord, MapsAreWrittenInKeyOrder) {
    // The map sorts by bytes, not by alphabet. "Ärger" begins with the UTF-8 byte 0xC3, which is
    // above 'z' at 0x7A, so it comes after "zeta" although it was given last here by chance of no
    // importance.
    Stored s{"9", Authority::speaker_spans, "doubao-ast", {{"zeta", 1}, {"alpha", 2}, {"Ärger", 3}}};
    std::string text = json::write_compact(s);
    EXPECT_EQ(text, R"({"id":"9","speaker_authority":"speaker_spans","record_provider":"doubao-ast",)"
                    R"("counts":{"alpha":2,"zeta":1,"Ärger":3}})");
    auto back = json::read<Stored>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->counts, s.counts);
    EXPECT_EQ(json::read<Stored>(R"({"id":"1","counts":{"a":"x"}})").error(),
              "invalid type: string \"x\", expected u32 at line 1 column 27");
}

// The lookup uses the same table as reading and writing. It is case-sensitive, and an unknown text
// gives an empty optional rather than an error message.
TEST(JsonRecord, EnumTextsBothWays) {
    EXPECT_EQ(json::enum_name(AccessMode::sorvi_cloud), "sorvi-cloud");
    EXPECT_EQ(json::enum_from_name<AccessMode>("direct"), AccessMode::direct);
    EXPECT_EQ(json::enum_from_name<AccessMode>("Direct"), std::nullopt);
}

TEST(JsonRecord, ValueBridge) {
    auto converted = json::to_value(AudioRange{3, 4});
    ASSERT_TRUE(converted);
    json::Value value = *converted;
    EXPECT_EQ(value["end_ms"].get<std::uint64_t>(), 4u);
    auto range = json::from_value<AudioRange>(value);
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, (AudioRange{3, 4}));
    value.erase("end_ms");
    // A value built in code has no source text, but errors still carry a position. It matches the
    // compact form {"start_ms":3}, whose closing brace is column 14.
    EXPECT_EQ(json::from_value<AudioRange>(value).error(), "missing field `end_ms` at line 1 column 14");

    // A value built in code may nest deeper than the reader accepts: an error, not a dereferenced failure.
    json::Value deep = json::Value::array();
    // Starting from one empty array, 200 rounds of wrapping give 201 nested levels.
    for (int level = 0; level < 200; ++level) {
        deep = json::Value::array({deep});
    }
    EXPECT_FALSE(json::to_value(deep));
}

// ---- One enumeration with two spellings: a field can name a codec other than its type's own

enum class Segmentation { translation, source };

constexpr auto json_description(json::For<Segmentation>) {
    return json::enumeration<Segmentation>(
        "SegmentationMode", {{Segmentation::translation, "Translation"}, {Segmentation::source, "Source"}});
}

// A codec needs a static read and a static write. It is chosen per field through field_with, so
// the type's own description stays in force everywhere else.
struct LowerCaseSegmentation {
    static constexpr auto kTable = json::enumeration<Segmentation>(
        "TranscriptSegmentation", {{Segmentation::source, "source"}, {Segmentation::translation, "translation"}});
    // Scans the table for an exact match and assigns out just on success, so a failed read leaves
    // the target as it was. Values that are not strings go to the same failure as unknown texts.
    static bool read(json::ValueRef v, Segmentation& out) {
        if (v.is_string()) {
            for (const auto& [value, name] : kTable.values) {
                if (name == v.string()) {
                    out = value;
                    return true;
                }
            }
        }
        return v.fail_value("`source` or `translation`");
    }
    static void write(json::Writer& w, Segmentation value) {
        // Whatever is not source is written as "translation". A third enumerator would need its
        // own branch here as well as a row in the table.
        w.string(value == Segmentation::source ? "source" : "translation");
    }
};

struct Anchors {
    Segmentation segmentation = Segmentation::translation;
    Segmentation turn_set = Segmentation::translation;
};

// Both fields have the same type but different stored spellings: segmentation uses "Source",
// turn_set uses "source".
constexpr auto json_description(json::For<Anchors>) {
    return json::record<Anchors>("Anchors", json::field("segmentation", &Anchors::segmentation),
                                 json::field_with<LowerCaseSegmentation>("turn_set", &Anchors::turn_set));
}

TEST(JsonRecord, FieldCodecOverride) {
    auto anchors = json::read<Anchors>(R"({"segmentation":"Source","turn_set":"source"})");
    ASSERT_TRUE(anchors) << anchors.error();
    EXPECT_EQ(anchors->segmentation, Segmentation::source);
    EXPECT_EQ(anchors->turn_set, Segmentation::source);
    EXPECT_EQ(json::write_compact(*anchors), R"({"segmentation":"Source","turn_set":"source"})");
    // Each field refuses the spelling of the other. The wording differs too: the type's own
    // description reports an unknown variant, while the codec's fail_value reports an invalid
    // value with the expected text it was given.
    EXPECT_EQ(json::read<Anchors>(R"({"segmentation":"source","turn_set":"source"})").error(),
              "unknown variant `source`, expected `Translation` or `Source` at line 1 column 24");
    EXPECT_EQ(json::read<Anchors>(R"({"segmentation":"Source","turn_set":"Source"})").error(),
              "invalid value: string \"Source\", expected `source` or `translation` at line 1 column 44");
}

}  // namespace halvet::json_record_test
