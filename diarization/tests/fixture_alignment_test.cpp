/*
 * Tests the steps that tie a captured recording back to the audio that was played. Helpers build
 * WAV and RTTM input byte by byte, and the tests follow the chain: parse the source, surround it
 * with two probe signals, locate both in the capture, derive a linear sample mapping from them,
 * and use it to shift RTTM rows and compare content. Positions are counted in samples at 24 kHz,
 * so 24000 samples are one second. Noise and probes come from fixed seeds, which keeps the
 * expected positions exact. Error texts are compared in full, so rewording one breaks a test here.
 */
#include "diarization/fixture_alignment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace halvet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, as RIFF requires, whatever the byte order of the host.
void put32(Bytes& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> s));
    }
}

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The size field holds the body length without the pad byte. A body of odd length gets one zero
// byte after it so that the next chunk starts at an even offset.
Bytes chunk(std::string_view id, const Bytes& body) {
    Bytes out(id.begin(), id.end());
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) {
        out.push_back(0);
    }
    return out;
}

// Lays out a 16-byte PCM fmt body: format, channels, rate, byte rate, block alignment, bits. For
// mono 16-bit at 24000 Hz the alignment is (16 + 7) / 8 * 1 = 2 and the byte rate 48000. `extra`
// appends zero bytes to make the body longer than 16.
Bytes fmt_body(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::size_t extra = 0) {
    Bytes out;
    put16(out, 1);
    put16(out, channels);
    put32(out, rate);
    const auto align = static_cast<std::uint16_t>((bits + 7) / 8 * channels);
    put32(out, rate * align);
    put16(out, align);
    put16(out, bits);
    out.resize(out.size() + extra, 0);
    return out;
}

// The size field counts the "WAVE" tag and the chunks but not the first 8 bytes. `size_adjust`
// makes it wrong by that many bytes while the content stays intact.
Bytes riff(const std::vector<Bytes>& chunks, int size_adjust = 0) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) {
        body.insert(body.end(), c.begin(), c.end());
    }
    Bytes out{'R', 'I', 'F', 'F'};
    put32(out, static_cast<std::uint32_t>(static_cast<int>(body.size()) + size_adjust));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes samples_body(const std::vector<std::int16_t>& samples) {
    Bytes out;
    for (const std::int16_t s : samples) {
        put16(out, static_cast<std::uint16_t>(s));
    }
    return out;
}

Bytes rttm_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Deterministic broadband noise of a given amplitude.
std::vector<std::int16_t> noise(std::size_t n, std::uint32_t seed, int amplitude = 6000) {
    std::vector<std::int16_t> out(n);
    std::uint32_t state = seed;
    for (std::int16_t& s : out) {
        // Unsigned arithmetic wraps at 2^32, which the generator relies on. The upper 16 bits are
        // then reduced to 0 to 2 * amplitude and centred, so an amplitude of 6000 gives samples
        // from -6000 to 6000.
        state = state * 1664525U + 1013904223U;
        s = static_cast<std::int16_t>(static_cast<int>(state >> 16) % (2 * amplitude + 1) - amplitude);
    }
    return out;
}

void place(std::vector<std::int16_t>& into, std::size_t at, const std::vector<std::int16_t>& what) {
    std::copy(what.begin(), what.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(FixtureWav, ChunkLayoutsAndRefusals) {
    const Bytes fmt16 = chunk("fmt ", fmt_body(1, 24000, 16));
    const Bytes data = chunk("data", samples_body({1, -2, 3}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;  // empty: parses
    };
    // Chunk order is free and unknown chunks are skipped, but the RIFF size must match exactly,
    // fmt and data may appear once each, and nothing may follow the last chunk. Four stray bytes
    // are too short for an 8-byte chunk header, hence trailing bytes rather than a truncated
    // chunk. The 18-byte fmt is refused for its length although its first 16 bytes are the
    // accepted ones.
    const std::vector<Case> cases = {
        {"canonical", riff({fmt16, data}), ""},
        {"list before fmt", riff({chunk("LIST", Bytes(6, 'x')), fmt16, data}), ""},
        {"odd chunk with pad byte", riff({fmt16, chunk("junk", Bytes(5, 'y')), data}), ""},
        {"data before fmt", riff({data, fmt16}), ""},
        {"riff size one short", riff({fmt16, data}, -1), "s.wav RIFF size does not exactly match the source bytes"},
        {"not riff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "s.wav is not a RIFF/WAVE source"},
        {"header only", riff({}), "s.wav is missing its WAV fmt chunk"},
        {"no fmt", riff({data}), "s.wav is missing its WAV fmt chunk"},
        {"18-byte fmt", riff({chunk("fmt ", fmt_body(1, 24000, 16, 2)), data}),
         "s.wav must use one canonical 16-byte PCM WAV fmt chunk"},
        {"48 kHz stereo", riff({chunk("fmt ", fmt_body(2, 48000, 16)), chunk("data", Bytes(8, 0))}),
         "s.wav must be canonical 24 kHz mono PCM16 for sample-exact alignment"},
        {"3-byte data", riff({fmt16, chunk("data", Bytes(3, 0))}), "s.wav has no complete WAV audio frames"},
        {"empty data", riff({fmt16, chunk("data", {})}), "s.wav has no complete WAV audio frames"},
        {"two data chunks", riff({fmt16, data, data}), "s.wav contains multiple WAV data chunks"},
        {"two fmt chunks", riff({fmt16, fmt16, data}), "s.wav contains multiple WAV fmt chunks"},
        {"trailing bytes", riff({fmt16, data, Bytes{'a', 'b', 'c', 'd'}}), "s.wav contains trailing WAV bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_fixture_wav("s.wav", c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->samples, (std::vector<std::int16_t>{1, -2, 3}));
            EXPECT_EQ(parsed->frames, 3U);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    // A chunk that claims more than the file holds.
    Bytes truncated = riff({fmt16, data});
    // The data chunk is the last 14 bytes: 4 for the id, 4 for the size, 6 for three samples. Ten
    // from the end is therefore the low byte of the size, which changes from 6 to 127.
    truncated[truncated.size() - 10] = 0x7F;  // the data chunk's size
    auto bad = parse_fixture_wav("s.wav", truncated);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "s.wav contains a truncated WAV chunk");
    // A block alignment that disagrees with the bits.
    Bytes odd_align = fmt_body(1, 24000, 16);
    // Byte 12 is the low byte of the block alignment. Mono 16-bit needs 2, so 4 contradicts the
    // other fields.
    odd_align[12] = 4;
    auto unplayable = parse_fixture_wav("s.wav", riff({chunk("fmt ", odd_align), data}));
    ASSERT_FALSE(unplayable);
    EXPECT_EQ(unplayable.error(), "s.wav must contain playable integer PCM WAV audio");
}

TEST(FixtureWav, CanonicalBytesRoundTrip) {
    const std::vector<std::int16_t> samples{0, 32767, -32768, -1};
    auto bytes = canonical_wav_bytes(samples);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 44U + 8U);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 52 - 8 = 44.
    EXPECT_EQ((*bytes)[4], 36 + 8);
    EXPECT_EQ((*bytes)[28], 0x80);  // byte rate 48000 = 0xBB80
    auto parsed = parse_fixture_wav("p.wav", *bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->samples, samples);
}

TEST(FixtureRttm, ParsesRowsAndRoundsHalfAwayFromZero) {
    // The rows mix what the parser must tolerate: CRLF and LF endings, a comment, a blank line,
    // leading spaces, rows of 10, 8 and 9 fields, and a last line without a newline.
    const Bytes text = rttm_bytes(
        "# reference\r\n"
        "\n"
        "SPEAKER meet 1 1.00002 2.5 <NA> <NA> alice <NA> <NA>\r\n"
        "  SPEAKER meet 1 0.0000625 0.00001 <NA> <NA> bob\n"
        "SPEAKER meet 1 3 1 <NA> <NA> carol <NA>");
    auto rttm = FixtureReferenceRttm::parse("r.rttm", text);
    ASSERT_TRUE(rttm) << rttm.error();
    ASSERT_EQ(rttm->rows.size(), 3U);
    EXPECT_EQ(rttm->rows[0].start_sample, 24000U);  // 24000.48 rounds down
    EXPECT_EQ(rttm->rows[0].duration_samples, 60000U);
    EXPECT_EQ(rttm->rows[0].fields.size(), 10U);
    EXPECT_EQ(rttm->rows[1].start_sample, 2U);  // 1.5 rounds away from zero
    // 0.00001 s is 0.24 samples, which rounds to zero even though the text gives a positive
    // duration.
    EXPECT_EQ(rttm->rows[1].duration_samples, 0U);
    EXPECT_EQ(rttm->end_sample, 96000U);

    // The zero-sample row is accepted here and refused when rendered.
    auto identity = FixtureSampleMapping::create(0, 0, 1, 1);
    ASSERT_TRUE(identity);
    auto rendered = rttm->render_shifted("run", *identity, 0);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), "aligned RTTM interval has non-positive duration");
}

TEST(FixtureRttm, RefusalsNameTheLineCountedOverAllLines) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::string error;
    };
    // Line numbers count comments and blank lines too, so the first row reports 3. Eight fields
    // are the minimum; seven are refused. For the range limits, 2^64 / 24000 is about
    // 768614336404564.65 s. Near that size doubles are 0.125 apart, so .8 becomes .75 and lands
    // above 2^64 samples, while .6 becomes .625 and its product rounds to exactly 2^64. In the
    // last row the bad byte is at offset 20, counted from 0.
    const std::vector<Case> cases = {
        {"# c\n\nSPEAKER a 1 0 1 x y\n", "r.rttm:3 is not an RTTM SPEAKER row"},
        {"speaker a 1 0 1 x y z\n", "r.rttm:1 is not an RTTM SPEAKER row"},
        {"SPEAKER a 1 zero 1 x y z\n", "r.rttm:1 has a bad RTTM start"},
        {"SPEAKER a 1 0 1s x y z\n", "r.rttm:1 has a bad RTTM duration"},
        {"SPEAKER a 1 -1 1 x y z\n", "r.rttm:1 requires finite non-negative start and positive duration"},
        {"SPEAKER a 1 0 0 x y z\n", "r.rttm:1 requires finite non-negative start and positive duration"},
        {"SPEAKER a 1 inf 1 x y z\n", "r.rttm:1 requires finite non-negative start and positive duration"},
        {"SPEAKER a 1 768614336404564.8 1 x y z\n", "r.rttm:1 RTTM start is outside the supported range"},
        {"SPEAKER a 1 0 768614336404564.8 x y z\n", "r.rttm:1 RTTM duration is outside the supported range"},
        // Exactly 2^64 samples passes the range check and saturates, so the interval is what overflows.
        {"SPEAKER a 1 768614336404564.6 1 x y z\n", "r.rttm:1 RTTM interval overflows"},
        {"# only comments\n\n", "r.rttm contains no RTTM SPEAKER rows"},
        {"SPEAKER a 1 0 1 x y \xff\n", "r.rttm is not UTF-8 RTTM: invalid UTF-8 sequence at byte 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto rttm = FixtureReferenceRttm::parse("r.rttm", rttm_bytes(c.text));
        ASSERT_FALSE(rttm);
        EXPECT_EQ(rttm.error(), c.error);
    }
    // The same saturated length fits when the start is zero, because the end then equals the
    // largest 64-bit value instead of passing it. "-0" counts as zero, not as a negative start.
    auto full = FixtureReferenceRttm::parse("r.rttm", rttm_bytes("SPEAKER a 1 -0 768614336404564.6 x y z\n"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->rows[0].duration_samples, kMax);
    EXPECT_EQ(full->end_sample, kMax);
}

TEST(FixtureRttm, RendersOnCapturedTime) {
    auto rttm = FixtureReferenceRttm::parse("r.rttm", rttm_bytes("SPEAKER src  1   1 2 <NA> <NA> alice <NA> <NA>\n"
                                                                 "SPEAKER src 1 0.5 0.25 <NA> <NA> bob <NA> <NA>\n"));
    ASSERT_TRUE(rttm) << rttm.error();
    auto identity = FixtureSampleMapping::create(0, 0, 1, 1);
    // Rendered rows keep the order of the input, although bob starts first. The id src is replaced
    // by the given run id, runs of spaces collapse and times get six decimals.
    auto same = rttm->render_shifted("run-7", *identity, 0);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same,
              "SPEAKER run-7 1 1.000000 2.000000 <NA> <NA> alice <NA> <NA>\n"
              "SPEAKER run-7 1 0.500000 0.250000 <NA> <NA> bob <NA> <NA>\n");
    // The lead probe of 12000 samples delays the source; the capture starts 2400 samples later and runs at half
    // the rate.
    auto mapping = FixtureSampleMapping::create(0, 2400, 2, 1);
    // alice starts at sample 24000. Adding the lead gives 36000, half of that is 18000, and 2400
    // more makes 20400, or 0.85 s. The duration of 48000 samples halves to 24000, or 1 s.
    auto shifted = rttm->render_shifted("run-7", *mapping, 12000);
    ASSERT_TRUE(shifted) << shifted.error();
    EXPECT_EQ(shifted->substr(0, shifted->find('\n')), "SPEAKER run-7 1 0.850000 1.000000 <NA> <NA> alice <NA> <NA>");
    auto overflow = rttm->render_shifted("run-7", *identity, std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "shifted RTTM start overflows");
}

TEST(FixtureProbes, SeedAndProbesAreFixedByTheirInputs) {
    // Golden vector shared with the tool that writes fixture requests.
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    EXPECT_EQ(derive_fixture_probe_seed(2, {kFixtureProbeSchema, "run-1", a, b, "human_verified", "ev-1"}),
              16165380242162521242ULL);
    // Framing keeps field boundaries: moving a byte between fields changes the seed.
    EXPECT_NE(derive_fixture_probe_seed(2, {"ab", "c", "", "", "", ""}),
              derive_fixture_probe_seed(2, {"a", "bc", "", "", "", ""}));
    // Pins the generator's output. Tests that build both playback and capture from this function
    // would still pass if its samples changed.
    EXPECT_EQ(fixture_probe(1, 4), (std::vector<std::int16_t>{-2048, -1792, 433, 1877}));

    const Bytes source = riff({chunk("fmt ", fmt_body(1, 24000, 16)), chunk("data", samples_body(noise(100, 3)))});
    auto first = derive_fixture_playback("s.wav", source, 77, 6000);
    auto again = derive_fixture_playback("s.wav", source, 77, 6000);
    auto other = derive_fixture_playback("s.wav", source, 78, 6000);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first->wav_bytes, again->wav_bytes);
    EXPECT_EQ(first->samples.size(), 12100U);
    EXPECT_EQ(first->source_samples, 100U);
    EXPECT_NE(std::vector<std::int16_t>(first->samples.begin(), first->samples.begin() + 6000),
              std::vector<std::int16_t>(other->samples.begin(), other->samples.begin() + 6000));
    // The tail probe differs from the lead.
    EXPECT_NE(std::vector<std::int16_t>(first->samples.begin(), first->samples.begin() + 6000),
              std::vector<std::int16_t>(first->samples.end() - 6000, first->samples.end()));

    // With no samples both probes are empty and therefore equal, so a length of zero is caught by
    // the check that they differ.
    auto none = derive_fixture_playback("s.wav", source, 77, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "derived alignment probes must be distinct");
    auto bad_source = derive_fixture_playback("s.wav", Bytes{1, 2, 3}, 77, 6000);
    ASSERT_FALSE(bad_source);
    EXPECT_EQ(bad_source.error(), "s.wav is not a RIFF/WAVE source");
}

TEST(FixtureProbes, LocatesAProbeAndRefusesAmbiguity) {
    const std::vector<std::int16_t> probe = fixture_probe(99, 6000);
    // A white probe correlates at one lag only: every offset from the search start must be found, not only those
    // on a multiple of the coarse stride.
    for (std::size_t at = 5000; at < 5008; ++at) {
        SCOPED_TRACE(at);
        std::vector<std::int16_t> shifted(30000, 0);
        place(shifted, at, probe);
        auto located = locate_probe(probe, shifted, 0, 20000);
        ASSERT_TRUE(located) << located.error();
        EXPECT_EQ(located->capture_start, at);
    }
    std::vector<std::int16_t> captured(30000, 0);
    place(captured, 5003, probe);

    // The two bounds are the first and last candidate start, both included. With 30000 captured
    // samples and a probe of 6000, the last possible start is 24000.
    auto found = locate_probe(probe, captured, 0, 20000);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->capture_start, 5003U);
    EXPECT_NEAR(found->peak, 1.0, 1e-12);
    EXPECT_LT(found->second, 0.75);

    // A single candidate has no second peak.
    auto single = locate_probe(probe, captured, 5003, 5003);
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->capture_start, 5003U);
    // -1.0 is the lowest value a correlation can have, so a sole candidate still passes the margin
    // test.
    EXPECT_EQ(single->second, -1.0);

    // The same probe twice, far apart and equally strong.
    place(captured, 15003, probe);
    auto twice = locate_probe(probe, captured, 0, 20000);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(),
              "alignment correlation is low-confidence or ambiguous (peak=1.0000, second=1.0000, margin=0.0000)");

    // A constant signal has energy but no variance, which leaves its correlation undefined.
    auto quiet = locate_probe(std::vector<std::int16_t>(6000, 100), captured, 0, 10);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), "alignment probe has insufficient energy or variance");
    // A start at 24001 would need 30001 samples, one more than the capture holds.
    auto beyond = locate_probe(probe, captured, 0, 24001);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "alignment search range exceeds captured PCM");
    auto reversed = locate_probe(probe, captured, 11, 10);
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error(), "alignment search range exceeds captured PCM");
}

TEST(FixtureMapping, RoundsHalfAwayAndRefusesWhatItCannotMap) {
    auto half = FixtureSampleMapping::create(100, 50, 2, 1);
    ASSERT_TRUE(half);
    struct Case {
        std::uint64_t sample;
        std::optional<std::uint64_t> mapped;
    };
    // The mapping is 50 + (sample - 100) / 2. Sample 101 gives +0.5 and maps to 51, 99 gives -0.5
    // and maps to 49: halves move away from the anchor in both directions. Sample 1 gives -49.5,
    // which rounds to -50 and lands on 0, still within range.
    const std::vector<Case> cases = {
        {100, 50}, {101, 51}, {99, 49}, {102, 51}, {98, 49}, {103, 52}, {0, 0}, {1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        auto mapped = half->map_source_sample(c.sample);
        ASSERT_TRUE(mapped) << mapped.error();
        EXPECT_EQ(*mapped, *c.mapped);
    }
    auto before = FixtureSampleMapping::create(100, 0, 1, 1)->map_source_sample(99);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "resolved alignment maps source before captured PCM");
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Overflow at the top is reported with the same text as a position below zero.
    auto past = FixtureSampleMapping::create(0, kMax, 1, 1)->map_source_sample(1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "resolved alignment maps source before captured PCM");
    auto zero = FixtureSampleMapping::create(0, 0, 0, 1);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "alignment probes do not establish a sample-clock mapping");
}

// A playback made of lead probe, noise body and tail probe. With a body of n samples the tail
// probe starts at n + 12000, which is the source span the tests expect.
struct AlignmentFixture {
    static constexpr std::uint64_t kProbe = 12000;
    std::vector<std::int16_t> playback;

    explicit AlignmentFixture(std::size_t body) {
        playback = fixture_probe(11, kProbe);
        const std::vector<std::int16_t> source = noise(body, 5);
        playback.insert(playback.end(), source.begin(), source.end());
        const std::vector<std::int16_t> tail = fixture_probe(11 ^ kFixtureTailProbeStateXor, kProbe);
        playback.insert(playback.end(), tail.begin(), tail.end());
    }
    std::vector<std::int16_t> lead() const { return {playback.begin(), playback.begin() + kProbe}; }
    std::vector<std::int16_t> tail() const { return {playback.end() - kProbe, playback.end()}; }
};

AlignmentRequest windows(std::uint64_t before, std::uint64_t after) {
    return AlignmentRequest{std::string(kFixtureProbeSchema), 11, AlignmentFixture::kProbe, before, after};
}

TEST(FixtureResolution, SearchWindowsFollowTheOrigin) {
    const AlignmentFixture fx(24000);
    std::vector<std::int16_t> captured(1000, 0);
    captured.insert(captured.end(), fx.playback.begin(), fx.playback.end());
    captured.resize(captured.size() + 2000, 0);

    auto resolved = resolve_alignment(fx.playback, captured, 1000, windows(2400, 24000));
    ASSERT_TRUE(resolved) << resolved.error();
    const ResolvedProbe& lead = resolved->probes[0];
    EXPECT_EQ(lead.search_capture_start, 0U);    // 1000 - 2400 clamps to 0
    EXPECT_EQ(lead.search_capture_end, 25000U);  // last candidate 13000, plus the probe
    EXPECT_EQ(lead.resolved_capture_start, 1000U);
    EXPECT_EQ(resolved->capture_anchor, 1000U);
    EXPECT_EQ(resolved->source_span, 36000U);
    EXPECT_EQ(resolved->capture_span, 36000U);
    const AlignmentAudit audit = resolved->audit(1000, {"abc", "external_marker_file"}, 1000, 2000, 48000, 2400, 24000);
    EXPECT_EQ(audit.clock_scale, 1.0);
    EXPECT_EQ(audit.clock_drift_parts_per_million, 0.0);
    EXPECT_EQ(audit.end_drift_samples, 0);
    ASSERT_EQ(audit.probes.size(), 2U);
    EXPECT_EQ(audit.probes[1].source_start_sample, 36000U);

    struct Case {
        const char* name;
        std::size_t captured_length;
        std::string error;
    };
    // With 30000 samples the lead at 1000 is still complete, but the tail is expected at 37000 and
    // its window opens 2400 samples earlier, at 34600, beyond the end of the capture.
    const std::vector<Case> cases = {
        {"shorter than a probe", 11999, "accepted PCM is shorter than an alignment probe; capture is incomplete"},
        {"stops before the tail window", 30000, "alignment search window does not contain a complete probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> cut(captured.begin(),
                                      captured.begin() + static_cast<std::ptrdiff_t>(c.captured_length));
        auto refused = resolve_alignment(fx.playback, cut, 1000, windows(2400, 24000));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
    }
    auto short_playback = resolve_alignment(std::vector<std::int16_t>(100, 1), captured, 0, windows(1, 1));
    ASSERT_FALSE(short_playback);
    EXPECT_EQ(short_playback.error(), "playback is shorter than an alignment probe");
}

TEST(FixtureResolution, ATailProbe24SamplesLateOver240000Is100Ppm) {
    // Subtracting one probe makes the distance from lead start to tail start exactly 240000
    // samples.
    const AlignmentFixture fx(240000 - AlignmentFixture::kProbe);
    std::vector<std::int16_t> captured(260000, 0);
    place(captured, 5000, fx.lead());
    place(captured, 5000 + 240024, fx.tail());
    auto resolved = resolve_alignment(fx.playback, captured, 5000, windows(2400, 24000));
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->source_span, 240000U);
    EXPECT_EQ(resolved->capture_span, 240024U);
    const AlignmentAudit audit =
        resolved->audit(5000, {std::nullopt, "external_marker_file"}, 5000, 0, fx.playback.size(), 2400, 24000);
    EXPECT_NEAR(audit.clock_scale, 1.0001, 1e-12);
    EXPECT_NEAR(audit.clock_drift_parts_per_million, 100.0, 1e-6);
    EXPECT_EQ(audit.end_drift_samples, 24);
    // The tail start maps to 5000 + 240024 = 245024 and the lead start to the anchor 5000, so the
    // mapping passes through both probes.
    EXPECT_EQ(resolved->map_source_sample(240000).value(), 245024U);
    EXPECT_EQ(resolved->map_source_sample(0).value(), 5000U);
}

// ---- Content check

struct ContentCase {
    std::vector<std::int16_t> playback;
    std::vector<std::int16_t> captured;
    FixtureSampleMapping mapping;
};

constexpr std::uint64_t kContentProbe = 6000;

// The capture is the playback itself, shifted by 100 samples; `shape` edits the captured body.
ContentCase content_case(std::vector<std::int16_t> body, std::function<void(std::vector<std::int16_t>&)> shape = {}) {
    ContentCase c;
    c.playback = fixture_probe(3, kContentProbe);
    c.playback.insert(c.playback.end(), body.begin(), body.end());
    const std::vector<std::int16_t> tail = fixture_probe(4, kContentProbe);
    c.playback.insert(c.playback.end(), tail.begin(), tail.end());
    // The edit works on a copy, so the playback keeps the unedited body and the two differ only
    // between the probes.
    std::vector<std::int16_t> captured_body = body;
    if (shape) {
        shape(captured_body);
    }
    c.captured.assign(100, 0);
    c.captured.insert(c.captured.end(), c.playback.begin(), c.playback.begin() + kContentProbe);
    c.captured.insert(c.captured.end(), captured_body.begin(), captured_body.end());
    c.captured.insert(c.captured.end(), tail.begin(), tail.end());
    c.captured.resize(c.captured.size() + 100, 0);
    // Equal spans give a slope of 1, so source sample s lies at s + 100 in the capture, matching
    // the 100 zeros put in front.
    c.mapping =
        *FixtureSampleMapping::create(0, 100, c.playback.size() - kContentProbe, c.playback.size() - kContentProbe);
    return c;
}

Result<FixtureContentEvidence> analyze(const ContentCase& c) {
    return analyze_fixture_content(c.playback, c.captured, c.mapping, kContentProbe);
}

TEST(FixtureContent, WindowsCoverTheBody) {
    struct Case {
        std::size_t body;
        std::uint32_t windows;
    };
    // Windows are 2400 samples, or 0.1 s, and 19200 is exactly 8 of them. 26399 leaves a remainder
    // of 2399 that forms an eleventh window, while the 1000 left over from 25000 are merged into
    // the tenth, so the windows still cover the whole body.
    for (const Case& c : std::vector<Case>{{19200, 8}, {26399, 11}, {25000, 10}}) {
        SCOPED_TRACE(c.body);
        auto evidence = analyze(content_case(noise(c.body, 9)));
        ASSERT_TRUE(evidence) << evidence.error();
        EXPECT_EQ(evidence->informative_windows, c.windows);
        EXPECT_EQ(evidence->informative_samples, c.body);
        EXPECT_EQ(evidence->informative_coverage_milli, 1000);
        EXPECT_EQ(evidence->minimum_correlation_milli, 1000);
        EXPECT_EQ(evidence->maximum_gain_invariant_error_milli, 0);
        std::uint32_t sum = 0;
        // At the shortest body, 8 windows over 8 partitions leave one for each, so none of them
        // may be uninformative.
        for (const std::uint32_t n : evidence->informative_windows_per_partition) {
            EXPECT_GT(n, 0U);
            sum += n;
        }
        EXPECT_EQ(sum, c.windows);
    }
    // 25000 = 10 windows with the 1000-sample remainder merged: a window of 3400 samples that is silent in its
    // first 2400 samples and loud in the rest is still one informative window.
    auto short_body = analyze(content_case(noise(19199, 9)));
    // 19199 is one sample under the required 0.8 s, since 0.8 * 24000 = 19200.
    ASSERT_FALSE(short_body);
    EXPECT_EQ(short_body.error(),
              "accepted PCM does not match playback: source must contain at least 0.8 seconds of content");
}

TEST(FixtureContent, TheCaptureMustBeTheUndistortedSource) {
    // Amplitude 4000 leaves headroom: doubled samples stay within 8000 and do not overflow 16
    // bits.
    const std::vector<std::int16_t> body = noise(24000, 21, 4000);
    std::vector<std::int16_t> half_silent = body;
    std::fill(half_silent.begin() + 12000, half_silent.end(), 0);
    struct Case {
        const char* name;
        ContentCase input;
        std::string error;  // empty: matches
    };
    // A change of level is tolerated because the metrics ignore gain, but inverted polarity turns
    // the correlation to -1 and fails. The digital silence covers 4800 to 7200, exactly the third
    // window, so one bad window is enough to refuse. Silence in the source itself is a different
    // case: half of it passes the coverage check but leaves the late partitions without an
    // informative window, and a fully silent source is stopped by coverage first.
    const std::vector<Case> cases = {
        {"double gain",
         content_case(body,
                      [](auto& b) {
                          for (auto& s : b)
                              s = static_cast<std::int16_t>(2 * s);
                      }),
         ""},
        {"inverted polarity",
         content_case(body,
                      [](auto& b) {
                          for (auto& s : b)
                              s = static_cast<std::int16_t>(-s);
                      }),
         "an informative window differs from playback"},
        {"digital silence in one window",
         content_case(body, [](auto& b) { std::fill(b.begin() + 4800, b.begin() + 7200, 0); }),
         "an informative window differs from playback"},
        {"silent second half", content_case(half_silent), "every source time partition needs an informative window"},
        {"silent source", content_case(std::vector<std::int16_t>(24000, 0)),
         "source has insufficient informative sample coverage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto evidence = analyze(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(evidence) << evidence.error();
            EXPECT_EQ(evidence->minimum_correlation_milli, 1000);
            EXPECT_EQ(evidence->maximum_gain_invariant_error_milli, 0);
        } else {
            ASSERT_FALSE(evidence);
            EXPECT_EQ(evidence.error(), std::string(kContentMismatchPrefix) + c.error);
        }
    }
    ContentCase too_short = content_case(body);
    // The cut removes 100 padding samples, the 6000 of the tail and the last 100 of the body. The
    // capture then ends at 30000 while the mapped body ends at 100 + 6000 + 24000 = 30100.
    too_short.captured.resize(too_short.captured.size() - 6200);
    auto beyond = analyze(too_short);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "accepted PCM does not match playback: mapped source body exceeds accepted PCM");
}

TEST(FixtureContent, WindowMetricsThresholds) {
    // x and z are orthogonal and zero-mean, so y = x + c z correlates with x at 1 / sqrt(1 + c^2).
    const auto metrics_for = [](std::int64_t c_scaled) {
        std::vector<std::int16_t> x;
        std::vector<FixtureI128> y;
        // Both patterns repeat every 4 samples and 400 samples hold whole periods, so the sums of
        // x, z and x * z are exactly zero. c_scaled is c times 100000, which keeps y in integers.
        constexpr std::int16_t kX[4] = {1, 1, -1, -1};
        constexpr std::int16_t kZ[4] = {1, -1, 1, -1};
        for (int i = 0; i < 400; ++i) {
            x.push_back(kX[i % 4]);
            y.push_back(static_cast<FixtureI128>(kX[i % 4]) * 100000 + static_cast<FixtureI128>(kZ[i % 4]) * c_scaled);
        }
        return content_window_metrics(x, y).value();
    };
    // c = 0.57742 gives r^2 = 1 / 1.3334 = 0.75, so r is 866 and the error 1 - r^2 is 250, both in
    // thousandths, and the window is accepted. The next case, c = 0.59337, gives r^2 = 0.7396 and
    // an error of 260, and is refused, so a limit lies between the two.
    const WindowMetrics passes = metrics_for(57742);  // r = 0.866
    EXPECT_EQ(passes, (WindowMetrics{866, 250, true}));
    EXPECT_FALSE(content_window_anomalous(passes));
    const WindowMetrics fails = metrics_for(59337);  // r = 0.860
    EXPECT_EQ(fails, (WindowMetrics{860, 260, true}));
    EXPECT_TRUE(content_window_anomalous(fails));

    const std::vector<std::int16_t> x{1, 2, 3};
    // A flat capture has no variance, so no correlation exists. It gets the worst values instead,
    // -1000 and 1000, and a false flag.
    EXPECT_EQ(content_window_metrics(x, std::vector<FixtureI128>{5, 5, 5}).value(),
              (WindowMetrics{-1000, 1000, false}));
    auto mismatched = content_window_metrics(x, std::vector<FixtureI128>{1, 2});
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error(), "accepted PCM does not match playback: content correlation window lengths disagree");
}

TEST(FixtureContent, RatioMilli) {
    struct Case {
        std::uint64_t numerator;
        std::uint64_t denominator;
        std::optional<std::uint16_t> milli;
        std::string error;
    };
    // Thousandths are rounded to nearest with halves up: 1 / 3 gives 333, 2 / 3 gives 667, and 1 /
    // 2000, exactly 0.5, gives 1. The result is 16 bits wide, so 65535 is the largest that fits
    // and 65536 is refused.
    const std::vector<Case> cases = {
        {1, 3, 333, ""},
        {2, 3, 667, ""},
        {1, 2000, 1, ""},
        {65535, 1000, 65535, ""},
        {1, 0, std::nullopt, "accepted PCM does not match playback: content ratio has a zero denominator"},
        {65536, 1000, std::nullopt,
         "accepted PCM does not match playback: content ratio is outside its expected range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numerator);
        auto ratio = ratio_milli(c.numerator, c.denominator);
        if (c.milli) {
            ASSERT_TRUE(ratio) << ratio.error();
            EXPECT_EQ(*ratio, *c.milli);
        } else {
            ASSERT_FALSE(ratio);
            EXPECT_EQ(ratio.error(), c.error);
        }
    }
    // A window belongs to the partition that holds its midpoint, midpoint * 8 / body rounded down.
    // The window from 16800 to 19200 has midpoint 18000, which gives 7.5 and so partition 7. A
    // midpoint right on a boundary, as in the last check, goes to the later partition.
    EXPECT_EQ(content_window_partition(0, 2400, 19200).value(), 0U);
    EXPECT_EQ(content_window_partition(16800, 19200, 19200).value(), 7U);
    EXPECT_EQ(content_window_partition(2300, 2500, 19200).value(), 1U);  // midpoint 2400 = B / 8
}

}  // namespace
}  // namespace halvet
