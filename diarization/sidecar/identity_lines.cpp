/*
 * Writes the diarizer's speaker decisions as text lines: a bracketed tag, a space, then one JSON
 * object. The format functions keep no state; each builds its object in a local writer and passes
 * it to tagged. Times come in relative to the audio's start, and write_range shifts them by
 * origin_ms on the way out. append_observations is the exception to the line form: it adds a bare
 * JSON array to the caller's text.
 */
#include "diarization/sidecar/identity_lines.h"

#include <initializer_list>
#include <string_view>

namespace halvet::sidecar {

namespace {

// What a judgment of two speakers needs to count: voices this far apart (the confidence the host's alias rules
// accept too). Judgments on speech of one voice at a time count for nothing whatever their confidence.
constexpr float kMinimumCannotLinkConfidence = 0.8f;

void speaker_ids(json::Writer& w, std::string_view id, std::string_view heard_with) {
    w.begin_array();
    w.string(id);
    // One id when nobody else was heard, or when the second id repeats the first; otherwise the
    // speaker's own id comes first.
    if (!heard_with.empty() && heard_with != id) {
        w.string(heard_with);
    }
    w.end_array();
}

void strings(json::Writer& w, std::initializer_list<std::string_view> values) {
    w.begin_array();
    for (const auto value : values) {
        w.string(value);
    }
    w.end_array();
}

// The evidence is written as clean_single for every entry, so a caller must pass only observations
// of one voice.
void observations(json::Writer& w, const std::vector<Observation>& list, std::string_view model_space,
                  std::uint64_t origin_ms) {
    w.begin_array();
    for (const auto& o : list) {
        w.begin_object();
        w.key("observation_id");
        w.string(o.observation_id);
        w.key("speaker_id");
        w.string(o.speaker_id);
        w.key("source_range");
        write_range(w, o.start_ms, o.end_ms, origin_ms);
        w.key("evidence");
        w.string(evidence_name(Evidence::clean_single));
        w.key("model_space");
        w.string(model_space);
        w.end_object();
    }
    w.end_array();
}

// Call it once the outermost object is closed, as it takes the writer's text as it stands. No line
// break is added.
std::string tagged(std::string_view tag, json::Writer& w) {
    std::string line(tag);
    line += ' ';
    line += w.text();
    return line;
}

}  // namespace

void write_range(json::Writer& w, std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t origin_ms) {
    w.begin_object();
    w.key("start_ms");
    // With an origin of 60000, a range of 1500 to 2500 is written as 61500 to 62500.
    w.integer(origin_ms + start_ms);
    w.key("end_ms");
    w.integer(origin_ms + end_ms);
    w.end_object();
}

// There is no default label, so a compiler can warn when a new enumerator is not handled. A value
// outside the enum falls through to "boundary_uncertain", the most cautious name.
std::string_view evidence_name(Evidence evidence) {
    switch (evidence) {
        case Evidence::clean_single:
            return "clean_single";
        case Evidence::speaker_change:
            return "speaker_change";
        case Evidence::two_speaker_overlap:
            return "two_speaker_overlap";
        case Evidence::boundary_uncertain:
            break;
    }
    return "boundary_uncertain";
}

void append_observations(std::string& out, const std::vector<Observation>& list, std::string_view model_space,
                         std::uint64_t origin_ms) {
    // A writer of its own keeps the array separate from what out already holds; that text stays in
    // front.
    json::Writer w;
    observations(w, list, model_space, origin_ms);
    out += w.text();
}

// The evidence alone decides the action, weight, targets and reason. For "learned" the targets are
// what the speech feeds; for "blocked" they are what it is kept out of.
std::string format_learning(const LearningLine& line, std::uint64_t origin_ms) {
    json::Writer w;
    w.begin_object();
    w.key("range");
    write_range(w, line.start_ms, line.end_ms, origin_ms);
    w.key("evidence");
    w.string(evidence_name(line.evidence));
    w.key("speaker_ids");
    speaker_ids(w, line.speaker_id, line.heard_with);
    const bool learned = line.evidence == Evidence::clean_single;
    w.key("action");
    w.string(learned ? "learned" : "blocked");
    w.key("learning_weight");
    w.f32(learned ? 1.0f : 0.0f);
    w.key("targets");
    switch (line.evidence) {
        case Evidence::clean_single:
            strings(w, {"embedding_extraction", "session_representation", "global_recluster"});
            break;
        case Evidence::speaker_change:
            // Kept for the session's speakers; a window that reaches into the next voice is no voiceprint.
            strings(w, {"permanent_voiceprint"});
            break;
        case Evidence::two_speaker_overlap:
        case Evidence::boundary_uncertain:
            // Overlapped or uncertain speech is barred from the session's speakers as well, not
            // just from the permanent voiceprint.
            strings(w, {"session_representation", "global_recluster", "permanent_voiceprint"});
            break;
    }
    w.key("reason");
    switch (line.evidence) {
        case Evidence::clean_single:
            w.string("clean_single_speaker");
            break;
        case Evidence::speaker_change:
            w.string("speaker_change_boundary");
            break;
        case Evidence::two_speaker_overlap:
            w.string("overlapped_speech");
            break;
        case Evidence::boundary_uncertain:
            w.string("insufficient_clean_material");
            break;
    }
    // Blocked lines leave this key out instead of writing false.
    if (learned) {
        w.key("committed_embedding_extracted");
        w.boolean(true);
    }
    w.end_object();
    return tagged("[speaker_learning]", w);
}

bool establishes(const CannotLinkLine& line) {
    // Two voices this far apart, heard at once, cannot be one voice and its echo or a second capture of it.
    return line.heard_at_once && line.confidence >= kMinimumCannotLinkConfidence;
}

// Reports the judgment of two speakers whether or not it counts: the candidate as it came, the
// sorted pair, the outcome and its reason. The verdict comes from establishes, so the line agrees
// with other users of that rule.
std::string format_cannot_link(const CannotLinkLine& line, std::uint64_t origin_ms) {
    // A pair is written with its byte-wise smaller id first.
    const bool ordered = line.first_id < line.second_id;
    const std::string_view first = ordered ? line.first_id : line.second_id;
    const std::string_view second = ordered ? line.second_id : line.first_id;
    const bool established = establishes(line);
    json::Writer w;
    w.begin_object();
    w.key("candidate");
    w.begin_object();
    w.key("source_range");
    write_range(w, line.start_ms, line.end_ms, origin_ms);
    w.key("source");
    w.string(kLiveSource);
    w.key("speaker_ids");
    // The candidate keeps the order in which the ids were given, unlike the pair below.
    strings(w, {line.first_id, line.second_id});
    w.key("confidence");
    w.f32(line.confidence);
    w.key("evidence_quality");
    w.string(line.heard_at_once ? "mixed" : "clean");
    w.key("integrity");
    w.begin_object();
    w.key("kind");
    w.string(established ? "independent" : "unknown");
    w.end_object();
    w.end_object();
    w.key("pair");
    w.begin_object();
    w.key("first");
    w.string(first);
    w.key("second");
    w.string(second);
    w.end_object();
    w.key("outcome");
    w.string(established ? "established" : "excluded");
    w.key("reason");
    // The overlap test comes first. Confidence 0.9 without overlap gives "not_mixed_evidence", 0.5
    // with overlap gives "insufficient_confidence", and 0.9 with overlap is established.
    w.string(!line.heard_at_once ? "not_mixed_evidence"
             : established       ? "trusted_independent_coactivity"
                                 : "insufficient_confidence");
    w.key("minimum_confidence");
    w.f32(kMinimumCannotLinkConfidence);
    w.end_object();
    return tagged("[speaker_cannot_link]", w);
}

std::string format_identity_suggestions(const IdentitySuggestionsLine& line, std::string_view model_space,
                                        std::uint64_t origin_ms) {
    json::Writer w;
    w.begin_object();
    w.key("revision");
    w.integer(line.revision);
    w.key("model_space");
    w.string(model_space);
    w.key("suggestions");
    w.begin_array();
    for (const auto& s : line.suggestions) {
        w.begin_object();
        w.key("person_id");
        w.integer(s.person_id);
        w.key("speaker_id");
        w.string(s.speaker_id);
        w.key("model_space");
        // The same space is repeated on each suggestion and each observation, so either can be
        // read apart from the line. With no suggestions the array is written empty.
        w.string(model_space);
        w.key("similarity");
        w.f32(s.similarity);
        w.key("evidence");
        observations(w, s.evidence, model_space, origin_ms);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return tagged("[speaker_identity_suggestions]", w);
}

// Writes the final timeline as a single revision that replaces everything from the start to
// end_ms.
std::string format_checkpoint(const CheckpointLine& line, std::uint64_t origin_ms) {
    json::Writer w;
    w.begin_object();
    w.key("timeline");
    w.begin_object();
    w.key("revisions");
    w.begin_array();
    // With an end of zero there is no range to replace: the revisions array stays empty and the
    // spans are not written.
    if (line.end_ms > 0) {
        w.begin_object();
        w.key("revision");
        w.integer(1);
        w.key("replace_range");
        write_range(w, 0, line.end_ms, origin_ms);
        w.key("source");
        w.string(kFinalSource);
        w.key("spans");
        w.begin_array();
        for (const auto& span : line.spans) {
            const bool clean = span.evidence == Evidence::clean_single;
            w.begin_object();
            w.key("range");
            write_range(w, span.start_ms, span.end_ms, origin_ms);
            w.key("speaker_ids");
            speaker_ids(w, span.speaker_id, span.heard_with);
            w.key("dominant_speaker_id");
            // The speaker's own id is the dominant one even when a second voice is listed beside
            // it.
            w.string(span.speaker_id);
            w.key("confidence");
            // A fixed grade, not a measurement: 1 for clean speech and 0.5 for the rest.
            w.f32(clean ? 1.0f : 0.5f);
            w.key("evidence_quality");
            // Speaker changes and uncertain boundaries both become "uncertain"; "mixed" is kept
            // for two voices at once.
            w.string(clean ? "clean" : span.evidence == Evidence::two_speaker_overlap ? "mixed" : "uncertain");
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("transcript_associations");
    w.begin_array();
    w.end_array();
    w.end_object();
    w.key("observed_sample");
    // A count of samples, so the millisecond origin is not added to it.
    w.integer(line.observed_samples);
    w.end_object();
    return tagged("[speaker_final_pipeline_checkpoint]", w);
}

}  // namespace halvet::sidecar
