// One extraction from a stored meeting to its stored products through the Responses back-end and a loopback server.
#include "app/core/llm/provider_choice.h"
#include "app/core/store/tags.h"
#include "app/core/summaries/extraction_job.h"
#include "app/core/summaries/prompts.h"
#include "app/core/tests/llm/test_support.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/tests/summaries/summary_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using testing_summary::store_meeting;
using testing_summary::turn_of_a;

// Whether `text` is a string anywhere inside `value`.
bool holds_string(const json::Value& value, const std::string& text) {
    // A string must equal `text` as a whole. A match inside a longer string does not count, so the
    // transcript has to arrive as one string of its own.
    if (value.is_string()) {
        return value.get<std::string>() == text;
    }
    // Arrays and objects are both walked by value. Object keys are not compared.
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (holds_string(item, text)) {
                return true;
            }
        }
    }
    return false;
}

class ExtractionEndToEnd : public test::StoreTest {};

// The reply is queued and the meeting stored before the job is spawned. The request, the stored
// record, the tags, the marks and the search text are checked once the job has ended.
TEST_F(ExtractionEndToEnd, AStoredMeetingGetsItsProductsFromTheModel) {
    rt::TestRuntime runtime;
    auto server = llm::testing_llm::start_server(runtime);
    ASSERT_NE(server, nullptr);

    // The model's answer is JSON carried as text. `dump` below escapes it into the delta's string,
    // so it is parsed twice: first as the event, then as the products.
    const std::string answer =
        R"({"title":"Launch plan","tldr":["Ship on Friday"],"tag_matches":[{"name":"#Launch","existing":true,)"
        R"("confidence":0.8}],"quotes":[{"speaker":"A","sec":12,"source":"ship friday","target":"","key":true}]})";
    json::Value delta = {{"type", "response.output_text.delta"}, {"delta", answer}};
    server->push(testing::HttpReply::sse({
        llm::testing_llm::ev(delta.dump()),
        llm::testing_llm::ev(R"({"type":"response.completed","response":{}})"),
    }));

    // The quote at second 12 is 2 s from turn 2 and 10 s from turn 1. Only turn 2 contains "ship
    // friday", so the mark belongs there.
    std::vector<Turn> turns = {turn_of_a(1, 2, "hello all"), turn_of_a(2, 10, "we ship friday", "on vendredi")};
    PersistedSession record;
    record.title = "Standup";
    record.date = "2026-12-12";
    std::string id = store_meeting(record, turns, turns);
    // The two tags pull in different directions: the new match must leave the manual Launch as it
    // is, while Old, an earlier match, must go.
    ASSERT_TRUE(db::save_session_tags(id, {{"Launch", "manual", 1.0F}, {"Old", "ai_matched", 0.7F}}).has_value());
    record.id = id;

    llm::BackendConfig config;
    config.openai_base = server->url("/");
    config.net = llm::testing_llm::net_for(*server);
    BackendFactory factory = [config] {
        return llm::make_backend(llm::SummaryProvider{llm::SummaryProvider::ApiKey{LLMProvider::OpenAI, "sk-test-key"}},
                                 config);
    };
    // No turns are put into the inputs, so the transcript expected in the request can only come
    // from the stored ones.
    ExtractInputs inputs;
    inputs.output_lang = "English";
    inputs.tag_names = {"Launch"};
    auto job = runtime.spawn(run_extraction_job(id, record, std::move(inputs), factory,
                                                std::make_shared<std::atomic<bool>>(false), nullptr, &m_log));
    // The runtime has to be pumped for the job to advance. Joining comes after it has finished.
    ASSERT_TRUE(testing::pump_until(runtime, [&] { return job.is_finished(); }));
    auto result = job.join_blocking();
    ASSERT_TRUE(result.has_value());
    auto* outcome = std::get_if<ExtractOutcome>(&*result);
    ASSERT_NE(outcome, nullptr) << std::get<ExtractFailed>(*result).message;

    auto request = server->wait_request();
    EXPECT_EQ(request.target, "/v1/responses");
    auto body = json::Value::parse(request.body);
    EXPECT_EQ(body["instructions"],
              summaries::product_extraction_instructions("English", {"Launch"}, summaries::kDirectPreamble, ""));
    std::string transcript = testing_summary::transcript_of(turns);
    EXPECT_TRUE(holds_string(body, "（完整对话）\n（当前标题：Standup）\n\n" + transcript)) << request.body;

    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->suggested_title, "Launch plan");
    EXPECT_EQ((*stored)->products.tldr, std::vector<std::string>{"Ship on Friday"});
    EXPECT_EQ((*stored)->tags, std::vector<std::string>{"Launch"});
    auto tags = db::load_session_tags(id);
    ASSERT_TRUE(tags.has_value());
    // The answer's `#Launch` at 0.8 neither replaces the manual entry at 1.0 nor adds a second
    // row.
    EXPECT_EQ(*tags, (std::vector<PersistedTag>{{"Launch", "manual", 1.0F}}));
    auto c = conn();
    // A turn has a row in both the translation and the source set, so one marked turn counts as 2.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns WHERE f_key = 1 AND seq = 2"), 2);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns WHERE f_key = 1 AND seq = 1"), 0);
    EXPECT_TRUE(outcome->source_turns[1].key);
    // The summary line "Ship on Friday" is found in lower case, so the search text was rebuilt
    // with the new products.
    EXPECT_NE(text(c, "SELECT search_text FROM sessions").find("ship on friday"), std::string::npos);
}

}  // namespace
}  // namespace halvet::summaries
