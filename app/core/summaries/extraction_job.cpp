// GCC 12 at -O2 reports asio's coroutine frame deallocation in this file's tasks as a mismatched new/delete (a known
// false positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/core/summaries/extraction_job.h"

#include "app/core/store/db.h"
#include "app/core/store/owed_extractions.h"
#include "app/core/store/search.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/products_answer.h"
#include "app/core/summaries/projection_speakers.h"
#include "app/core/summaries/prompts.h"
#include "app/core/summaries/transcript_input.h"
#include "base/rt/rt.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

namespace halvet::summaries {

namespace {

using summaries::ChunkDigest;
using summaries::kExtractLogTarget;

// What the job knows of the spoken meeting, taken from the live inputs or from the store. Both
// ways must fill the projection, because run_extraction_job dereferences it without a check when
// it builds the transcript.
struct JobTurns {
    std::vector<Turn> translation;
    std::vector<Turn> source;
    std::optional<speakers::SpeakerConsumerProjection> projection;
    std::vector<std::string> speaker_names;
};

// Each read on a connection of its own; a failed speaker read counts as no speakers.
Result<JobTurns> load_job_turns(const std::string& id, const PersistedSession& record,
                                const speakers::SpeakerConsumerLabels& labels) {
    JobTurns out;
    for (SegmentationMode set : {SegmentationMode::Translation, SegmentationMode::Source}) {
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        auto turns = db::load_turns_on(*conn, id, set);
        if (!turns) {
            return err(std::move(turns.error()));
        }
        (set == SegmentationMode::Translation ? out.translation : out.source) = std::move(*turns);
    }
    std::vector<PersistedSpeaker> speakers;
    if (auto loaded = db::load_speakers(id)) {
        speakers = std::move(*loaded);
    }
    // The timeline and the overrides share this connection. Unlike the speaker read above, a
    // failure of either ends the load, so a projection is not built from half of the speaker data.
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto timeline = db::load_speaker_timeline_on(*conn, id);
    if (!timeline) {
        return err(std::move(timeline.error()));
    }
    auto overrides = db::load_speaker_overrides_on(*conn, id);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    // Plain names, kept apart from the projection because persist_extraction needs them later for
    // the search text.
    for (const PersistedSpeaker& speaker : speakers) {
        out.speaker_names.push_back(speaker.name);
    }
    out.projection = speakers::persisted_speaker_consumer_projection(
        record.speaker_authority == SessionSpeakerAuthorityKind::LegacyCompatible,
        speakers::single_microphone(record.mode), std::move(*timeline), std::move(*overrides), speakers,
        record.priority, labels);
    return out;
}

// The range does not count: a digest that names its part of the meeting but says nothing about it
// is empty. Callers can therefore fill in a missing range first and still drop the digest here.
bool digest_has_content(const ChunkDigest& d) {
    return !d.gist.empty() || !d.tags.empty() || !d.actions.empty() || !d.decisions.empty() || !d.quotes.empty() ||
           !d.entities.people.empty() || !d.entities.orgs.empty() || !d.entities.places.empty() ||
           !d.entities.numbers.empty();
}

// A title of blanks counts as none, while a single tag match or chapter is enough to make the
// products worth saving.
bool products_empty(const SessionProducts& p) {
    return text::trim(p.title).empty() && p.tldr.empty() && p.tags.empty() && p.tag_matches.empty() &&
           p.next_steps.empty() && p.chapters.empty() && p.actions.empty() && p.decisions.empty() && p.quotes.empty() &&
           p.entities.people.empty() && p.entities.orgs.empty() && p.entities.places.empty() &&
           p.entities.numbers.empty();
}

// What the model steps give back: products, a cancel, or a failure text.
using Extracted = std::variant<SessionProducts, ExtractCanceled, ExtractFailed>;

// The job's model work after the transcript is known.
class Extraction {
public:
    // Holds references only, so the back-end, inputs, cancel flag, progress sink and log must
    // outlive run(). In run_extraction_job they live in the coroutine frame that awaits it, apart
    // from the log, which the caller keeps.
    Extraction(llm::SummaryBackend& backend, const ExtractInputs& inputs, const CancelFlag& cancel,
               const ProgressSink& progress, LogSink& log)
        : m_backend(backend), m_inputs(inputs), m_cancel(cancel), m_progress(progress), m_log(log) {}

    // Tries the cheapest way first: the whole transcript in one request, then the rolling gist
    // with excerpts, then chunk by chunk. Only the direct request has a fallback; a failure on
    // either later way fails the job.
    asio::awaitable<Extracted> run(const std::string& transcript) {
        std::string direct_input = fmt::format("（完整对话）\n{}", transcript);
        // The budget counts bytes and includes the heading, which takes 19 (six characters of
        // three bytes and a line break). A transcript of 99,981 bytes still goes direct, one of
        // 99,982 does not.
        if (direct_input.size() <= kDirectBudget) {
            send({.stage = ExtractionProgress::Stage::Direct});
            auto direct = co_await summaries::complete_products_from_input(
                m_backend, instructions(summaries::kDirectPreamble), std::move(direct_input), "direct", &m_log);
            if (direct) {
                co_return std::move(*direct);
            }
            // Looked at only after a failure. A good answer that arrives after a cancel is
            // returned all the same, and run_extraction_job drops it at its own check before the
            // store write.
            if (canceled()) {
                co_return ExtractCanceled{};
            }
            log_to(m_log, LogLevel::Warn, kExtractLogTarget,
                   "[halvet-extract] direct extraction failed ({}); falling back to compact/chunked", direct.error());
        }
        if (canceled()) {
            co_return ExtractCanceled{};
        }
        // A gist under 800 bytes, roughly 266 Chinese characters, is too thin to stand in for the
        // meeting, so the chunked way reads the whole transcript instead. Blanks around the gist
        // do not help it over the threshold.
        if (text::trim(m_inputs.rolling_gist).size() >= kCompactGistThreshold) {
            // The size is computed anew because direct_input may already have been moved into the
            // failed request.
            log_to(m_log, LogLevel::Info, kExtractLogTarget,
                   "[halvet-extract] direct input {} chars (budget {}) not used; using rolling gist + transcript "
                   "excerpts",
                   fmt::formatted_size("（完整对话）\n{}", transcript), kDirectBudget);
            co_return co_await final_request(ExtractionProgress::Stage::Compact, summaries::kCompactPreamble,
                                             summaries::compact_extract_input(m_inputs.rolling_gist, transcript),
                                             "compact");
        }
        co_return co_await chunked(transcript);
    }

private:
    // A cancel does not interrupt a request that is already with the model; it takes effect at the
    // next of these checks, which therefore stand before each chunk and each group.
    bool canceled() const { return m_cancel->load(); }
    void send(ExtractionProgress step) const {
        if (m_progress) {
            m_progress(step);
        }
    }
    // Language, tag names and the summary instruction are the same on every way; only the preamble
    // changes, to tell the model what kind of input it gets.
    std::string instructions(std::string_view preamble) const {
        return summaries::product_extraction_instructions(m_inputs.output_lang, m_inputs.tag_names, preamble,
                                                          m_inputs.tldr_instruction);
    }

    // Condenses each chunk to a digest, merges digests in passes until they fit one request, then
    // asks for the products. Requests run one after another, so the progress numbers rise in order
    // and a cancel costs at most the request under way.
    asio::awaitable<Extracted> chunked(const std::string& transcript) {
        std::vector<std::string> chunks = summaries::transcript_chunks(transcript);
        log_to(m_log, LogLevel::Info, kExtractLogTarget,
               "[halvet-extract] transcript exceeds direct budget; using {} chunk(s)", chunks.size());
        const std::string chunk_instructions = summaries::chunk_digest_instructions(m_inputs.output_lang);
        const std::string reduce_instructions = summaries::digest_reduce_instructions(m_inputs.output_lang);
        const auto n = static_cast<std::uint32_t>(chunks.size());
        std::vector<ChunkDigest> digests;
        for (std::uint32_t i = 1; i <= n; ++i) {
            if (canceled()) {
                co_return ExtractCanceled{};
            }
            send({.stage = ExtractionProgress::Stage::Chunk, .current = i, .total = n});
            std::string input = fmt::format("（分段 {}/{}）\n{}", i, n, chunks[i - 1]);
            log_to(m_log, LogLevel::Info, kExtractLogTarget, "[halvet-extract] chunk {}/{}: sending {} chars", i, n,
                   input.size());
            auto answer = co_await m_backend.complete_json(chunk_instructions, std::move(input));
            // One failed chunk ends the job, and the digests gathered so far are dropped with it.
            // The message carries the chunk's number, such as 3/7, next to the back-end's error.
            if (!answer) {
                co_return ExtractFailed{fmt::format("分段 {}/{} 提取失败：{}", i, n, answer.error())};
            }
            ChunkDigest digest = summaries::parse_chunk_digest(*answer);
            // The digest's place in the meeting must not be lost when the model leaves it out,
            // since later requests see the digests and no longer the transcript.
            if (text::trim(digest.range).empty()) {
                digest.range = fmt::format("分段 {}/{}", i, n);
            }
            if (digest_has_content(digest)) {
                digests.push_back(std::move(digest));
            }
        }
        // No chunk had content, so no further request is made. The empty products pass through
        // products_empty in run_extraction_job and end as the empty-result message.
        if (digests.empty()) {
            co_return SessionProducts{};
        }
        std::uint32_t pass = 0;
        // Measures exactly the input the final request would get, gist included. A single digest
        // cannot be merged with anything, so it goes on to the final request even when it is over
        // the budget.
        while (summaries::digest_reduce_input(m_inputs.rolling_gist, digests).size() > kDirectBudget &&
               digests.size() >= 2) {
            if (canceled()) {
                co_return ExtractCanceled{};
            }
            ++pass;
            auto groups = summaries::digest_groups(digests);
            // Each pass must leave fewer digests than it found, or the loop would not end. Eight
            // digests in three groups leave at most three; eight groups of one would only repeat
            // the same requests, so the input is then used as it is.
            if (groups.size() >= digests.size()) {
                log_to(m_log, LogLevel::Warn, kExtractLogTarget,
                       "[halvet-extract] digest reduce input still large but cannot group further ({} digests)",
                       digests.size());
                break;
            }
            log_to(m_log, LogLevel::Info, kExtractLogTarget,
                   "[halvet-extract] reducing {} digests into {} group(s), round {}", digests.size(), groups.size(),
                   pass);
            const auto total = static_cast<std::uint32_t>(groups.size());
            std::vector<ChunkDigest> merged;
            for (std::uint32_t g = 1; g <= total; ++g) {
                if (canceled()) {
                    co_return ExtractCanceled{};
                }
                send({.stage = ExtractionProgress::Stage::Reduce, .pass = pass, .current = g, .total = total});
                // The rolling gist is left out here and joins only the final input; otherwise each
                // group would mix the whole meeting's gist into its own part.
                auto answer = co_await m_backend.complete_json(reduce_instructions,
                                                               summaries::digest_reduce_input("", groups[g - 1]));
                if (!answer) {
                    co_return ExtractFailed{
                        fmt::format("分段摘要归并失败（第 {}/{} 组）：{}", g, total, answer.error())};
                }
                ChunkDigest digest = summaries::parse_chunk_digest(*answer);
                if (text::trim(digest.range).empty()) {
                    digest.range = fmt::format("归并轮次 {} 组 {}/{}", pass, g, total);
                }
                if (digest_has_content(digest)) {
                    merged.push_back(std::move(digest));
                }
            }
            // The digests of the round before are still in place and do have content, so the final
            // request uses those and not an empty list.
            if (merged.empty()) {
                break;
            }
            digests = std::move(merged);
        }
        // The loop checks before each request but not after the last answer, so a cancel during
        // that one is caught here, before the final request is paid for.
        if (canceled()) {
            co_return ExtractCanceled{};
        }
        co_return co_await final_request(ExtractionProgress::Stage::Final, summaries::kChunkedFinalPreamble,
                                         summaries::digest_reduce_input(m_inputs.rolling_gist, digests),
                                         "chunked-final");
    }

    // A products request after which there is no fallback: its failure is the job's.
    asio::awaitable<Extracted> final_request(ExtractionProgress::Stage stage, std::string_view preamble,
                                             std::string input, std::string mode) {
        // Sent before the request, so that the step shows while the model works and not after it.
        send({.stage = stage});
        auto products = co_await summaries::complete_products_from_input(m_backend, instructions(preamble),
                                                                         std::move(input), std::move(mode), &m_log);
        if (!products) {
            co_return ExtractFailed{std::move(products.error())};
        }
        co_return std::move(*products);
    }

    llm::SummaryBackend& m_backend;
    const ExtractInputs& m_inputs;
    const CancelFlag& m_cancel;
    const ProgressSink& m_progress;
    LogSink& m_log;
};

// The one exit for four cases: a cancel during the model steps, a cancel at the last check, a
// write dropped by the store's writer, and a meeting that is no longer stored.
ExtractResult canceled_result(LogSink& log, const std::string& id) {
    log_to(log, LogLevel::Info, kExtractLogTarget, "[halvet-extract] CANCELED: session {} (deleted/resumed mid-run)",
           id);
    return ExtractCanceled{};
}

}  // namespace

// The coroutine outlives the call that starts it, so it takes its arguments by value and keeps
// them in its frame. The log is the exception: it is a plain pointer and must stay valid until the
// job ends.
asio::awaitable<ExtractResult> run_extraction_job(std::string session_id, PersistedSession snapshot,
                                                  ExtractInputs inputs, BackendFactory make_backend, CancelFlag cancel,
                                                  ProgressSink progress, LogSink* log) {
    LogSink& sink = sink_or_process(log);
    auto send = [&progress](ExtractionProgress step) {
        if (progress) {
            progress(step);
        }
    };
    send({.stage = ExtractionProgress::Stage::Prepare});

    JobTurns turns;
    // A meeting that has just ended brings its turns along, so nothing is read from the store.
    // They are moved out of inputs.live, which must not be read after this.
    if (inputs.live) {
        turns.translation = std::move(inputs.live->translation);
        turns.source = std::move(inputs.live->source);
        turns.projection.emplace(std::move(inputs.live->projection));
        for (const auto& speaker : inputs.speakers) {
            turns.speaker_names.push_back(speaker.second);
        }
    } else {
        // The closure owns its copies of the id, record and labels, so the blocking thread never
        // reaches into the coroutine's frame. The snapshot is copied and not moved because its
        // priority and title are still needed below.
        auto loading = rt::spawn_blocking([id = session_id, record = snapshot, labels = inputs.labels] {
            return load_job_turns(id, record, labels);
        });
        auto loaded = co_await loading.join();
        // Two layers of failure: this one is the blocking task itself, the next one an error the
        // load returned. After both checks the double dereference below is valid.
        if (!loaded) {
            co_return ExtractFailed{loaded.error().text()};
        }
        if (!*loaded) {
            co_return ExtractFailed{std::move(loaded->error())};
        }
        turns = std::move(**loaded);
    }

    // The model reads one segmentation only, the one the meeting gives priority. Both sets still
    // go to persist_extraction, because the key-quote marks are set in each.
    const std::vector<Turn>& used = snapshot.priority == SegmentationMode::Source ? turns.source : turns.translation;
    std::string transcript = summaries::transcript_from_turns(used, ProjectionSpeakers(*turns.projection));
    // Lines of blank turns still carry their time and speaker: a meeting without words has nothing to extract.
    bool has_words = std::ranges::any_of(
        used, [](const Turn& turn) { return !text::trim(summaries::turn_prompt_text(turn)).empty(); });
    if (!has_words || text::trim(transcript).empty()) {
        co_return ExtractFailed{inputs.no_content_message};
    }
    // Added only after the check for content, so a title alone cannot pass for a transcript. From
    // here on it counts toward the direct budget like any other text.
    if (!text::trim(snapshot.title).empty()) {
        transcript = fmt::format("（当前标题：{}）\n\n{}", snapshot.title, transcript);
    }
    log_to(sink, LogLevel::Info, kExtractLogTarget,
           "[halvet-extract] start: session {}, {} turns, transcript {} chars, gists {} chars (target_lang={})",
           session_id, used.size(), transcript.size(), inputs.rolling_gist.size(), inputs.output_lang);

    // Built only once there is something to send. The job owns the back-end, and Extraction refers
    // to it until run() is done.
    std::unique_ptr<llm::SummaryBackend> backend = make_backend();
    Extraction extraction(*backend, inputs, cancel, progress, sink);
    Extracted extracted = co_await extraction.run(transcript);
    if (std::holds_alternative<ExtractCanceled>(extracted)) {
        co_return canceled_result(sink, session_id);
    }
    if (auto* failed = std::get_if<ExtractFailed>(&extracted)) {
        co_return std::move(*failed);
    }
    SessionProducts products = std::move(std::get<SessionProducts>(extracted));
    // An answer can be well formed and still hold nothing. Stopping here keeps it from replacing
    // products stored by an earlier extraction.
    if (products_empty(products)) {
        co_return ExtractFailed{inputs.empty_result_message};
    }
    // The last check: from here on the job writes.
    if (cancel->load()) {
        co_return canceled_result(sink, session_id);
    }
    send({.stage = ExtractionProgress::Stage::Saving});
    // Behind the meeting's writes queued before (the end's save waits for the diarizer's last pass): the record
    // the products go into, and the one the window adopts, is the saved meeting, not the live snapshot.
    auto saving =
        db::session_writes().submit(session_id, [id = session_id, products = std::move(products),
                                                 turns = std::move(turns), owed = inputs.owed_generation]() mutable {
            // The closure owns the products and turns, because it may run much later on the
            // writer. The names are passed by reference, which holds since the closure lives until
            // the call returns.
            return persist_extraction(id, std::move(products), std::move(turns.translation), std::move(turns.source),
                                      turns.speaker_names, owed);
        });
    // The result has three layers, checked from the outside in: whether the write ran at all,
    // whether the store reported an error, and whether the meeting was still there. Only after all
    // three is the triple dereference at the end valid.
    auto saved = co_await saving.recv();
    // Dropped unrun: the store's writer shut down.
    if (!saved) {
        co_return canceled_result(sink, session_id);
    }
    if (!*saved) {
        co_return ExtractFailed{std::move(saved->error())};
    }
    // A meeting deleted after the last check is not brought back.
    if (!**saved) {
        co_return canceled_result(sink, session_id);
    }
    co_return std::move(***saved);
}

// Only sets marks and clears none, so a caller that wants fresh marks must reset them first, as
// persist_extraction does. Two quotes may land on the same turn, and a quote with no turn near it
// marks nothing.
void mark_key_quote_turns(std::vector<Turn>& turns, const std::vector<ProductQuote>& quotes) {
    constexpr std::int64_t kWindow = 16;
    for (const ProductQuote& quote : quotes) {
        std::string_view source = text::trim(quote.source);
        std::string_view target = text::trim(quote.target);
        std::optional<std::size_t> best;
        bool best_matches = false;
        std::int64_t best_diff = 0;
        for (std::size_t i = 0; i < turns.size(); ++i) {
            // Signed arithmetic, since the turn may start before or after the quote. For a quote
            // at 100 s a turn at 85 s is in reach with a difference of 15, while one at 84 s,
            // exactly 16 away, is not.
            std::int64_t diff = std::llabs(static_cast<std::int64_t>(turns[i].start_sec) - quote.sec);
            if (diff >= kWindow) {
                continue;
            }
            // The checks for empty text are needed because find() with an empty string succeeds on
            // every turn, which would make each turn in the window look like a textual match.
            bool matches = (!source.empty() && turns[i].source_text.find(source) != std::string::npos) ||
                           (!target.empty() && turns[i].target_text.find(target) != std::string::npos);
            // Text beats distance, and distance decides among equals. For a quote at 100 s, a turn
            // at 98 s without the words loses to one at 110 s that has them, and a later wordless
            // turn at 101 s does not win it back. On a full tie the earlier turn stays.
            if (!best || (matches && !best_matches) || (matches == best_matches && diff < best_diff)) {
                best = i;
                best_matches = matches;
                best_diff = diff;
            }
        }
        if (best) {
            turns[*best].key = true;
        }
    }
}

namespace {

// The meeting's tags with the model's matches of the tag library: earlier matches go, manual and new tags stay.
std::vector<PersistedTag> merge_matched_tags(std::vector<PersistedTag> current, const std::vector<TagMatch>& matches) {
    // Removing the earlier matches first makes a repeated extraction replace its own tags instead
    // of piling them up.
    std::erase_if(current, [](const PersistedTag& tag) { return tag.source == "ai_matched"; });
    std::set<std::string, std::less<>> taken;
    for (const TagMatch& match : matches) {
        // Only tags already in the library are taken; a confidence of exactly 0.5 is enough.
        if (!match.existing || match.confidence < 0.5F) {
            continue;
        }
        // Normalized before comparing, so that two spellings with the same normal form count as
        // one tag. Of such duplicates the first is used, even if a later one has a higher
        // confidence.
        std::string name = db::normalize_tag_name(match.name);
        if (name.empty() || !taken.insert(name).second) {
            continue;
        }
        // A tag the meeting already carries keeps its own source, so a manual tag is not turned
        // into a matched one that the next extraction would remove.
        if (std::ranges::find(current, name, &PersistedTag::name) == current.end()) {
            current.push_back({std::move(name), "ai_matched", match.confidence});
        }
    }
    return current;
}

// Lists every turn, also those without a mark: the false values are what removes the marks of an
// earlier extraction from the store.
std::vector<db::TurnKeyFlag> key_flags(SegmentationMode set, const std::vector<Turn>& turns) {
    std::vector<db::TurnKeyFlag> flags;
    flags.reserve(turns.size());
    for (const Turn& turn : turns) {
        flags.push_back({.set = set, .seq = turn.seq, .key = turn.key});
    }
    return flags;
}

}  // namespace

Result<std::optional<ExtractOutcome>> persist_extraction(std::string_view session_id, SessionProducts products,
                                                         std::vector<Turn> translation, std::vector<Turn> source,
                                                         const std::vector<std::string>& speaker_names,
                                                         std::optional<std::int64_t> owed_generation) {
    // Turns loaded from the store may carry marks of earlier products. Both segmentations are
    // marked on their own, because their turns start at different places.
    for (std::vector<Turn>* set : {&translation, &source}) {
        for (Turn& turn : *set) {
            turn.key = false;
        }
        mark_key_quote_turns(*set, products.quotes);
    }

    // The current record is read and written in one write transaction, so a meeting deleted meanwhile stays
    // deleted and edits made while the model ran are kept.
    auto write = db::Write::begin(session_id, "persist extraction");
    // All steps on this connection become final together at the commit below; each return before
    // it leaves the transaction uncommitted.
    if (!write) {
        return err(std::move(write.error()));
    }
    auto current = db::load_session_on(write->conn(), session_id);
    if (!current) {
        return err(std::move(current.error()));
    }
    // An empty optional is not an error: it says that the meeting is gone, and run_extraction_job
    // reports it as a cancel.
    if (!*current) {
        return std::optional<ExtractOutcome>{};
    }
    PersistedSession record = std::move(**current);
    auto stored_tags = db::load_session_tags_on(write->conn(), session_id);
    std::vector<PersistedTag> tags =
        merge_matched_tags(stored_tags ? std::move(*stored_tags) : std::vector<PersistedTag>{}, products.tag_matches);
    // The record holds only the tag names. Their source and confidence, which the next merge
    // depends on, are stored by save_session_tags at the end.
    record.tags.clear();
    for (const PersistedTag& tag : tags) {
        record.tags.push_back(tag.name);
    }
    // The model's title is only a suggestion here and leaves the record's own title alone. It has
    // to be read before the products are moved into the record two lines down.
    record.suggested_title = std::string(text::trim(products.title));
    // An earlier dismissal was about the old suggestions, so the new ones count as not yet
    // dismissed.
    record.ai_suggestions_dismissed = false;
    record.products = std::move(products);
    // Built after the tags, suggested title and products are in the record, so that the search
    // text is made from the new values.
    record.search_text = db::build_search_text(record, translation, speaker_names);
    auto saved = db::save_session_on(write->conn(), record);
    if (!saved) {
        return err(std::move(saved.error()));
    }
    if (!*saved) {
        return std::optional<ExtractOutcome>{};
    }
    // Only the marks: corrections written to the turns while the job ran stay.
    std::vector<db::TurnKeyFlag> flags = key_flags(SegmentationMode::Translation, translation);
    // Sequence numbers count within a segmentation, so each flag carries its set and both sets can
    // go into one update.
    std::ranges::move(key_flags(SegmentationMode::Source, source), std::back_inserter(flags));
    if (auto marked = db::update_turn_key_flags_on(write->conn(), session_id, flags); !marked) {
        return err(std::move(marked.error()));
    }
    // The products and the end of their debt land together: a start after this never extracts again. A debt made
    // since this extraction started (a resume) is not this one's to settle.
    if (owed_generation) {
        if (auto settled = db::settle_extraction_on(write->conn(), session_id, *owed_generation); !settled) {
            return err(std::move(settled.error()));
        }
    }
    if (auto committed = write->commit(); !committed) {
        return err(std::move(committed.error()));
    }
    if (auto tagged = db::save_session_tags(session_id, tags); !tagged) {
        return err(std::move(tagged.error()));
    }
    // The products are stored by now, so a failed read of the library gives an empty list and not
    // a failed job.
    auto library = db::load_tag_library();
    return std::optional<ExtractOutcome>{ExtractOutcome{
        .record = std::move(record),
        .source_turns = std::move(source),
        .tag_library = library ? std::move(*library) : std::vector<std::pair<std::string, std::uint32_t>>{},
    }};
}

}  // namespace halvet::summaries
