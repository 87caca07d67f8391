/*
 * Parses tagged text lines into typed records. match_tag splits a line into its tag and payload;
 * the payload is then either key=value tokens, read through for_each_pair and parse_number, or
 * JSON, read by the codec of its record type. Several JSON records get a further check after
 * reading, so text that parses can still be refused. The observation parsers go over the same JSON
 * text twice, once for the record and once for its metadata. Nothing is kept between calls.
 */
#include "diarization/protocol.h"

#include "base/text.h"

#include <array>
#include <limits>

namespace halvet::protocol {

namespace {

// With needs_space set, a tag counts only when a space and then the payload follow; without it,
// the tag may end the line.
struct TagEntry {
    LineTag tag;
    std::string_view text;
    bool needs_space;
};

// Longer tags sharing a prefix ("[speaker_timeline]" and "[speaker]") never collide: the closing bracket is part
// of every tag.
constexpr std::array<TagEntry, 10> kTags = {{
    {LineTag::Speaker, "[speaker]", true},
    {LineTag::Relabel, "[relabel]", true},
    {LineTag::TimelineOrigin, "[timeline_origin]", true},
    {LineTag::SpeakerReset, "[speaker_reset]", false},
    {LineTag::SpeakerTimeline, "[speaker_timeline]", true},
    {LineTag::SpeakerLearning, "[speaker_learning]", true},
    {LineTag::SpeakerCannotLink, "[speaker_cannot_link]", true},
    {LineTag::SpeakerIdentitySuggestions, "[speaker_identity_suggestions]", true},
    {LineTag::SpeakerAliasBackfillProposal, "[speaker_alias_backfill_proposal]", true},
    {LineTag::SpeakerFinalPipelineCheckpoint, "[speaker_final_pipeline_checkpoint]", true},
}};

// Calls fn(token) for each run of non-white-space text; stops early when fn returns false.
template <typename Fn>
bool for_each_token(std::string_view payload, Fn&& fn) {
    // Walks by code point, so white space longer than one byte also separates tokens. Bytes that
    // do not decode count as token text.
    std::size_t start = 0;
    bool in_token = false;
    for (std::size_t at = 0; at < payload.size();) {
        const text::DecodedCodePoint step = text::decode_at(payload, at);
        const bool space = step.valid && text::is_white_space(step.code_point);
        if (space && in_token) {
            if (!fn(payload.substr(start, at - start))) {
                return false;
            }
            in_token = false;
        } else if (!space && !in_token) {
            start = at;
            in_token = true;
        }
        at += step.length;
    }
    // Hands over a last token that no white space closes. An empty or blank payload gives true
    // without a call.
    return !in_token || fn(payload.substr(start));
}

// Calls fn(key, value) for every token; false when a token has no "=".
template <typename Fn>
bool for_each_pair(std::string_view payload, Fn&& fn) {
    // Splits at the first "=", so "to=a=b" gives key "to" and value "a=b". Pairs ahead of a bad
    // token have already reached fn, so callers must check the result before using what they
    // collected.
    return for_each_token(payload, [&](std::string_view token) {
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos) {
            return false;
        }
        fn(token.substr(0, eq), token.substr(eq + 1));
        return true;
    });
}

// The record's own error comes first; the metadata is read only once the record is good.
template <typename T>
Result<Observation<T>> with_envelope(Result<T> record, std::string_view json_text) {
    if (!record) {
        return err(std::move(record.error()));
    }
    auto metadata = json::read<ObservationMetadata>(json_text);
    if (!metadata) {
        return err(std::move(metadata.error()));
    }
    return Observation<T>{std::move(*record), *metadata};
}

}  // namespace

std::string_view tag_text(LineTag tag) {
    for (const TagEntry& entry : kTags) {
        if (entry.tag == tag) {
            return entry.text;
        }
    }
    return {};
}

// Removes exactly one space: "[speaker] ts_ms=1" gives the payload "ts_ms=1", and further spaces
// stay in it.
std::optional<TaggedLine> match_tag(std::string_view line) {
    for (const TagEntry& entry : kTags) {
        if (!line.starts_with(entry.text)) {
            continue;
        }
        std::string_view rest = line.substr(entry.text.size());
        if (!entry.needs_space) {
            return TaggedLine{entry.tag, rest};
        }
        if (rest.starts_with(' ')) {
            return TaggedLine{entry.tag, rest.substr(1)};
        }
        // No other tag can match once this one did, so the search ends here.
        return std::nullopt;
    }
    return std::nullopt;
}

// Accepts one leading plus and then decimal digits only, so "+7" gives 7, while "", "+", "-1" and
// "7 " give nothing.
std::optional<std::uint64_t> parse_number(std::string_view value) {
    if (value.starts_with('+')) {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t out = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product itself could wrap. With out at
        // 1844674407370955161, digit 5 passes and yields the maximum 18446744073709551615; for
        // digit 6 the limit drops to 1844674407370955160 and the number is refused.
        if (out > (kMax - digit) / 10) {
            return std::nullopt;
        }
        out = out * 10 + digit;
    }
    return out;
}

namespace {

struct NumbersAndText {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::string text;
};

// The speaker and relabel lines: two required numbers and one required text under the given keys.
std::optional<NumbersAndText> parse_numbers_and_text(std::string_view payload, std::string_view first_key,
                                                     std::string_view second_key, std::string_view text_key) {
    // Optionals tell a missing key from a zero. Unknown keys are ignored and the last of a
    // repeated key wins, so a malformed repeat of a number also spoils the line. The text may be
    // empty but cannot contain white space, which would end its token.
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> second;
    std::optional<std::string_view> text;
    const bool ok = for_each_pair(payload, [&](std::string_view key, std::string_view value) {
        if (key == first_key) {
            first = parse_number(value);
        } else if (key == second_key) {
            second = parse_number(value);
        } else if (key == text_key) {
            text = value;
        }
    });
    if (!ok || !first || !second || !text) {
        return std::nullopt;
    }
    return NumbersAndText{*first, *second, std::string(*text)};
}

}  // namespace

// "ts_ms=100 end_ms=250 speaker_id=speaker-1" gives 100, 250 and "speaker-1". The two times are
// not compared, so an end before the start passes through.
std::optional<SpeakerLine> parse_speaker_line(std::string_view payload) {
    auto parsed = parse_numbers_and_text(payload, "ts_ms", "end_ms", "speaker_id");
    if (!parsed) {
        return std::nullopt;
    }
    return SpeakerLine{parsed->first, parsed->second, std::move(parsed->text)};
}

std::optional<RelabelLine> parse_relabel_line(std::string_view payload) {
    auto parsed = parse_numbers_and_text(payload, "t0_ms", "t1_ms", "to");
    if (!parsed) {
        return std::nullopt;
    }
    return RelabelLine{parsed->first, parsed->second, std::move(parsed->text)};
}

std::optional<std::uint64_t> parse_timeline_origin_line(std::string_view payload) {
    std::optional<std::uint64_t> ts_ms;
    const bool ok = for_each_pair(payload, [&](std::string_view key, std::string_view value) {
        if (key == "ts_ms") {
            ts_ms = parse_number(value);
        }
    });
    // A token without "=" voids the line even when ts_ms was already read.
    return ok ? ts_ms : std::nullopt;
}

// Unlike the pair parsers, this skips tokens without "=". The first observed_sample token decides,
// even when its number is bad: "x observed_sample=48" gives Value with 48, "observed_sample=x"
// gives Invalid. Without such a token the default-constructed result is returned.
ObservedSampleToken parse_observed_sample_token(std::string_view payload) {
    ObservedSampleToken out;
    for_each_token(payload, [&](std::string_view token) {
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos || token.substr(0, eq) != "observed_sample") {
            return true;
        }
        const auto value = parse_number(token.substr(eq + 1));
        out = value ? ObservedSampleToken{ObservedSampleKind::Value, *value}
                    : ObservedSampleToken{ObservedSampleKind::Invalid, 0};
        // Stops the walk; the false that for_each_token then returns means found, not failed, and
        // is ignored.
        return false;
    });
    return out;
}

Result<LearningDecision> parse_speaker_learning_line(std::string_view json_text) {
    auto decision = learning::read_decision(json_text);
    if (!decision) {
        return decision;
    }
    // Reading covers the JSON form only; the decision's own rules are checked here and the broken
    // one is returned as text.
    if (auto valid = decision->validate(); !valid) {
        return err(std::string(learning::to_string(valid.error())));
    }
    return decision;
}

Result<SpeakerTimelineRevision> parse_speaker_timeline_line(std::string_view json_text) {
    return timeline_codec::deserialize_revision(json_text);
}

Result<CannotLinkDecision> parse_speaker_cannot_link_line(std::string_view json_text) {
    auto decision = cannot_link::read_decision(json_text);
    if (!decision) {
        return decision;
    }
    // Applying the decision to a throwaway empty graph serves as its validation. A conflict with
    // decisions held in some other graph cannot show up here.
    CannotLinkGraph empty;
    if (auto applied = empty.apply_decision(*decision); !applied) {
        return err(applied.error().to_string());
    }
    return decision;
}

Result<Observation<SpeakerTimelineRevision>> parse_speaker_timeline_observation_line(std::string_view json_text) {
    return with_envelope(parse_speaker_timeline_line(json_text), json_text);
}

Result<Observation<LearningDecision>> parse_speaker_learning_observation_line(std::string_view json_text) {
    return with_envelope(parse_speaker_learning_line(json_text), json_text);
}

Result<Observation<CannotLinkDecision>> parse_speaker_cannot_link_observation_line(std::string_view json_text) {
    return with_envelope(parse_speaker_cannot_link_line(json_text), json_text);
}

Result<Observation<IdentitySuggestionRevision>> parse_speaker_identity_suggestions_observation_line(
    std::string_view json_text) {
    auto revision = voiceprint_learning::read_revision(json_text);
    // Validated before the move into with_envelope. A failed read skips this block, and
    // with_envelope passes its error on.
    if (revision) {
        if (auto valid = revision->validate(); !valid) {
            return err(std::string(voiceprint_learning::to_string(valid.error())));
        }
    }
    return with_envelope(std::move(revision), json_text);
}

Result<Observation<AcousticAliasBackfillProposal>> parse_speaker_alias_backfill_proposal_observation_line(
    std::string_view json_text) {
    return with_envelope(host_validated_alias_backfill::read_proposal(json_text), json_text);
}

// Returns the payload itself, without the Observation wrapper of the other observation parsers.
Result<FinalPipelineCheckpointPayload> parse_final_pipeline_checkpoint_observation_line(std::string_view json_text) {
    auto payload = json::read<FinalPipelineCheckpointPayload>(json_text);
    if (!payload) {
        return payload;
    }
    // The rebuilt timeline is only a test that the snapshot is acceptable; it is dropped, and the
    // caller gets the snapshot as read.
    if (auto rebuilt = SpeakerTimeline::from_snapshot(payload->timeline); !rebuilt) {
        return err(rebuilt.error().to_string());
    }
    return payload;
}

}  // namespace halvet::protocol
