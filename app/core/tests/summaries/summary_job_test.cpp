// The extraction job against a scripted back-end and a real database: which requests it sends (texts compared
// whole), how it falls back, chunks and reduces, what it reports, and that it writes nothing it should not.
#include "app/core/store/deletion.h"
#include "app/core/store/search.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/extraction_job.h"
#include "app/core/summaries/products_answer.h"
#include "app/core/summaries/prompts.h"
#include "app/core/summaries/transcript_input.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/tests/summaries/summary_support.h"
#include "base/rt/test_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using testing_summary::live_inputs;
using testing_summary::products_answer;
using testing_summary::prompt_line;
using testing_summary::Script;
using testing_summary::Sent;
using testing_summary::store_meeting;
using testing_summary::transcript_of;
using testing_summary::turn_of_a;
using testing_text::repeat;
using Stage = ExtractionProgress::Stage;

// Distinct texts of `chars` characters each ('1汉汉…', '2汉汉…').
std::vector<std::string> items(std::size_t count, std::size_t chars, std::string_view fill = "汉") {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string head = std::to_string(i);
        // The number counts towards the length: with `chars` 60, item 0 is "0" and 59 fills, item
        // 10 is "10" and 58. `chars` must not be below the digit count, or the unsigned
        // subtraction wraps.
        out.push_back(head + repeat(fill, chars - head.size()));
    }
    return out;
}

// A digest answer of about 21 KB (three fit a 70,000-byte group, five exceed the 100,000-byte reduce input).
std::string big_digest(std::string_view range) {
    summaries::ChunkDigest d;
    d.range = std::string(range);
    // The default fill takes three bytes in UTF-8, so six texts of 180 characters come to about
    // 3,200 bytes. Changing a count or length here shifts the group numbers the tests below
    // expect.
    d.gist = items(6, 180);
    d.entities.people = items(12, 60);
    d.entities.orgs = items(12, 80);
    d.entities.places = items(12, 80);
    d.entities.numbers = items(12, 80);
    for (const std::string& text : items(8, 180)) {
        d.actions.push_back({text, "我", "明天", false});
    }
    return json::write_compact(d);
}

// Turns whose transcript cuts into exactly `chunks` chunks.
std::vector<Turn> turns_for_chunks(std::size_t chunks) {
    const std::string line = repeat("y", 1000);
    auto make = [&](std::size_t count) {
        std::vector<Turn> turns;
        for (std::size_t i = 0; i < count; ++i) {
            turns.push_back(turn_of_a(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i), line));
        }
        return turns;
    };
    auto count_chunks = [&](std::size_t count) {
        return summaries::transcript_chunks(transcript_of(make(count))).size();
    };
    std::size_t low = 1;
    // The search needs an upper end that already gives enough chunks. It allows 80 turns of over
    // 1,000 bytes per chunk, so 3 chunks start with the range 1 to 240 and a first probe at 120.
    std::size_t high = chunks * 80;
    while (low < high) {  // the fewest turns that give `chunks` chunks
        std::size_t mid = (low + high) / 2;
        // Halving works because adding turns does not lower the chunk count. `high` keeps a count
        // that is enough, and `low` moves past those that are not.
        if (count_chunks(mid) < chunks) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // The loop finds the first count with at least `chunks` chunks. This check catches a cut that
    // would jump over the wanted number.
    EXPECT_EQ(count_chunks(low), chunks);
    return make(low);
}

// Requests are told apart by their whole instruction text, so scripts using this work only for
// runs whose output language is English.
bool is_chunk_request(const Sent& sent) {
    return sent.instructions == summaries::chunk_digest_instructions("English");
}
bool is_reduce_request(const Sent& sent) {
    return sent.instructions == summaries::digest_reduce_instructions("English");
}

// The tag list and the last argument are empty, so this matches only runs whose inputs name no
// tags.
std::string instructions(std::string_view preamble) {
    return summaries::product_extraction_instructions("English", {}, preamble, "");
}

// Builds the digest the job should hold after reading `answer`. It goes through the same parser,
// so whatever the parser changes is in the expected value too, and `range` fills in only when the
// answer left it empty.
summaries::ChunkDigest read_digest(std::string_view answer, std::string range) {
    summaries::ChunkDigest d = summaries::parse_chunk_digest(answer);
    if (d.range.empty()) {
        d.range = std::move(range);
    }
    return d;
}

// Tests set `script->answer` and perhaps `on_step`, call `run`, then look at the requests, the
// steps, the log and the database. The cancel flag stays false throughout, so a canceled result
// here comes from the state of the store.
class ExtractionJobTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        script = std::make_shared<Script>();
    }

    // Stores an empty meeting with `title` for the job to save into.
    std::string meeting(std::string title = "", std::vector<Turn> turns = {}) {
        PersistedSession record;
        record.title = std::move(title);
        record.date = "2026-12-12";
        return store_meeting(record, turns, turns);
    }

    // Runs one job to its end on the calling thread, so script lambdas may capture locals by
    // reference. The snapshot carries only the id and title; anything else in the saved record
    // must come from the store. `script` is read at the call, so a replacement has to be assigned
    // beforehand.
    ExtractResult run(const std::string& id, ExtractInputs inputs, std::string title = "") {
        PersistedSession snapshot;
        snapshot.id = id;
        snapshot.title = std::move(title);
        auto result = runtime.block_on(run_extraction_job(
            id, snapshot, std::move(inputs), testing_summary::factory_of(script), cancel,
            [this](ExtractionProgress step) {
                // Steps are recorded before the hook runs and are not cleared between runs, so a
                // test that compares the whole list has to run a single job.
                steps.push_back(step);
                if (on_step) {
                    on_step(step);
                }
            },
            &m_log));
        EXPECT_TRUE(result.has_value());
        // A job that could not be joined becomes an ordinary failure with the text "join", so
        // callers can go on inspecting the variant.
        return result ? std::move(*result) : ExtractResult{ExtractFailed{"join"}};
    }

    // Gives a marker instead of an empty text for outcomes and cancellations, so comparing with an
    // expected message fails readably.
    static std::string failure(const ExtractResult& result) {
        auto* failed = std::get_if<ExtractFailed>(&result);
        return failed != nullptr ? failed->message : "<not failed>";
    }

    // The whole line must match, prefix and numbers included.
    bool logged(std::string_view line) const {
        auto lines = m_log.lines();
        return std::ranges::find(lines, line) != lines.end();
    }

    rt::TestRuntime runtime;
    std::shared_ptr<Script> script;
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<ExtractionProgress> steps;
    // Called from inside the progress report, which lets a test change the database at an exact
    // point of the run.
    std::function<void(const ExtractionProgress&)> on_step;
};

TEST_F(ExtractionJobTest, DirectInputUpToItsBudgetElseChunks) {
    // Measured with an empty turn, so the heading and the line's own prefix count towards the
    // size. Filling up with `size - prefix.size()` letters makes the input exactly `size` bytes.
    const std::string prefix = "（完整对话）\n" + prompt_line(turn_of_a(1, 0, ""));
    // The budget is inclusive: 100,000 bytes still go out as one direct request, and one byte more
    // switches to chunks.
    for (std::size_t size : {std::size_t{100'000}, std::size_t{100'001}}) {
        SCOPED_TRACE(size);
        // A new script starts with no requests and index 0, which keeps the rounds apart.
        script = std::make_shared<Script>();
        script->answer = [](std::size_t, const Sent& sent) -> Result<std::string> {
            return is_chunk_request(sent) ? R"({"gist":["g"]})" : products_answer("Plan");
        };
        std::string text = repeat("x", size - prefix.size());
        auto result = run(meeting(), live_inputs({turn_of_a(1, 0, text)}));
        ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
        auto sent = script->requests();
        ASSERT_FALSE(sent.empty());
        if (size == 100'000) {
            EXPECT_EQ(sent[0].instructions, instructions(summaries::kDirectPreamble));
            // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 100,000
            // bytes.
            EXPECT_TRUE(sent[0].input == prefix + text);
            EXPECT_EQ(sent.size(), 1U);
        } else {
            auto chunks = summaries::transcript_chunks(prompt_line(turn_of_a(1, 0, text)));
            // One byte over the direct budget still makes a single chunk, so the chunked path can
            // run with just 1/1. The expected text is taken from the cutter itself.
            ASSERT_EQ(chunks.size(), 1U);
            EXPECT_TRUE(is_chunk_request(sent[0]));
            EXPECT_TRUE(sent[0].input == "（分段 1/1）\n" + chunks[0]);
            EXPECT_EQ(sent.back().instructions, instructions(summaries::kChunkedFinalPreamble));
        }
    }
}

TEST_F(ExtractionJobTest, TitleGoesInFrontUnlessBlankAndBlankTranscriptsSendNothing) {
    struct Case {
        std::string title;
        std::string input;
    };
    const std::string hi = prompt_line(turn_of_a(1, 5, "hi"));
    // A title of only a space and a tab counts as none: the title line and the blank line after it
    // are both left out.
    for (const Case& c :
         {Case{"Weekly", "（完整对话）\n（当前标题：Weekly）\n\n" + hi}, Case{" \t", "（完整对话）\n" + hi}}) {
        script = std::make_shared<Script>();
        script->answer = [](std::size_t, const Sent&) -> Result<std::string> { return products_answer("T"); };
        auto result = run(meeting(c.title), live_inputs({turn_of_a(1, 5, "hi")}), c.title);
        ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
        ASSERT_EQ(script->requests().size(), 1U);
        EXPECT_EQ(script->requests()[0].input, c.input);
    }

    script = std::make_shared<Script>();
    // Turns holding nothing but white space end the job before any request. No meeting needs to be
    // stored under this id, since nothing gets as far as saving.
    auto blank = run("77", live_inputs({turn_of_a(1, 0, "  "), turn_of_a(2, 3, "\n")}));
    EXPECT_EQ(failure(blank), "nothing to extract");
    EXPECT_TRUE(script->requests().empty());
}

TEST_F(ExtractionJobTest, FailedDirectRequestFallsBackByGistLength) {
    const std::vector<Turn> turns = {turn_of_a(1, 0, "hello")};
    const std::string transcript = transcript_of(turns);
    // The limit is 800 after trimming. With 799 letters the padded gist is 802 bytes long and
    // still goes to chunks, so the two spaces and the line feed do not count.
    for (std::size_t gist_size : {std::size_t{799}, std::size_t{800}}) {
        SCOPED_TRACE(gist_size);
        script = std::make_shared<Script>();
        script->answer = [](std::size_t index, const Sent& sent) -> Result<std::string> {
            // Index 0 is the direct request. Failing only that one forces the fallback while
            // letting the later requests succeed.
            if (index == 0) {
                return err("down");
            }
            return is_chunk_request(sent) ? R"({"gist":["g"]})" : products_answer("T");
        };
        std::string gist = "  " + repeat("g", gist_size) + "\n";
        auto result = run(meeting(), live_inputs(turns, gist));
        ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
        auto sent = script->requests();
        ASSERT_GE(sent.size(), 2U);
        if (gist_size == 800) {
            EXPECT_EQ(sent[1].instructions, instructions(summaries::kCompactPreamble));
            // The gist is passed with its padding, so the expected input holds whatever the input
            // builder makes of it.
            EXPECT_TRUE(sent[1].input == summaries::compact_extract_input(gist, transcript));
        } else {
            EXPECT_TRUE(is_chunk_request(sent[1]));
            EXPECT_EQ(sent[1].input, "（分段 1/1）\n" + transcript);
            // The fallback shares the chunked path's log line, so it appears even for this
            // transcript of one word.
            EXPECT_TRUE(logged("[halvet-extract] transcript exceeds direct budget; using 1 chunk(s)"));
        }
        EXPECT_TRUE(logged("[halvet-extract] direct extraction failed (down); falling back to compact/chunked"));
    }

    script = std::make_shared<Script>();
    script->answer = [](std::size_t index, const Sent&) -> Result<std::string> {
        return err(index == 0 ? "down" : "compact down");
    };
    // With a gist long enough for the compact request, a second failure is final: its own text is
    // reported rather than "down", and no chunk requests follow.
    auto compact = run("5", live_inputs(turns, repeat("g", 800)));
    EXPECT_EQ(failure(compact), "compact down");
    EXPECT_EQ(script->requests().size(), 2U);
}

TEST_F(ExtractionJobTest, UnreadableChunksAreSkippedAndEmptyRangesNamed) {
    auto turns = turns_for_chunks(7);
    const std::string chunk_three = R"({"range":"","gist":["three"]})";
    script->answer = [&](std::size_t, const Sent& sent) -> Result<std::string> {
        if (is_chunk_request(sent)) {
            // Only the third of seven chunks can be read. It leaves its range empty, so the job
            // must name it after its position.
            return sent.input.starts_with("（分段 3/7）") ? chunk_three : "not json at all";
        }
        return products_answer("T");
    };
    auto result = run(meeting(), live_inputs(turns));
    ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
    auto sent = script->requests();
    // Seven chunk requests and the final one. The unreadable answers are not asked for again, and
    // a single digest needs no reduce request.
    ASSERT_EQ(sent.size(), 8U);
    EXPECT_EQ(sent.back().instructions, instructions(summaries::kChunkedFinalPreamble));
    EXPECT_TRUE(sent.back().input == summaries::digest_reduce_input("", {read_digest(chunk_three, "分段 3/7")}));

    script = std::make_shared<Script>();
    // When no chunk yields a digest the job fails after its three chunk requests, without sending
    // a final request over nothing.
    script->answer = [](std::size_t, const Sent&) -> Result<std::string> { return "```nothing```"; };
    auto empty = run("8", live_inputs(turns_for_chunks(3)));
    EXPECT_EQ(failure(empty), "came back empty");
    EXPECT_EQ(script->requests().size(), 3U);
}

TEST_F(ExtractionJobTest, ReducePassesGroupUntilTheInputFitsAndReportEachStep) {
    // With three digests to a group, 28 make 10 groups and those 10 answers make 4. Four digests
    // of about 21 KB are some 84 KB, below the 100,000-byte reduce input, so there is no third
    // pass.
    auto turns = turns_for_chunks(28);
    script->answer = [](std::size_t, const Sent& sent) -> Result<std::string> {
        if (is_chunk_request(sent)) {
            return big_digest("c");
        }
        if (is_reduce_request(sent)) {
            // The first group of the second pass leaves its range to the job.
            bool second_pass_first = sent.input.find(R"("range":"r1)") != std::string::npos;
            // First-pass groups hold chunk digests ranged "c" and are answered with "r1". An input
            // that contains "r1" therefore belongs to the second pass, where the empty range makes
            // the job supply a name.
            return big_digest(second_pass_first ? "" : "r1");
        }
        return products_answer("T");
    };
    auto result = run(meeting(), live_inputs(turns));
    ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);

    // The whole sequence is compared, so a missing, repeated or reordered report fails. Fields not
    // named here keep their defaults: chunk steps, for instance, carry no pass number of their
    // own.
    std::vector<ExtractionProgress> expected = {{.stage = Stage::Prepare}};
    for (std::uint32_t i = 1; i <= 28; ++i) {
        expected.push_back({.stage = Stage::Chunk, .current = i, .total = 28});
    }
    for (std::uint32_t g = 1; g <= 10; ++g) {
        expected.push_back({.stage = Stage::Reduce, .pass = 1, .current = g, .total = 10});
    }
    for (std::uint32_t g = 1; g <= 4; ++g) {
        expected.push_back({.stage = Stage::Reduce, .pass = 2, .current = g, .total = 4});
    }
    expected.push_back({.stage = Stage::Final});
    expected.push_back({.stage = Stage::Saving});
    EXPECT_EQ(steps, expected);
    // The name the job gave the first group of pass 2 must reach the final request, since that is
    // where the digests end up.
    EXPECT_NE(script->requests().back().input.find(R"("range":"归并轮次 2 组 1/4")"), std::string::npos);
    EXPECT_TRUE(logged("[halvet-extract] reducing 28 digests into 10 group(s), round 1"));
}

TEST_F(ExtractionJobTest, AReducePassWithoutDigestsKeepsThePreviousOnes) {
    struct Case {
        std::string first_group;
        std::string second_group;
        bool keeps_chunks;
    };
    const std::string merged = R"({"range":"m","gist":["merged"]})";
    // Six digests of about 21 KB exceed the reduce input and form two groups of three. If both
    // answers are unreadable, the six chunk digests stay; if only the first is, its three digests
    // are dropped and the merged second group goes on alone.
    for (const Case& c : {Case{"not json", "not json", true}, Case{"not json", merged, false}}) {
        script = std::make_shared<Script>();
        int reduces = 0;
        script->answer = [&](std::size_t, const Sent& sent) -> Result<std::string> {
            if (is_chunk_request(sent)) {
                return big_digest("c");
            }
            if (is_reduce_request(sent)) {
                // Counts reduce requests as it answers: the first gets `first_group`, later ones
                // get `second_group`.
                return ++reduces == 1 ? c.first_group : c.second_group;
            }
            return products_answer("T");
        };
        auto result = run(meeting(), live_inputs(turns_for_chunks(6)));
        ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
        std::vector<summaries::ChunkDigest> digests;
        if (c.keeps_chunks) {
            digests.assign(6, read_digest(big_digest("c"), ""));
        } else {
            digests.push_back(read_digest(merged, ""));
        }
        // A pass that produced nothing is not tried again. In the first case the six digests go to
        // the final request although they are over the size limit.
        EXPECT_EQ(reduces, 2);
        EXPECT_TRUE(script->requests().back().input == summaries::digest_reduce_input("", digests));
    }
}

TEST_F(ExtractionJobTest, DigestsTooLargeToGroupGoStraightToTheFinalRequest) {
    // Control characters are written as six-byte escapes: each digest alone is over a group's budget.
    auto huge = [](std::string_view range) {
        summaries::ChunkDigest d;
        d.range = std::string(range);
        // Six bytes per character bring the texts of one digest to about 62,000 bytes, against
        // some 18,000 for the same kind of fill in `big_digest`. Two cannot share a 70,000-byte
        // group, so grouping would turn three digests into three again.
        d.gist = items(6, 180, "\x01");
        d.tags = items(8, 40, "\x01");
        d.entities.people = items(12, 60, "\x01");
        d.entities.orgs = items(12, 80, "\x01");
        d.entities.places = items(12, 80, "\x01");
        d.entities.numbers = items(12, 80, "\x01");
        for (const std::string& text : items(8, 180, "\x01")) {
            d.actions.push_back({text, "", "", false});
            d.decisions.push_back({text, ""});
        }
        for (const std::string& text : items(6, 220, "\x01")) {
            d.quotes.push_back({"A", 1, text, text, true});
        }
        return json::write_compact(d);
    };
    script->answer = [&](std::size_t index, const Sent& sent) -> Result<std::string> {
        // The request index becomes the range, which makes the three digests distinct and lets the
        // final input show their order.
        return is_chunk_request(sent) ? huge(std::to_string(index)) : products_answer("T");
    };
    auto result = run(meeting(), live_inputs(turns_for_chunks(3)));
    ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
    auto sent = script->requests();
    // Three chunk requests and the final one: no reduce request is sent when grouping cannot lower
    // the number of digests.
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_TRUE(sent[3].input ==
                summaries::digest_reduce_input(
                    "", {read_digest(huge("0"), ""), read_digest(huge("1"), ""), read_digest(huge("2"), "")}));
    EXPECT_TRUE(logged("[halvet-extract] digest reduce input still large but cannot group further (3 digests)"));
}

TEST_F(ExtractionJobTest, FailedRequestsEndTheJobWithTheirTexts) {
    struct Case {
        std::size_t chunks;
        std::function<bool(const Sent&)> fails;
        std::string message;
    };
    // Chunk and reduce failures are prefixed with their position, while a failed final request
    // passes its text on unchanged. Six digests are needed for the second case, as they form two
    // groups; three are about 63 KB and go straight to the final request, which the third case
    // fails.
    const std::vector<Case> cases = {
        {3, [](const Sent& s) { return s.input.starts_with("（分段 2/3）"); }, "分段 2/3 提取失败：boom"},
        {6, [](const Sent& s) { return is_reduce_request(s); }, "分段摘要归并失败（第 1/2 组）：boom"},
        {3, [](const Sent& s) { return !is_chunk_request(s) && !is_reduce_request(s); }, "boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        script = std::make_shared<Script>();
        script->answer = [&](std::size_t, const Sent& sent) -> Result<std::string> {
            // Tested before the normal answers, so the chosen request fails whatever its kind.
            if (c.fails(sent)) {
                return err("boom");
            }
            return is_chunk_request(sent) ? big_digest("c") : products_answer("T");
        };
        std::string id = meeting("Kept");
        EXPECT_EQ(failure(run(id, live_inputs(turns_for_chunks(c.chunks)))), c.message);
        auto stored = db::load_session(id);
        ASSERT_TRUE(stored && *stored);
        // The meeting is still there but has received no products: a failed run saves nothing, not
        // even from chunks that succeeded.
        EXPECT_TRUE((*stored)->products.tldr.empty());
    }
}

TEST_F(ExtractionJobTest, AMeetingDeletedAfterTheLastCancelCheckIsNotBroughtBack) {
    std::string id = meeting("Gone soon");
    script->answer = [](std::size_t, const Sent&) -> Result<std::string> { return products_answer("Title"); };
    on_step = [&](const ExtractionProgress& step) {
        // Saving is reported just before the job writes, so the deletion falls between the model's
        // answer and the save. A save that inserted a missing row would bring the meeting back.
        if (step.stage == Stage::Saving) {
            EXPECT_TRUE(db::delete_session_with_audio_scope(id, false).has_value());
        }
    };
    auto result = run(id, live_inputs({turn_of_a(1, 0, "hello")}));
    EXPECT_TRUE(std::holds_alternative<ExtractCanceled>(result));
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored.has_value());
    // The load itself succeeds and holds an empty optional, which is how a missing meeting differs
    // from a database error.
    EXPECT_FALSE(stored->has_value());
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_TRUE(logged(fmt::format("[halvet-extract] CANCELED: session {} (deleted/resumed mid-run)", id)));
}

TEST_F(ExtractionJobTest, EditsMadeWhileTheModelRunsSurviveTheSave) {
    // The quote at second 2 lies 2 s from the first turn and 38 s from the second, so only the
    // first can be marked.
    std::vector<Turn> turns = {turn_of_a(1, 0, "hello there"), turn_of_a(2, 40, "later")};
    std::string id = meeting("Draft", turns);
    script->answer = [&](std::size_t, const Sent&) -> Result<std::string> {
        auto c = conn();
        // There is no filter on the set, so the row with seq 1 changes in both. The script runs
        // while the job waits for its answer, after the transcript was put into the request.
        exec(c, "UPDATE turns SET source_text = 'hello, corrected', speaker_key = 'B' WHERE seq = 1");
        auto record = db::load_session(id);
        EXPECT_TRUE(record && *record);
        (*record)->title = "Renamed meanwhile";
        EXPECT_TRUE(db::save_session(**record).has_value());
        return R"({"title":"T","quotes":[{"speaker":"A","sec":2,"source":"hello","target":"","key":true}]})";
    };
    ExtractInputs inputs;
    inputs.output_lang = "English";
    // The snapshot still says "Draft". Finding the new title afterwards shows that the save starts
    // from the stored record and not from the snapshot.
    auto result = run(id, std::move(inputs), "Draft");
    ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
    EXPECT_EQ(std::get<ExtractOutcome>(result).record.title, "Renamed meanwhile");

    auto c = conn();
    for (std::string_view set : {"translation", "source"}) {
        EXPECT_EQ(text(c, fmt::format("SELECT source_text FROM turns WHERE seq = 1 AND segmentation = '{}'", set)),
                  "hello, corrected");
        EXPECT_EQ(text(c, fmt::format("SELECT speaker_key FROM turns WHERE seq = 1 AND segmentation = '{}'", set)),
                  "B");
        // The mark reaches the edited rows without putting back the older text or speaker the job
        // had read.
        EXPECT_EQ(scalar(c, fmt::format("SELECT f_key FROM turns WHERE seq = 1 AND segmentation = '{}'", set)), 1);
        EXPECT_EQ(scalar(c, fmt::format("SELECT f_key FROM turns WHERE seq = 2 AND segmentation = '{}'", set)), 0);
    }
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->title, "Renamed meanwhile");
    EXPECT_EQ((*stored)->suggested_title, "T");
}

// The end of a meeting queues its save, which waits for the diarizer's last pass, and starts the extraction at once:
// the products go into the record that save wrote, not into the live snapshot it replaces, and the outcome the window
// adopts holds the saved figures.
TEST_F(ExtractionJobTest, TheProductsGoIntoTheRecordOfTheMeetingsEarlierQueuedSave) {
    std::string id = meeting("Weekly sync");
    std::promise<void> gate;
    // Filled from the progress hook, because the receiver exists only once the write has been
    // submitted.
    std::optional<rt::OneShotReceiver<bool>> end_saved;
    script->answer = [&](std::size_t, const Sent&) -> Result<std::string> { return products_answer("Title"); };
    on_step = [&](const ExtractionProgress& step) {
        if (step.stage != Stage::Saving) {
            return;
        }
        // Submitted while Saving is being reported, this write stands in the meeting's queue ahead
        // of the job's own. The job must load the record after it has run, or the figures set here
        // would be lost.
        end_saved = db::session_writes().submit(id, [id, opened = gate.get_future().share()] {
            opened.wait();
            auto record = db::load_session(id);
            if (!record || !*record) {
                return false;
            }
            (*record)->words_peer = 212;
            (*record)->speaker_count = 1;
            return db::save_session(**record).has_value();
        });
        // Opened only after the submit, so the write is in the queue before it can finish. Without
        // this the queued write would wait forever, with the job's save behind it.
        gate.set_value();
    };
    auto result = run(id, live_inputs({turn_of_a(1, 0, "hello")}));
    ASSERT_TRUE(std::holds_alternative<ExtractOutcome>(result)) << failure(result);
    EXPECT_EQ(std::get<ExtractOutcome>(result).record.words_peer, 212U);
    ASSERT_TRUE(end_saved);
    // The receiver must deliver true: the queued write found the record and saved it.
    EXPECT_EQ(runtime.block_on(end_saved->recv()).value_or(std::nullopt), std::optional<bool>(true));

    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    // The figures of the queued save and the title of the extraction stand in one record, so
    // neither write replaced the other.
    EXPECT_EQ((*stored)->words_peer, 212U);
    EXPECT_EQ((*stored)->speaker_count, 1U);
    EXPECT_EQ((*stored)->suggested_title, "Title");
}

}  // namespace
}  // namespace halvet::summaries
