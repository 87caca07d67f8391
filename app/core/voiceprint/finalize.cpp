/*
 * Turns the diarizer's exported speakers into stored voiceprints on a background thread.
 * Preparation runs on the calling thread: it drops the speaker links that need no enrolment and
 * moves what the work needs out of the session into a job. The job waits a limited time for the
 * diarizer's exit, then takes the system export and the microphone export in turn. For each it
 * stores the raw speaker objects with the meeting, picks the candidates, enrols them one by one
 * and removes the file. A failed enrolment is logged and the next candidate still gets its turn.
 */
#include "app/core/voiceprint/finalize.h"

#include "app/core/store/db.h"
#include "base/json/json.h"
#include "base/thread.h"
#include "diarization/voiceprint_learning.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

namespace halvet::voiceprint {

namespace fs = std::filesystem;

namespace {

template <typename... Args>
void log_finalize(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    log_to(log_sink(), level, kLogTarget, format, std::forward<Args>(args)...);
}

// Empty text counts as blank. The unsigned parameter matters because isspace is undefined for
// negative char values.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The observations when every one belongs to the speaker and passes the observation rules; otherwise none count.
std::vector<VoiceprintObservation> evidence_of(const json::Value& element, std::string_view speaker_id) {
    // Missing or malformed evidence gives an empty list and does not skip the speaker here; the
    // policy in ingest_exported then judges it without observations.
    auto found = element.find("halvetVoiceprintEvidence");
    if (found == element.end()) {
        return {};
    }
    auto observations = json::from_value<std::vector<VoiceprintObservation>>(*found);
    if (!observations) {
        return {};
    }
    for (const auto& observation : *observations) {
        if (observation.speaker_id != speaker_id || !voiceprint_learning::check_observation(observation)) {
            return {};
        }
    }
    return std::move(*observations);
}

std::string reason_list(const std::vector<VoiceprintBlockReason>& reasons) {
    std::string out = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += voiceprint_learning::to_string(reasons[i]);
    }
    return out + "]";
}

// Both loops over an export call this before they read element["id"] as a string, so an entry of
// another shape is skipped.
bool has_string_id(const json::Value& element) {
    if (!element.is_object()) {
        return false;
    }
    auto id = element.find("id");
    return id != element.end() && id->is_string();
}

// Borrows its paths and graphs from the FinalizationJob and must not outlive it. The prefix turns
// an exported id into a speaker link key; the source is handed on to the enrolment.
struct Channel {
    const fs::path& export_path;
    std::string_view prefix;
    std::string_view source;
    const CannotLinkGraph& graph;
};

// Keeps every exported speaker object with the meeting.
void stash(std::string_view text, std::int64_t session_row_id, std::string_view prefix) {
    // Unreadable text is dropped without a message here, as ingest_exported parses the same text
    // again and logs the error.
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) {
        return;
    }
    for (const auto& element : *parsed) {
        if (!has_string_id(element)) {
            continue;
        }
        const std::string speaker = json::write_compact(element);
        // Id "3" of the microphone export is stored as "mic-speaker-3", the form that the speaker
        // links use.
        const std::string sid = std::string(prefix) + element["id"].get<std::string>();
        // A connection per speaker keeps a failure to that speaker's row. A failed open is turned
        // into the same result type, so one check logs both cases.
        auto conn = db::open();
        auto done = conn ? db::upsert_speaker_embedding_on(*conn, session_row_id, sid, speaker)
                         : Result<Ok>(err(std::move(conn.error())));
        if (!done) {
            log_finalize(LogLevel::Warn, "voiceprint: stash embedding: {}", done.error());
        }
    }
}

// One enrolment in one immediate transaction on a connection of its own.
Result<Ok> enroll(const EnrollCandidate& candidate, std::string_view model_space, std::string_view source) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto txn = db::begin_immediate(*conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    auto enrolled = db::enroll_voiceprint_on(*conn, std::nullopt, candidate.person_id, candidate.speaker, source,
                                             static_cast<std::int64_t>(candidate.dim), model_space);
    if (!enrolled) {
        return err(std::move(enrolled.error()));
    }
    // The commit's own result is returned, so an enrolment counts as remembered only once it is
    // committed.
    return txn->commit();
}

}  // namespace

// Selects without writing to the database. Each speaker has to pass in turn: a string id, a person
// link, two model space names, the learning policy and the embedding length. Failing one skips
// that speaker alone.
std::vector<EnrollCandidate> ingest_exported(std::string_view text, const ExportIngestContext& context) {
    auto parsed = json::parse(text);
    if (!parsed) {
        log_finalize(LogLevel::Warn, "voiceprint: bad export JSON: {}", parsed.error());
        return {};
    }
    std::vector<EnrollCandidate> candidates;
    if (!parsed->is_array()) {
        return candidates;
    }
    const VoiceprintLearningPolicy policy{.minimum_clean_ms = 1200, .minimum_independent_observations = 2};
    for (const auto& element : *parsed) {
        if (!has_string_id(element)) {
            continue;
        }
        const std::string id = element["id"].get<std::string>();
        const std::string link_key = std::string(context.prefix) + id;
        auto linked = context.speaker_links.find(link_key);
        // Speakers without a person are passed over, and so are those whose link
        // prepare_finalization dropped.
        if (linked == context.speaker_links.end()) {
            continue;
        }
        const std::int64_t person_id = linked->second;
        auto space = element.find("halvetVoiceprintModelSpace");
        // The expected space is tested as well, so neither name reaches the policy blank, and a
        // blank expected space means that nothing is enrolled.
        if (space == element.end() || !space->is_string() || blank(space->get_ref<const std::string&>()) ||
            blank(context.model_space)) {
            continue;
        }
        // Evidence uses this form on both channels: microphone id "2" is linked as
        // "mic-speaker-2", but its observations must say "speaker-2" or evidence_of discards them.
        const std::string evidence_speaker = "speaker-" + id;
        // The identity counts as confirmed for every link, so the links passed in must hold
        // confirmed identities only.
        VoiceprintLearningInput input{.speaker_id = evidence_speaker,
                                      .candidate_model_space = space->get<std::string>(),
                                      .expected_model_space = std::string(context.model_space),
                                      .observations = evidence_of(element, evidence_speaker),
                                      .same_person_speaker_ids = {},
                                      .person_id = person_id,
                                      .identity_confirmed = true};
        // Gathers this channel's speakers linked to the same person, the current one included. The
        // prefix keeps out the other channel, which has a cannot-link graph of its own.
        for (const auto& [speaker, person] : context.speaker_links) {
            if (person == person_id && speaker.starts_with(context.prefix)) {
                input.same_person_speaker_ids.push_back(speaker);
            }
        }
        if (blank(input.speaker_id) ||
            std::any_of(input.same_person_speaker_ids.begin(), input.same_person_speaker_ids.end(),
                        [](const std::string& s) { return blank(s); })) {
            continue;
        }
        auto decision = policy.assess(std::move(input), context.cannot_link);
        if (!decision.allowed()) {
            log_finalize(LogLevel::Info, "voiceprint: permanent update blocked for {}: {}", link_key,
                         reason_list(decision.reasons));
            continue;
        }
        auto embedding = element.find("currentEmbedding");
        // A missing embedding or one that is no array counts as length 0, so the same comparison
        // turns it away whenever the expected dimension is not 0.
        const std::size_t length = embedding != element.end() && embedding->is_array() ? embedding->size() : 0;
        if (length != context.embedding_dim) {
            log_finalize(LogLevel::Warn, "voiceprint: skip person {} — embedding dim {} != {}", person_id, length,
                         context.embedding_dim);
            continue;
        }
        // The whole exported object is carried along, not just the embedding.
        candidates.push_back({json::write_compact(element), person_id, context.embedding_dim});
    }
    return candidates;
}

std::optional<FinalizationJob> prepare_finalization(std::optional<VoiceprintSession> session, SpeakerLinks links,
                                                    CannotLinkGraph system_graph, CannotLinkGraph mic_graph,
                                                    std::optional<std::string> meeting_id) {
    if (!session) {
        return std::nullopt;
    }
    std::optional<db::Connection> conn;  // opened at the first seeded speaker, shared by the rest
    // After one failed open no further attempt is made, and the links not yet looked up stay in
    // the list.
    bool open_failed = false;
    session->restored_voiceprints->with([&](const auto& restored) {
        std::erase_if(links, [&](const auto& link) {
            // A restored speaker's link goes without a database look-up.
            if (restored.contains(link.first)) {
                return true;
            }
            auto seeded = seeded_identity_from_sid(link.first);
            // A speaker seeded as one person but linked to another keeps its link and can still be
            // enrolled for the linked person.
            if (!seeded || seeded->first != link.second || open_failed) {
                return false;
            }
            if (!conn) {
                auto opened = db::open();
                if (!opened) {
                    open_failed = true;
                    return false;
                }
                conn.emplace(std::move(*opened));
            }
            // Still stored: the speaker already is this voiceprint. A failed look-up keeps the link.
            auto row = db::load_full_voiceprint_on(*conn, seeded->first, seeded->second);
            // The first test is that the look-up worked, the second that it found a row; the link
            // is dropped only when both hold.
            return row && row->has_value();
        });
    });
    session->exit_signal_tx.release();
    // The job owns its paths, links and graphs, so it can run on another thread after the session
    // is gone.
    return FinalizationJob{.exit_signal_rx = std::move(session->exit_signal_rx),
                           .export_path = std::move(session->export_path),
                           .mic_export_path = std::move(session->mic_export_path),
                           .system_graph = std::move(system_graph),
                           .mic_graph = std::move(mic_graph),
                           .model_space = std::move(session->model_space),
                           .meeting_id = std::move(meeting_id),
                           .seed_path = std::move(session->seed_path),
                           .speaker_links = std::move(links),
                           .embedding_dim = session->embedding_dim};
}

void run_finalization(FinalizationJob job) {
    // Waiting comes first so that the exports are normally read after the diarizer has ended. A
    // timeout only logs, and the work goes on with whatever files are there.
    if (!job.exit_signal_rx.wait_for(context().exit_wait)) {
        log_finalize(LogLevel::Warn, "voiceprint: diarizer exit signal timed out — reading exports anyway");
    }
    // Rows are never stashed under another meeting or row 0.
    std::optional<std::int64_t> session_row;
    // Without a meeting id, or when its row cannot be obtained, stashing is left out but enrolment
    // still takes place.
    if (job.meeting_id) {
        if (auto row = db::insertable_sid(*job.meeting_id)) {
            session_row = *row;
        } else {
            log_finalize(LogLevel::Warn, "voiceprint: stash embedding: {}", row.error());
        }
    }
    // A link belongs to one channel at most, because "mic-speaker-0" does not start with
    // "speaker-".
    const Channel channels[] = {
        {job.export_path, "speaker-", "system", job.system_graph},
        {job.mic_export_path, "mic-speaker-", "mic", job.mic_graph},
    };
    std::size_t remembered = 0;
    for (const auto& channel : channels) {
        auto text = read_own_file(channel.export_path);
        if (!text) {
            // A missing export is worth a warning only when a linked speaker of this channel was
            // waiting for it.
            if (std::any_of(job.speaker_links.begin(), job.speaker_links.end(),
                            [&](const auto& link) { return link.first.starts_with(channel.prefix); })) {
                log_finalize(LogLevel::Warn, "voiceprint: no export at {}", channel.export_path.string());
            }
            continue;
        }
        // Stashing comes before the selection and covers unlinked speakers too, so objects that
        // the policy later blocks are also kept with the meeting.
        if (session_row) {
            stash(*text, *session_row, channel.prefix);
        }
        const ExportIngestContext ingest{.speaker_links = job.speaker_links,
                                         .prefix = channel.prefix,
                                         .model_space = job.model_space,
                                         .cannot_link = channel.graph,
                                         .embedding_dim = job.embedding_dim};
        for (const auto& candidate : ingest_exported(*text, ingest)) {
            // Each candidate has its own transaction, so a failure leaves the earlier enrolments
            // in place.
            if (auto done = enroll(candidate, job.model_space, channel.source)) {
                ++remembered;
            } else {
                log_finalize(LogLevel::Warn, "voiceprint: enroll person {}: {}", candidate.person_id, done.error());
            }
        }
        // The file is removed whether or not the enrolments worked, so it cannot serve a later
        // attempt.
        remove_quietly(channel.export_path);
    }
    if (remembered > 0) {
        log_finalize(LogLevel::Info, "voiceprint: remembered {} speaker(s)", remembered);
    }
    // The seed file goes after the exit wait, even when neither export could be read.
    if (job.seed_path) {
        remove_quietly(*job.seed_path);
    }
}

void finalize_in_background(std::optional<VoiceprintSession> session, SpeakerLinks links, CannotLinkGraph system_graph,
                            CannotLinkGraph mic_graph, std::optional<std::string> meeting_id,
                            std::shared_ptr<void> running) {
    // This part, with its database look-ups, runs before the function returns; without a session
    // no thread is started.
    auto job = prepare_finalization(std::move(session), std::move(links), std::move(system_graph), std::move(mic_graph),
                                    std::move(meeting_id));
    if (!job) {
        return;
    }
    // The lambda is mutable because it moves the job out. `running` is held until run_finalization
    // has returned, so its release marks the end of the work.
    auto thread =
        NamedThread::spawn("voiceprint-finalize", [job = std::move(*job), running = std::move(running)]() mutable {
            run_finalization(std::move(job));
            running.reset();
        });
    if (thread) {
        thread->detach();
    }
}

}  // namespace halvet::voiceprint
