#include "diarization/sidecar/second_voice.h"

#include "diarization/sidecar/cepstrum.h"
#include "diarization/sidecar/voice_overlaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace halvet::sidecar {
namespace {

TEST(SecondVoiceTest, OneValuePerCepstrumFrameAndNoneVoicedInNoiseOrSilence) {
    std::mt19937 random(3);
    std::vector<std::int16_t> hiss;
    std::normal_distribution<double> noise(0.0, 3000.0);
    for (int i = 0; i < 24000; ++i) {
        hiss.push_back(static_cast<std::int16_t>(std::lround(noise(random))));
    }
    for (const auto& samples : {hiss, std::vector<std::int16_t>(24000, 0)}) {
        SecondVoiceDetector detector(24000);
        CepstrumExtractor cepstra(24000, 20);
        std::vector<float> values;
        std::size_t frames = 0;
        // Pieces of odd sizes: the frames do not depend on how the samples arrive.
        for (std::size_t at = 0; at < samples.size(); at += 777) {
            const auto piece = std::span(samples).subspan(at, std::min<std::size_t>(777, samples.size() - at));
            detector.push(piece, values);
            cepstra.push(piece, [&](std::span<const float>, float) { ++frames; });
        }
        EXPECT_EQ(values.size(), frames);
        EXPECT_EQ(std::count_if(values.begin(), values.end(), [](float v) { return v > 0.0f; }), 0);
    }
}

TEST(SecondVoiceTest, AWindowHoldsASecondVoiceWellAboveItsSpeakersUsualShare) {
    struct Case {
        double share;
        double typical;
        bool second;
    };
    const Case cases[] = {
        {0.20, 0.06, true},   // a clean voice with another under it
        {0.10, 0.06, false},  // the clean voice's own spread
        {0.06, 0.02, false},  // three times a tiny share is still a handful of frames
        {0.30, 0.20, false},  // a voice whose own changes leave much remainder
        {0.40, 0.20, true},  {0.00, 0.00, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holds_second_voice(c.share, c.typical), c.second) << c.share << " of " << c.typical;
    }
}

}  // namespace
}  // namespace halvet::sidecar
