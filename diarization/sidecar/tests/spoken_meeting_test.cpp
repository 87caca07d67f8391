// The developer tool's meeting: the loopback realtime service transcribes each sentence while the program hears that
// sentence's voice, so that the turns a client times by the audio take their own speakers.
#include "testing/spoken_meeting.h"

#include "base/json/json.h"
#include "diarization/sidecar/testing/conversation.h"
#include "testing/numbers_meeting.h"
#include "testing/temp_dir.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::sidecar {
namespace {

using halvet::testing::openai_script::TimedEvent;

struct Span {
    std::uint64_t first_ms = 0;
    std::uint64_t last_ms = 0;
};

// From each sentence's first transcribed word to its last, in script time.
std::vector<Span> transcribed_spans(const std::vector<TimedEvent>& script,
                                    std::span<const halvet::testing::openai_script::Sentence> sentences) {
    std::vector<Span> spans;
    std::string said;
    for (const TimedEvent& event : script) {
        const auto parsed = json::parse(event.json);
        if (!parsed || (*parsed)["type"].get<std::string>() != "session.input_transcript.delta") {
            continue;
        }
        const auto at = static_cast<std::uint64_t>(event.at.count());
        if (said.empty()) {
            spans.push_back({at, at});
        }
        spans.back().last_ms = at;
        said += (*parsed)["delta"].get<std::string>();
        if (spans.size() <= sentences.size() && said == sentences[spans.size() - 1].source) {
            said.clear();
        }
    }
    return spans;
}

// The label the program gives most of the frames of the span; none when it gives none.
std::optional<std::string> dominant(const std::vector<std::optional<std::string>>& labels, Span span) {
    std::map<std::string, int> frames;
    for (std::uint64_t ms = span.first_ms; ms <= span.last_ms && ms / 10 < labels.size(); ms += 10) {
        if (const auto& label = labels[ms / 10]) {
            ++frames[*label];
        }
    }
    const auto most = std::ranges::max_element(frames, {}, [](const auto& entry) { return entry.second; });
    return most == frames.end() ? std::nullopt : std::optional<std::string>(most->first);
}

TEST(SpokenMeetingTest, EachSentenceIsTranscribedWhileTheProgramHearsItsOwnVoice) {
    halvet::testing::TempDir temp;
    const auto& sentences = halvet::testing::numbers_meeting::sentences();
    const auto meeting = halvet::testing::speak_meeting(sentences, halvet::testing::numbers_meeting::kVoices,
                                                        temp.path(), {.piece_chars = 3});
    ASSERT_TRUE(meeting) << meeting.error();
    const auto output = testing::run_program(halvet::testing::diarizer_path(), meeting->talk.samples);
    ASSERT_TRUE(output) << output.error();
    const auto& samples = meeting->talk.samples;
    const auto labels = testing::labels_per_frame(samples.size() / 240 + 1, testing::lines_of(*output));

    // The script's time runs from the first audible sample the service receives.
    const auto onset = std::ranges::find_if(
        samples, [](std::int16_t s) { return std::abs(int{s}) > halvet::testing::openai_script::kAudiblePeak; });
    const auto onset_ms = static_cast<std::uint64_t>(onset - samples.begin()) / 24;
    std::vector<std::optional<std::string>> speakers;
    for (const Span& span : transcribed_spans(meeting->script, sentences)) {
        speakers.push_back(dominant(labels, {span.first_ms + onset_ms, span.last_ms + onset_ms}));
    }

    // The voices alternate: awb, slt, awb, slt.
    ASSERT_EQ(speakers.size(), sentences.size());
    EXPECT_TRUE(speakers[0] && speakers[1]) << *output;
    EXPECT_NE(speakers[0], speakers[1]);
    EXPECT_EQ(speakers[0], speakers[2]);
    EXPECT_EQ(speakers[1], speakers[3]);
}

}  // namespace
}  // namespace halvet::sidecar
