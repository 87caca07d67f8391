/*
 * Finds where a known playback lies inside captured PCM, to the sample, and checks that the audio
 * between its two probes matches. derive_fixture_playback puts a seeded noise probe before and
 * after the source audio, and resolve_alignment locates both probes in the capture. Their two
 * positions give a linear mapping from playback samples to capture samples, which absorbs a
 * difference in clock rate. That mapping then moves RTTM rows onto the capture's time line and
 * lets analyze_fixture_content compare the body window by window. Mapping and content sums use
 * 128-bit integers with overflow checks, so extreme inputs end in an error text instead of a
 * wrapped position.
 */
#include "diarization/fixture_alignment.h"

#include "base/sha256.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace halvet {
namespace {

using I128 = FixtureI128;
using U128 = FixtureU128;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The largest mono 16-bit sample count whose RIFF size field, 36 + 2 * samples, fits in 32 bits:
// 36 + 4294967258 = 4294967294, while one more sample would give 4294967296.
constexpr std::uint64_t kCanonicalWavMaxSamples = 2'147'483'629;
// Exactly 2^64, which a double can hold; the largest 64-bit integer itself cannot be held and
// would round up to this value.
constexpr double kTwoPow64 = 18446744073709551616.0;
// One less than the coarse stride. Refining looks this far to both sides, so it scores at most 15
// positions.
constexpr std::uint64_t kRefineReach = 7;
constexpr std::uint64_t kCoarseStride = 8;
// In samples, 10 ms at 24 kHz. Candidates nearer to the best peak than this are treated as part of
// the same peak.
constexpr std::uint64_t kSecondPeakDistance = 240;
constexpr double kMinimumPeak = 0.75;
constexpr double kMinimumMargin = 0.08;
// Standard deviation in 16-bit sample units. Probes from fixture_probe spread evenly over about
// -2048 to 2047, which gives a deviation near 1180, well above this floor.
constexpr double kMinimumProbeDeviation = 256.0;
constexpr std::uint64_t kMinimumContentSamples = 19200;
// This limit and the next two are in thousandths, so 850 stands for a correlation of 0.85.
constexpr std::int16_t kMinimumWindowCorrelation = 850;
constexpr std::uint16_t kMaximumWindowError = 250;
constexpr std::uint16_t kMinimumCoverageMilli = 200;
// The square of 256: a source window counts as informative from a standard deviation of 256 sample
// units upwards.
constexpr I128 kInformativeVariance = 65536;

std::string shown(const std::filesystem::path& path) {
    return path.string();
}

// Little-endian, as WAV fields are. Neither reader checks bounds, so callers must have proved that
// the bytes exist.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

// Compares exactly four bytes, so the id must have four characters (the space in "fmt " counts)
// and four bytes must be present at the position.
bool chunk_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view id) {
    return std::memcmp(b.data() + at, id.data(), 4) == 0;
}

// Clamps instead of wrapping, so a search limit far past the end can be cut to the capture length
// afterwards.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? kU64Max : out;
}

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

std::string mismatch(std::string_view reason) {
    return fmt::format("{}{}", kContentMismatchPrefix, reason);
}

// The number parser rejects a leading plus, so one is dropped first: "+1.5" gives 1.5, while "+-1"
// keeps its plus and fails. The whole text must be used up, so "1.5s" fails too. "inf" and "nan"
// do parse, and the caller has to reject them.
std::optional<double> parse_decimal(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Rounded half away from zero; values of 2^64 and beyond saturate so an exact 2^64 stays accepted.
std::uint64_t rounded_samples(double samples) {
    const double rounded = std::round(samples);
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so this test must come
    // before the cast.
    if (rounded >= kTwoPow64) {
        return kU64Max;
    }
    return static_cast<std::uint64_t>(rounded);
}

std::vector<std::string> split_white(std::string_view line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        // The cast matters because isspace is undefined for negative values, which plain char can
        // give for bytes above 0x7F.
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) {
            ++at;
        }
        std::size_t end = at;
        while (end < line.size() && std::isspace(static_cast<unsigned char>(line[end])) == 0) {
            ++end;
        }
        // Whitespace at the end of the line leaves an empty range here, so no empty field is ever
        // produced.
        if (end > at) {
            out.emplace_back(line.substr(at, end - at));
        }
        at = end;
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) {
        s.remove_suffix(1);
    }
    return s;
}

std::string first_utf8_fault(std::string_view bytes) {
    std::size_t valid = 0;
    while (valid < bytes.size() && text::is_valid_utf8(bytes.substr(0, valid + 1))) {
        ++valid;
    }
    // A truncated sequence at the very end is valid up to its start.
    std::size_t at = valid;
    while (at > 0 && !text::is_valid_utf8(bytes.substr(0, at))) {
        --at;
    }
    return fmt::format("invalid UTF-8 sequence at byte {}", at);
}

// Both members are possible start positions of the probe, and last is included.
struct ProbeWindow {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// The before distance limits where the probe may start and the after distance limits where it may
// end. With expected 1000, before 200, after 5000, a probe of 2400 and 10000 captured samples,
// first is 800 and last is 6000 - 2400 = 3600. The capture must be at least as long as the probe,
// or captured - probe would wrap; resolve_alignment checks that first.
Result<ProbeWindow> probe_window(std::uint64_t expected, std::uint64_t captured, std::uint64_t probe,
                                 std::uint64_t before, std::uint64_t after) {
    const std::uint64_t first = std::min(sat_sub(expected, before), captured);
    const std::uint64_t last = std::min(captured - probe, sat_sub(std::min(sat_add(expected, after), captured), probe));
    // Happens when the after distance is too short for the whole probe, or when the expected
    // position lies too near the end of the capture.
    if (last < first) {
        return err("alignment search window does not contain a complete probe");
    }
    return ProbeWindow{first, last};
}

Result<ResolvedProbe> resolve_probe(std::span<const std::int16_t> playback, std::span<const std::int16_t> accepted,
                                    std::uint64_t source_start, std::uint64_t expected,
                                    const AlignmentRequest& request) {
    const std::uint64_t length = request.probe_length_samples;
    auto window = probe_window(expected, accepted.size(), length, request.search_before_marker_samples,
                               request.search_after_marker_samples);
    if (!window) {
        return err(std::move(window.error()));
    }
    // Searches the whole capture with absolute positions, so the location found needs no offset
    // added.
    auto located = locate_probe(playback.subspan(source_start, length), accepted, window->first, window->last);
    if (!located) {
        return err(std::move(located.error()));
    }
    // The search end becomes exclusive by adding the probe length to the last start: 3600 + 2400 =
    // 6000 in the window example.
    return ResolvedProbe{
        .source_start = source_start,
        .source_end = source_start + length,
        .search_capture_start = window->first,
        .search_capture_end = window->last + length,
        .resolved_capture_start = located->capture_start,
        .peak = located->peak,
        .second = located->second,
    };
}

struct ExactSums {
    I128 sum = 0;
    I128 squares = 0;
};

// The stride-8 correlation of the probe at every start of a search region, from exact integer sums. A white
// probe correlates with itself at one lag only, so every start is scored, not every eighth: a probe that lands
// between two grid points would otherwise never be seen. The capture is split into its eight residue classes so
// each score is one contiguous dot product, and the capture-side sums come from prefix sums.
class CoarseScorer {
public:
    // The probe is reduced to samples 0, 8, 16 and so on, with the term count rounded up: 20
    // samples give the 3 terms 0, 8 and 16. Its sums are taken once here, since they are the same
    // for every offset.
    CoarseScorer(std::span<const std::int16_t> probe, std::span<const std::int16_t> region)
        : m_terms((probe.size() + kCoarseStride - 1) / kCoarseStride) {
        for (std::size_t i = 0; i < probe.size(); i += kCoarseStride) {
            m_probe.push_back(probe[i]);
            m_probe_sum += probe[i];
            m_probe_squares += static_cast<std::int64_t>(probe[i]) * probe[i];
        }
        for (std::size_t r = 0; r < kCoarseStride; ++r) {
            Residue& residue = m_residues[r];
            // Prefix sums start with a zero, so they hold one entry more than the samples and a
            // range sum is a plain difference, even for a range that starts at index 0.
            residue.sums.push_back(0);
            residue.squares.push_back(0);
            for (std::size_t at = r; at < region.size(); at += kCoarseStride) {
                residue.samples.push_back(region[at]);
                residue.sums.push_back(residue.sums.back() + region[at]);
                residue.squares.push_back(residue.squares.back() + static_cast<std::int64_t>(region[at]) * region[at]);
            }
        }
    }

    // Same value as normalized_correlation(probe, region, offset, 8), up to rounding.
    double score(std::uint64_t offset) const {
        // Class r holds region samples r, r + 8, r + 16 and so on. Offset 19 is class 3, index 2,
        // which is region sample 19, and the next entry is sample 27, just as a stride of 8 from
        // 19 would visit them.
        const Residue& residue = m_residues[offset % kCoarseStride];
        const std::size_t first = offset / kCoarseStride;
        // A single term has no variance, and a run past the end would read outside the class; both
        // return the lowest possible score.
        if (m_terms <= 1 || first + m_terms > residue.samples.size()) {
            return -1.0;
        }
        const std::int16_t* c = residue.samples.data() + first;
        std::int64_t cross = 0;
        for (std::size_t j = 0; j < m_terms; ++j) {
            cross += static_cast<std::int32_t>(m_probe[j]) * c[j];
        }
        const std::int64_t sum = residue.sums[first + m_terms] - residue.sums[first];
        const std::int64_t squares = residue.squares[first + m_terms] - residue.squares[first];
        const auto m = static_cast<I128>(m_terms);
        // This is the covariance multiplied by m squared. The energies below carry the same
        // factor, so it cancels in the quotient and no mean has to be divided out.
        const I128 covariance = m * cross - static_cast<I128>(m_probe_sum) * sum;
        const I128 probe_energy = m * m_probe_squares - static_cast<I128>(m_probe_sum) * m_probe_sum;
        const I128 capture_energy = m * squares - static_cast<I128>(sum) * sum;
        // The sums are exact integers, so a constant signal gives exactly zero here and needs no
        // tolerance.
        if (probe_energy <= 0 || capture_energy <= 0) {
            return -1.0;
        }
        return static_cast<double>(covariance) /
               std::sqrt(static_cast<double>(probe_energy) * static_cast<double>(capture_energy));
    }

private:
    struct Residue {
        std::vector<std::int16_t> samples;
        std::vector<std::int64_t> sums;  // prefix sums
        std::vector<std::int64_t> squares;
    };
    std::size_t m_terms;
    std::vector<std::int16_t> m_probe;
    std::int64_t m_probe_sum = 0;
    std::int64_t m_probe_squares = 0;
    std::array<Residue, kCoarseStride> m_residues;
};

}  // namespace

// ---- WAV

Result<ParsedFixtureWav> parse_fixture_wav(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::string name = shown(path);
    // The length test must come first, since chunk_is reads bytes 0 to 11 without checking.
    if (bytes.size() < 12 || !chunk_is(bytes, 0, "RIFF") || !chunk_is(bytes, 8, "WAVE")) {
        return err(fmt::format("{} is not a RIFF/WAVE source", name));
    }
    // The RIFF field leaves out its own 8 leading bytes: a 244-byte file must state 236. The sum
    // is made in 64 bits so that a field near 2^32 cannot wrap into a match.
    if (static_cast<std::uint64_t>(read_u32(bytes, 4)) + 8 != bytes.size()) {
        return err(fmt::format("{} RIFF size does not exactly match the source bytes", name));
    }
    if (bytes.size() == 12) {
        return err(fmt::format("{} is missing its WAV fmt chunk", name));
    }
    std::optional<std::span<const std::uint8_t>> data;
    bool have_fmt = false;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
    std::uint64_t offset = 12;
    while (offset < bytes.size()) {
        if (bytes.size() - offset < 8) {
            return err(fmt::format("{} contains trailing WAV bytes", name));
        }
        const std::uint64_t size = read_u32(bytes, offset + 4);
        const std::uint64_t body = offset + 8;
        // Chunks with an odd size are followed by one padding byte that the size leaves out, so a
        // 5-byte chunk takes 8 + 5 + 1 = 14 bytes.
        const std::uint64_t end = body + size + (size & 1U);
        // Once this passes, the whole body lies inside the file, so the field reads and the
        // subspan below stay in bounds.
        if (end > bytes.size()) {
            return err(fmt::format("{} contains a truncated WAV chunk", name));
        }
        if (chunk_is(bytes, offset, "data")) {
            if (data) {
                return err(fmt::format("{} contains multiple WAV data chunks", name));
            }
            // Only a view into the caller's bytes. The frame size is checked after the loop,
            // because a data chunk may come before the fmt chunk.
            data = bytes.subspan(body, size);
        } else if (chunk_is(bytes, offset, "fmt ")) {
            if (have_fmt) {
                return err(fmt::format("{} contains multiple WAV fmt chunks", name));
            }
            if (size != 16) {
                return err(fmt::format("{} must use one canonical 16-byte PCM WAV fmt chunk", name));
            }
            const std::uint16_t tag = read_u16(bytes, body);
            channels = read_u16(bytes, body + 2);
            rate = read_u32(bytes, body + 4);
            const std::uint32_t byte_rate = read_u32(bytes, body + 8);
            block_align = read_u16(bytes, body + 12);
            bits = read_u16(bytes, body + 14);
            // Bytes per frame, with bits rounded up to whole bytes: 16-bit mono gives (16 + 7) / 8
            // * 1 = 2, and at 24000 Hz the byte rate must be 48000.
            const std::uint64_t expected_align = static_cast<std::uint64_t>((bits + 7) / 8) * channels;
            const std::uint64_t expected_rate = static_cast<std::uint64_t>(rate) * block_align;
            if (tag != 1 || channels == 0 || rate == 0 || bits == 0 || block_align != expected_align ||
                expected_rate > std::numeric_limits<std::uint32_t>::max() || expected_rate != byte_rate) {
                return err(fmt::format("{} must contain playable integer PCM WAV audio", name));
            }
            have_fmt = true;
        }
        // Chunks with other ids are skipped here unread. The offset grows by at least 8 each time,
        // so the loop ends.
        offset = end;
    }
    if (!have_fmt) {
        return err(fmt::format("{} is missing its WAV fmt chunk", name));
    }
    // have_fmt was tested first, so block_align is at least 1 and the modulo cannot divide by
    // zero.
    if (!data || data->empty() || data->size() % block_align != 0) {
        return err(fmt::format("{} has no complete WAV audio frames", name));
    }
    // Tested apart from the fmt checks, so valid PCM in another format gets its own message.
    if (rate != kFixtureSampleRate || channels != 1 || bits != 16) {
        return err(fmt::format("{} must be canonical 24 kHz mono PCM16 for sample-exact alignment", name));
    }
    ParsedFixtureWav out;
    // The format is known to be 16-bit mono here, so the sample count equals the frame count.
    out.samples.resize(data->size() / 2);
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        out.samples[i] = static_cast<std::int16_t>(read_u16(*data, 2 * i));
    }
    out.frames = data->size() / block_align;
    return out;
}

Result<std::vector<std::uint8_t>> canonical_wav_bytes(std::span<const std::int16_t> samples) {
    // Must come before the narrowing to 32 bits; within the limit neither the data size nor 36
    // more can wrap.
    if (samples.size() > kCanonicalWavMaxSamples) {
        return err("derived playback WAV is too large");
    }
    const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
    std::vector<std::uint8_t> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    // The header is 44 bytes long, and the size field leaves out the first 8 of them. For 100
    // samples it holds 236.
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    // The fmt body follows: its size, tag 1 for integer PCM, one channel, sample rate, byte rate,
    // frame size and bits. These are the values parse_fixture_wav demands, so non-empty output
    // parses back to the same samples.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, kFixtureSampleRate);
    put_u32(out, kFixtureSampleRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_bytes);
    for (const std::int16_t s : samples) {
        put_u16(out, static_cast<std::uint16_t>(s));
    }
    return out;
}

// ---- RTTM

Result<FixtureReferenceRttm> FixtureReferenceRttm::parse(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes) {
    const std::string name = shown(path);
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Checked for the whole input at once, so an invalid byte in a comment row also rejects the
    // file.
    if (!text::is_valid_utf8(all)) {
        return err(fmt::format("{} is not UTF-8 RTTM: {}", name, first_utf8_fault(all)));
    }
    FixtureReferenceRttm out;
    std::size_t at = 0;
    std::uint64_t number = 0;
    // The equality lets the loop visit an empty line after a final line feed; find then returns
    // npos and the last flag ends the loop. A final row without a line feed is read in the same
    // way.
    while (at <= all.size()) {
        std::size_t end = all.find('\n', at);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = all.size();
        }
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        // Blank and comment lines count as well, so errors give the line's number in the file.
        ++number;
        if (!last && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim(line);
        if (line.empty() || line.front() == '#') {
            if (last) {
                break;
            }
            continue;
        }
        // All columns are kept, because render_shifted writes back the ones it does not replace.
        // Column 3 is the start and column 4 the duration, both in seconds.
        std::vector<std::string> fields = split_white(line);
        if (fields.size() < 8 || fields[0] != "SPEAKER") {
            return err(fmt::format("{}:{} is not an RTTM SPEAKER row", name, number));
        }
        const std::optional<double> start = parse_decimal(fields[3]);
        if (!start) {
            return err(fmt::format("{}:{} has a bad RTTM start", name, number));
        }
        const std::optional<double> duration = parse_decimal(fields[4]);
        if (!duration) {
            return err(fmt::format("{}:{} has a bad RTTM duration", name, number));
        }
        // The parser accepts "inf" and "nan", so finiteness is tested here before any arithmetic
        // uses the values.
        if (!std::isfinite(*start) || *start < 0.0 || !std::isfinite(*duration) || !(*duration > 0.0)) {
            return err(fmt::format("{}:{} requires finite non-negative start and positive duration", name, number));
        }
        // Seconds become samples: a start of 1.25 s at 24 kHz is sample 30000.
        const double start_samples = *start * kFixtureSampleRate;
        if (!std::isfinite(start_samples) || start_samples > kTwoPow64) {
            return err(fmt::format("{}:{} RTTM start is outside the supported range", name, number));
        }
        const double duration_samples = *duration * kFixtureSampleRate;
        if (!std::isfinite(duration_samples) || duration_samples > kTwoPow64) {
            return err(fmt::format("{}:{} RTTM duration is outside the supported range", name, number));
        }
        // Moves the fields away, so start and duration have to be parsed before this point.
        FixtureReferenceRttmRow row{std::move(fields), rounded_samples(start_samples),
                                    rounded_samples(duration_samples)};
        std::uint64_t row_end = 0;
        if (__builtin_add_overflow(row.start_sample, row.duration_samples, &row_end)) {
            return err(fmt::format("{}:{} RTTM interval overflows", name, number));
        }
        // A running maximum, because rows may come in any order and may overlap.
        out.end_sample = std::max(out.end_sample, row_end);
        out.rows.push_back(std::move(row));
        if (last) {
            break;
        }
    }
    // A file with nothing but comments and blank lines ends here.
    if (out.rows.empty()) {
        return err(fmt::format("{} contains no RTTM SPEAKER rows", name));
    }
    return out;
}

// The offset is added before mapping, so it counts in source samples, not capture samples. Start
// and end are mapped separately, which stretches the duration with the capture clock. One failing
// row rejects the whole text.
Result<std::string> FixtureReferenceRttm::render_shifted(std::string_view file_id, const FixtureSampleMapping& mapping,
                                                         std::uint64_t source_offset) const {
    std::string out;
    for (const FixtureReferenceRttmRow& row : rows) {
        std::uint64_t shifted_start = 0;
        if (__builtin_add_overflow(source_offset, row.start_sample, &shifted_start)) {
            return err("shifted RTTM start overflows");
        }
        std::uint64_t shifted_end = 0;
        if (__builtin_add_overflow(shifted_start, row.duration_samples, &shifted_end)) {
            return err("shifted RTTM end overflows");
        }
        auto start = mapping.map_source_sample(shifted_start);
        if (!start) {
            return err(std::move(start.error()));
        }
        auto end = mapping.map_source_sample(shifted_end);
        if (!end) {
            return err(std::move(end.error()));
        }
        // Both ends can land on one capture sample: a duration below half a sample rounds to zero
        // in parse, and a capture span shorter than the source span can merge neighbours.
        if (*start >= *end) {
            return err("aligned RTTM interval has non-positive duration");
        }
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            if (i > 0) {
                out.push_back(' ');
            }
            // Columns 1, 3 and 4 are replaced by the file id, start and duration; the others are
            // written unchanged. Fields are joined with one space, so wider gaps in the input are
            // lost.
            if (i == 1) {
                out.append(file_id);
            } else if (i == 3) {
                // A sample at 24 kHz lasts about 0.000042 s, so six decimals keep neighbouring
                // samples apart: sample 24001 is written as 1.000042.
                out += fmt::format("{:.6f}", static_cast<double>(*start) / kFixtureSampleRate);
            } else if (i == 4) {
                out += fmt::format("{:.6f}", static_cast<double>(*end - *start) / kFixtureSampleRate);
            } else {
                out += row.fields[i];
            }
        }
        out.push_back('\n');
    }
    return out;
}

// ---- Probes and playback

std::uint64_t derive_fixture_probe_seed(std::uint32_t version, const std::array<std::string_view, 6>& fields) {
    Sha256 hasher;
    hasher.update(kFixtureProbeSeedLabel);
    // Writes the high byte first by shifting, so the hashed bytes do not depend on the machine's
    // byte order.
    const auto big_endian = [&hasher](std::uint64_t value, int bytes) {
        std::array<std::uint8_t, 8> out{};
        for (int i = 0; i < bytes; ++i) {
            out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
        }
        hasher.update(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(bytes)));
    };
    // The 4 is the byte length of the version that follows, as each field below is preceded by its
    // own length. The lengths keep boundaries distinct: "ab", "c" and "a", "bc" hash differently.
    big_endian(4, 8);
    big_endian(version, 4);
    for (const std::string_view field : fields) {
        big_endian(field.size(), 8);
        hasher.update(field);
    }
    const Sha256Digest digest = hasher.digest();
    // The seed is the first eight digest bytes, high byte first.
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        seed = (seed << 8) | digest[i];
    }
    // A zero state would stay zero through every shift and xor in fixture_probe and give a
    // constant probe, so it is replaced by 1.
    return seed == 0 ? 1 : seed;
}

// A xorshift generator, so the same state and length give the same samples again. The top 16 bits
// are moved to -32768 to 32767 and divided by 16, which leaves -2048 to 2047. Changing any step
// changes the probe for every seed.
std::vector<std::int16_t> fixture_probe(std::uint64_t state, std::uint64_t length) {
    std::vector<std::int16_t> out(length);
    for (std::int16_t& sample : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const int v = static_cast<int>(state >> 48) - 32768;
        sample = static_cast<std::int16_t>(v / 16);
    }
    return out;
}

Result<DerivedPlayback> derive_fixture_playback(const std::filesystem::path& source_path,
                                                std::span<const std::uint8_t> source_bytes, std::uint64_t seed,
                                                std::uint64_t probe_length) {
    auto source = parse_fixture_wav(source_path, source_bytes);
    if (!source) {
        return err(std::move(source.error()));
    }
    const std::uint64_t body = source->samples.size();
    // Checked before the probes are generated so an absurd length allocates nothing.
    if (probe_length > kCanonicalWavMaxSamples || 2 * probe_length + body > kCanonicalWavMaxSamples) {
        // A zero length can get here when the body alone is too long. It goes on to the equality
        // test below, where two empty probes are equal and give the error about distinct probes. A
        // large length was compared on its own first, so doubling it cannot wrap.
        if (probe_length > 0) {
            return err("derived playback WAV is too large");
        }
    }
    std::vector<std::int16_t> lead = fixture_probe(seed, probe_length);
    std::vector<std::int16_t> tail = fixture_probe(seed ^ kFixtureTailProbeStateXor, probe_length);
    // Identical probes could match at each other's place, so the lead and tail positions would not
    // be distinguishable.
    if (lead == tail) {
        return err("derived alignment probes must be distinct");
    }
    DerivedPlayback out;
    out.samples.reserve(2 * probe_length + body);
    // The order is fixed: lead probe, source, tail probe. resolve_alignment takes the first and
    // last probe_length samples as probes, and analyze_fixture_content takes what lies between
    // them as the body.
    out.samples.insert(out.samples.end(), lead.begin(), lead.end());
    out.samples.insert(out.samples.end(), source->samples.begin(), source->samples.end());
    out.samples.insert(out.samples.end(), tail.begin(), tail.end());
    auto wav = canonical_wav_bytes(out.samples);
    if (!wav) {
        return err(std::move(wav.error()));
    }
    out.wav_bytes = std::move(*wav);
    out.source_samples = body;
    out.probe_samples = probe_length;
    return out;
}

// ---- Correlation

double normalized_correlation(std::span<const std::int16_t> probe, std::span<const std::int16_t> captured,
                              std::uint64_t start, std::uint64_t stride) {
    // The start is compared before the subtraction, which would otherwise wrap. -1.0 stands for
    // "no usable score" and is also the lowest real correlation, so such positions lose to any
    // better one.
    if (stride == 0 || start > captured.size() || captured.size() - start < probe.size()) {
        return -1.0;
    }
    // The number of samples visited, rounded up. The means below are taken over these samples
    // only, so they must be divided by this count and not by the probe size.
    const std::uint64_t count = (probe.size() + stride - 1) / stride;
    if (count <= 1) {
        return -1.0;
    }
    const std::int16_t* c = captured.data() + start;
    double sum_p = 0.0;
    double sum_c = 0.0;
    for (std::size_t i = 0; i < probe.size(); i += stride) {
        sum_p += probe[i];
        sum_c += c[i];
    }
    const double mean_p = sum_p / static_cast<double>(count);
    const double mean_c = sum_c / static_cast<double>(count);
    double cross = 0.0;
    double energy_p = 0.0;
    double energy_c = 0.0;
    for (std::size_t i = 0; i < probe.size(); i += stride) {
        const double dp = probe[i] - mean_p;
        const double dc = c[i] - mean_c;
        cross += dp * dc;
        energy_p += dp * dp;
        energy_c += dc * dc;
    }
    const double root = std::sqrt(energy_p * energy_c);
    // One side is flat, so no correlation is defined and the division below would have no meaning.
    if (root <= std::numeric_limits<double>::epsilon()) {
        return -1.0;
    }
    // Means are removed and energies divided out, so a capture that is louder, quieter or shifted
    // by a constant scores the same.
    return cross / root;
}

// Scores every position around the coarse one with all samples and keeps the best. With coarse
// 1000 and low 996 it covers 996 to 1007.
ProbePeak refine_peak(std::span<const std::int16_t> probe, std::span<const std::int16_t> captured, std::uint64_t coarse,
                      std::uint64_t low, std::uint64_t high) {
    const std::uint64_t from = std::max(sat_sub(coarse, kRefineReach), low);
    const std::uint64_t to = std::min(sat_add(coarse, kRefineReach), high);
    if (from > to) {
        return ProbePeak{coarse, -1.0};
    }
    ProbePeak best{from, normalized_correlation(probe, captured, from, 1)};
    for (std::uint64_t at = from + 1; at <= to; ++at) {
        const double score = normalized_correlation(probe, captured, at, 1);
        // Equality replaces the best as well, so the latest of several equal positions wins.
        if (std::strong_order(score, best.correlation) >= 0) {
            best = ProbePeak{at, score};
        }
    }
    return best;
}

// Start and end are probe start positions in the capture, both included. The search scores all
// starts coarsely, sorts them, refines the best one, and then needs a clear lead over the best
// candidate elsewhere.
Result<ProbeLocation> locate_probe(std::span<const std::int16_t> probe, std::span<const std::int16_t> captured,
                                   std::uint64_t start, std::uint64_t end) {
    bool energetic = !probe.empty();
    if (energetic) {
        // A nearly flat probe would match many places, so its deviation around the mean is tested
        // before any search.
        const double mean = std::accumulate(probe.begin(), probe.end(), 0.0) / static_cast<double>(probe.size());
        double squares = 0.0;
        for (const std::int16_t s : probe) {
            squares += (s - mean) * (s - mean);
        }
        energetic = std::sqrt(squares / static_cast<double>(probe.size())) >= kMinimumProbeDeviation;
    }
    if (!energetic) {
        return err("alignment probe has insufficient energy or variance");
    }
    const std::uint64_t last = sat_sub(captured.size(), probe.size());
    if (end < start || end > last) {
        return err("alignment search range exceeds captured PCM");
    }
    struct Candidate {
        std::uint64_t position;
        double score;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(end - start + 1);
    // The region ends one probe length after the last start, so every offset from 0 to end - start
    // has a whole probe. Scores are asked for relative to start, while candidates keep absolute
    // positions.
    const CoarseScorer scorer(probe, captured.subspan(start, end - start + probe.size()));
    for (std::uint64_t at = start; at <= end; ++at) {
        candidates.push_back({at, scorer.score(at - start)});
    }
    // The sort is stable, so equal scores stay in order of position and the earliest comes first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    const ProbePeak best = refine_peak(probe, captured, candidates.front().position, start, end);
    double second = -1.0;
    // Candidates come in falling order of coarse score, so the first one far enough away is the
    // strongest rival; only that one is refined. If none is far enough away, second stays at -1.0
    // and the margin is the peak plus 1.
    for (const Candidate& candidate : candidates) {
        const std::uint64_t distance = candidate.position > best.position ? candidate.position - best.position
                                                                          : best.position - candidate.position;
        if (distance >= kSecondPeakDistance) {
            second = refine_peak(probe, captured, candidate.position, start, end).correlation;
            break;
        }
    }
    // Rounding can push a perfect match slightly above 1, so both values are clamped before the
    // margin is taken.
    const double peak = std::clamp(best.correlation, -1.0, 1.0);
    second = std::clamp(second, -1.0, 1.0);
    const double margin = peak - second;
    // Both conditions have to hold: a peak of 0.93 against a second of 0.88 fails on its margin of
    // 0.05, although the peak is well above 0.75. The negated form also rejects NaN.
    if (!(peak >= kMinimumPeak) || !(margin >= kMinimumMargin)) {
        return err(fmt::format(
            "alignment correlation is low-confidence or ambiguous (peak={:.4f}, second={:.4f}, margin={:.4f})", peak,
            second, margin));
    }
    return ProbeLocation{best.position, peak, second};
}

// ---- Mapping

Result<FixtureSampleMapping> FixtureSampleMapping::create(std::uint64_t source_anchor, std::uint64_t capture_anchor,
                                                          std::uint64_t source_span, std::uint64_t capture_span) {
    // source_span is the divisor in every mapping, and a zero capture_span would send every source
    // sample to the same place.
    if (source_span == 0 || capture_span == 0) {
        return err("alignment probes do not establish a sample-clock mapping");
    }
    return FixtureSampleMapping{source_anchor, capture_anchor, source_span, capture_span};
}

// Scales the distance from the source anchor by capture_span / source_span and adds the capture
// anchor. With anchors 0 and 500 and spans 1000 and 1001, sample 1500 gives 1501500 / 1000 =
// 1501.5, rounded to 1502, so the result is 2002. Samples outside the two anchors are extrapolated
// on the same line.
Result<std::uint64_t> FixtureSampleMapping::map_source_sample(std::uint64_t sample) const {
    const I128 distance = static_cast<I128>(sample) - static_cast<I128>(source_anchor);
    I128 numerator = 0;
    if (__builtin_mul_overflow(distance, static_cast<I128>(capture_span), &numerator)) {
        return err("resolved alignment sample calculation overflowed");
    }
    const I128 span = source_span;
    const I128 half = span / 2;
    I128 adjusted = 0;
    // Integer division drops the fraction towards zero, so half the span is added to positive
    // values and subtracted from negative ones. That rounds halves away from zero on both sides of
    // the anchor.
    const bool overflow = numerator >= 0 ? __builtin_add_overflow(numerator, half, &adjusted)
                                         : __builtin_sub_overflow(numerator, half, &adjusted);
    if (overflow) {
        return err("resolved alignment rounding overflowed");
    }
    I128 result = 0;
    if (__builtin_add_overflow(static_cast<I128>(capture_anchor), adjusted / span, &result)) {
        return err("resolved alignment sample calculation overflowed");
    }
    // A source sample far enough before the anchor maps below zero, where no captured sample
    // exists.
    if (result < 0 || result > static_cast<I128>(kU64Max)) {
        return err("resolved alignment maps source before captured PCM");
    }
    return static_cast<std::uint64_t>(result);
}

// ---- Resolution

Result<ResolvedAlignment> resolve_alignment(std::span<const std::int16_t> playback,
                                            std::span<const std::int16_t> accepted, std::uint64_t origin,
                                            const AlignmentRequest& request) {
    const std::uint64_t length = request.probe_length_samples;
    // Both length checks must pass before the subtractions below and in probe_window, which would
    // wrap on shorter input.
    if (playback.size() < length) {
        return err("playback is shorter than an alignment probe");
    }
    if (accepted.size() < length) {
        return err("accepted PCM is shorter than an alignment probe; capture is incomplete");
    }
    auto lead = resolve_probe(playback, accepted, 0, origin, request);
    if (!lead) {
        return err(std::move(lead.error()));
    }
    // The tail is expected as if both clocks ran equally fast. Any drift over the recording has to
    // fit within the search distances of the request.
    const std::uint64_t tail_source = playback.size() - length;
    auto tail = resolve_probe(playback, accepted, tail_source, sat_add(origin, tail_source), request);
    if (!tail) {
        return err(std::move(tail.error()));
    }
    const std::uint64_t u = lead->resolved_capture_start;
    const std::uint64_t t = tail->resolved_capture_start;
    // Tested before t - u is formed, since the unsigned difference would wrap.
    if (t < u) {
        return err("alignment probes resolved in reverse capture order");
    }
    // tail_source is zero when playback is exactly one probe long, so lead and tail are the same
    // samples and give no second point.
    if (tail_source == 0 || t == u) {
        return err("alignment probes do not establish a sample-clock mapping");
    }
    // Spans run from the start of the lead probe to the start of the tail probe. A lead at 4800
    // and a tail at source 100000, found at 104805, give spans of 100000 and 100005.
    return ResolvedAlignment{
        .probes = {*lead, *tail},
        .source_anchor = 0,
        .capture_anchor = u,
        .source_span = tail_source,
        .capture_span = t - u,
    };
}

Result<std::uint64_t> ResolvedAlignment::map_source_sample(std::uint64_t sample) const {
    // Going through create repeats the zero checks, so an unfilled span gives an error and not a
    // division by zero.
    auto mapping = FixtureSampleMapping::create(source_anchor, capture_anchor, source_span, capture_span);
    if (!mapping) {
        return err(std::move(mapping.error()));
    }
    return mapping->map_source_sample(sample);
}

AlignmentAudit ResolvedAlignment::audit(std::uint64_t coarse_origin, const ReferenceOriginEvidence& evidence,
                                        std::uint64_t resolved_origin, std::uint64_t trailing_samples,
                                        std::uint64_t playback_duration, std::uint64_t search_before,
                                        std::uint64_t search_after) const {
    AlignmentAudit out;
    out.coarse_marker_mechanism = evidence.mechanism;
    out.coarse_marker_sha256 = evidence.marker_sha256;
    out.coarse_marker_accepted_sample = coarse_origin;
    out.resolved_origin_sample = resolved_origin;
    out.playback_duration_samples = playback_duration;
    out.leading_samples = resolved_origin;
    out.trailing_samples = trailing_samples;
    // Spans of 100005 over 100000 give a scale of 1.00005, a drift of 50 parts per million and an
    // end drift of 5 samples.
    out.clock_scale = static_cast<double>(capture_span) / static_cast<double>(source_span);
    out.clock_drift_parts_per_million = (out.clock_scale - 1.0) * 1'000'000.0;
    // Subtracted in 128 bits because the result is negative when the capture clock ran slow; the
    // clamp then fits it into 64 bits.
    const I128 end_drift = static_cast<I128>(capture_span) - static_cast<I128>(source_span);
    out.end_drift_samples = static_cast<std::int64_t>(std::clamp<I128>(
        end_drift, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    // Start values that any probe can replace, so the summary ends up with the lowest peak, the
    // highest second peak and the smallest margin.
    out.peak_correlation = 1.0;
    out.second_peak_correlation = -std::numeric_limits<double>::infinity();
    out.peak_to_second_margin = std::numeric_limits<double>::infinity();
    for (const ResolvedProbe& probe : probes) {
        out.peak_correlation = std::min(out.peak_correlation, probe.peak);
        out.second_peak_correlation = std::max(out.second_peak_correlation, probe.second);
        // The margin is taken per probe, not from the two summary values. Probes with 0.95 over
        // 0.60 and 0.80 over 0.30 report peak 0.80 and second 0.60, but a margin of 0.35, not
        // 0.20.
        out.peak_to_second_margin = std::min(out.peak_to_second_margin, probe.peak - probe.second);
        out.probes.push_back(ProbeAlignmentAudit{
            .source_start_sample = probe.source_start,
            .source_end_sample = probe.source_end,
            .search_capture_start_sample = probe.search_capture_start,
            .search_capture_end_sample = probe.search_capture_end,
            .resolved_capture_start_sample = probe.resolved_capture_start,
            .peak_correlation = probe.peak,
            .second_peak_correlation = probe.second,
            .peak_to_second_margin = probe.peak - probe.second,
        });
    }
    out.search_before_marker_samples = search_before;
    out.search_after_marker_samples = search_after;
    return out;
}

// ---- Content check

Result<std::uint16_t> ratio_milli(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) {
        return err(mismatch("content ratio has a zero denominator"));
    }
    // Half the denominator is added for rounding: 2 of 3 gives (2000 + 1) / 3 = 667. The 128-bit
    // type keeps the product from wrapping.
    const U128 value = (static_cast<U128>(numerator) * 1000 + denominator / 2) / denominator;
    if (value >= 65536) {
        return err(mismatch("content ratio is outside its expected range"));
    }
    return static_cast<std::uint16_t>(value);
}

// Picks the partition by the window's midpoint, kept doubled so that no half sample is lost; the
// denominator is doubled to match. For a window from 12000 to 24000 in a body of 48000 the
// midpoint is at 0.375, so the index is 0.375 * kContentPartitions rounded down.
Result<std::uint32_t> content_window_partition(std::uint64_t start, std::uint64_t end, std::uint64_t body) {
    std::uint64_t doubled_mid = 0;
    if (__builtin_add_overflow(start, end, &doubled_mid)) {
        return err(mismatch("content window midpoint overflowed"));
    }
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(doubled_mid, std::uint64_t{kContentPartitions}, &scaled)) {
        return err(mismatch("content partition calculation overflowed"));
    }
    std::uint64_t denominator = 0;
    if (__builtin_mul_overflow(body, std::uint64_t{2}, &denominator)) {
        return err(mismatch("content partition denominator overflowed"));
    }
    if (denominator == 0) {
        return err(mismatch("content ratio has a zero denominator"));
    }
    // The cap keeps a midpoint at the very end of the body inside the last partition.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled / denominator, kContentPartitions - 1));
}

// Reads the capture at the mapped place of each playback sample by linear interpolation, and
// leaves each value multiplied by source_span so no precision is lost. The correlation later
// divides that common factor out. source_span must not be zero.
Result<std::vector<FixtureI128>> interpolate_capture_window(std::span<const std::int16_t> captured,
                                                            const FixtureSampleMapping& mapping, std::uint64_t first,
                                                            std::uint64_t end, std::uint64_t body_capture_start,
                                                            std::uint64_t body_capture_end) {
    const U128 span = mapping.source_span;
    std::vector<FixtureI128> out;
    out.reserve(end > first ? end - first : 0);
    for (std::uint64_t s = first; s < end; ++s) {
        if (s < mapping.source_anchor) {
            return err(mismatch("content source sample precedes the first alignment anchor"));
        }
        U128 offset = 0;
        U128 h = 0;
        if (__builtin_mul_overflow(static_cast<U128>(s - mapping.source_anchor),
                                   static_cast<U128>(mapping.capture_span), &offset) ||
            __builtin_mul_overflow(static_cast<U128>(mapping.capture_anchor), span, &h) ||
            __builtin_add_overflow(h, offset, &h)) {
            return err(mismatch("content alignment position overflowed"));
        }
        // h is the capture position times span. With capture anchor 500, spans 1000 and 1001, and
        // s 250 past the source anchor, h is 500000 + 250250 = 750250: t is 750, the remainder
        // 250, and the value is 750 * captured[750] + 250 * captured[751].
        const U128 t_wide = h / span;
        if (t_wide > kU64Max) {
            return err(mismatch("mapped capture sample is too large"));
        }
        const auto t = static_cast<std::uint64_t>(t_wide);
        const U128 remainder = h - t_wide * span;
        // A position exactly on a sample uses that sample twice, so the last captured sample can
        // be read without needing a neighbour.
        std::uint64_t t2 = t;
        if (remainder != 0 && __builtin_add_overflow(t, std::uint64_t{1}, &t2)) {
            return err(mismatch("mapped capture interpolation overflowed"));
        }
        // Keeps both samples within the body's mapped bounds and inside the capture before either
        // is read.
        if (t < body_capture_start || t2 > body_capture_end || t2 >= captured.size()) {
            return err(mismatch("content window does not fit between captured probes"));
        }
        I128 value = 0;
        I128 upper = 0;
        if (__builtin_mul_overflow(static_cast<I128>(captured[t]), static_cast<I128>(span - remainder), &value) ||
            __builtin_mul_overflow(static_cast<I128>(captured[t2]), static_cast<I128>(remainder), &upper) ||
            __builtin_add_overflow(value, upper, &value)) {
            return err(mismatch("capture interpolation overflowed"));
        }
        out.push_back(value);
    }
    return out;
}

Result<WindowMetrics> content_window_metrics(std::span<const std::int16_t> playback,
                                             std::span<const FixtureI128> captured) {
    if (playback.empty() || playback.size() != captured.size()) {
        return err(mismatch("content correlation window lengths disagree"));
    }
    I128 sx = 0;
    I128 sxx = 0;
    I128 sy = 0;
    I128 syy = 0;
    I128 sxy = 0;
    for (std::size_t i = 0; i < playback.size(); ++i) {
        const I128 x = playback[i];
        const I128 y = captured[i];
        // The playback sums go unchecked because a 16-bit sample squared is at most 2^30, far from
        // the 128-bit limit. Captured values carry the source_span factor, so their sums are
        // checked.
        sx += x;
        sxx += x * x;
        I128 yy = 0;
        if (__builtin_add_overflow(sy, y, &sy) || __builtin_mul_overflow(y, y, &yy) ||
            __builtin_add_overflow(syy, yy, &syy)) {
            return err(mismatch("capture correlation energy overflowed"));
        }
        I128 xy = 0;
        if (__builtin_mul_overflow(x, y, &xy) || __builtin_add_overflow(sxy, xy, &sxy)) {
            return err(mismatch("content covariance overflowed"));
        }
    }
    const I128 n = static_cast<I128>(playback.size());
    I128 vx = 0;
    I128 vy = 0;
    I128 a = 0;
    I128 b = 0;
    // Each variance is n times the sum of squares minus the squared sum, which is n squared times
    // the real variance. a and b are scratch values, reused for both signals.
    if (__builtin_mul_overflow(n, sxx, &a) || __builtin_mul_overflow(sx, sx, &b) || __builtin_sub_overflow(a, b, &vx) ||
        __builtin_mul_overflow(n, syy, &a) || __builtin_mul_overflow(sy, sy, &b) || __builtin_sub_overflow(a, b, &vy)) {
        return err(mismatch("content correlation energy overflowed"));
    }
    I128 cov = 0;
    if (__builtin_mul_overflow(n, sxy, &a) || __builtin_mul_overflow(sx, sy, &b) ||
        __builtin_sub_overflow(a, b, &cov)) {
        return err(mismatch("content covariance overflowed"));
    }
    // A flat capture window gets the worst metrics instead of an error, so
    // content_window_anomalous counts it as a difference.
    if (vx <= 0 || vy <= 0) {
        return WindowMetrics{-1000, 1000, false};
    }
    // The source_span factor and any change in volume appear in both parts of the quotient and
    // cancel.
    double r = static_cast<double>(cov) / std::sqrt(static_cast<double>(vx) * static_cast<double>(vy));
    if (!std::isfinite(r)) {
        return err(mismatch("content correlation is not finite"));
    }
    r = std::clamp(r, -1.0, 1.0);
    const double correlation = std::round(r * 1000.0);
    // The error is 1 - r * r, the share of energy that no single gain can explain: r = 0.9 gives
    // 190. Squaring loses the sign, so an inverted signal with r = -1 has error 0, and the
    // covariance sign is returned separately.
    const double error = std::round(std::clamp(1.0 - r * r, 0.0, 1.0) * 1000.0);
    return WindowMetrics{
        static_cast<std::int16_t>(std::clamp(correlation, -32768.0, 32767.0)),
        static_cast<std::uint16_t>(std::min(error, 65535.0)),
        cov > 0,
    };
}

// The error limit is the stricter one for positive correlations: r = 0.86 passes with 860 against
// 850, but its error of 260 exceeds 250.
bool content_window_anomalous(const WindowMetrics& metrics) {
    return metrics.correlation_milli < kMinimumWindowCorrelation || metrics.error_milli > kMaximumWindowError ||
           !metrics.covariance_positive;
}

// Maps the body onto the capture, compares each window with enough signal, and then demands enough
// coverage, an informative window in every partition and no differing window.
Result<FixtureContentEvidence> analyze_fixture_content(std::span<const std::int16_t> playback,
                                                       std::span<const std::int16_t> captured,
                                                       const FixtureSampleMapping& mapping,
                                                       std::uint64_t probe_length) {
    const std::uint64_t p = probe_length;
    const std::uint64_t total = playback.size();
    // Dividing the total avoids doubling the probe length, which could wrap.
    if (total / 2 < p) {
        return err(mismatch("playback probes overlap"));
    }
    const std::uint64_t body = total - 2 * p;
    if (body < kMinimumContentSamples) {
        return err(mismatch("source must contain at least 0.8 seconds of content"));
    }
    const std::uint64_t a = mapping.source_anchor;
    // Later steps subtract the anchor from unsigned positions, so both ends of the body must lie
    // at or after it.
    if (p < a || total - p < a) {
        return err(mismatch("content source sample precedes the first alignment anchor"));
    }
    const U128 span = mapping.source_span;
    U128 base = 0;
    U128 start_offset = 0;
    U128 end_offset = 0;
    U128 start_num = 0;
    U128 end_num = 0;
    if (__builtin_mul_overflow(static_cast<U128>(mapping.capture_anchor), span, &base) ||
        __builtin_mul_overflow(static_cast<U128>(p - a), static_cast<U128>(mapping.capture_span), &start_offset) ||
        __builtin_mul_overflow(static_cast<U128>(total - p - a), static_cast<U128>(mapping.capture_span),
                               &end_offset) ||
        __builtin_add_overflow(base, start_offset, &start_num) || __builtin_add_overflow(base, end_offset, &end_num)) {
        return err(mismatch("content alignment position overflowed"));
    }
    if (start_num >= end_num) {
        return err(mismatch("source body maps to a non-positive capture interval"));
    }
    // The start is rounded down and the end up, so the range covers both neighbours of a
    // fractional position. With a span of 1000, an end of 750250 becomes 751.
    const U128 capture_start = start_num / span;
    const U128 capture_end = (end_num + span - 1) / span;
    if (capture_start > kU64Max) {
        return err(mismatch("mapped capture start exceeds this platform"));
    }
    if (capture_end > kU64Max) {
        return err(mismatch("mapped capture end exceeds this platform"));
    }
    if (capture_end > captured.size()) {
        return err(mismatch("mapped source body exceeds accepted PCM"));
    }

    FixtureContentEvidence evidence;
    evidence.source_samples = body;
    // Starts at the highest possible value, so the first informative window sets the minimum.
    evidence.minimum_correlation_milli = 1000;
    evidence.informative_windows_per_partition.assign(kContentPartitions, 0);
    std::uint64_t anomalous = 0;
    const std::uint64_t whole = body / kContentWindowSamples;
    const std::uint64_t remainder = body % kContentWindowSamples;
    // A remainder of at least half a window becomes its own window; a shorter one is joined to the
    // last. A body of 10.4 windows gives 10, the last 1.4 long, and 10.5 gives 11, the last half
    // as long.
    const std::uint64_t windows = whole + (remainder >= kContentWindowSamples / 2 ? 1 : 0);
    for (std::uint64_t w = 0; w < windows; ++w) {
        const std::uint64_t j = w * kContentWindowSamples;
        const std::uint64_t k = w + 1 == windows ? body : j + kContentWindowSamples;
        // j and k count from the start of the body; adding p skips the lead probe. The same shift
        // is used for the mapped positions below, so both signals cover the same samples.
        const std::span<const std::int16_t> slice = playback.subspan(p + j, k - j);
        const I128 n = static_cast<I128>(k - j);
        ExactSums sums;
        for (const std::int16_t x : slice) {
            sums.sum += x;
            sums.squares += static_cast<I128>(x) * x;
        }
        I128 left = 0;
        I128 squared_sum = 0;
        if (__builtin_mul_overflow(n, sums.squares, &left) ||
            __builtin_mul_overflow(sums.sum, sums.sum, &squared_sum) ||
            __builtin_sub_overflow(left, squared_sum, &left)) {
            return err(mismatch("source window energy overflowed"));
        }
        I128 right = 0;
        if (__builtin_mul_overflow(kInformativeVariance, n * n, &right)) {
            return err(mismatch("source energy threshold overflowed"));
        }
        // Compares variances with both sides multiplied by n squared, so nothing is divided. A
        // deviation of 300 gives 90000 against 65536 and counts; 200 gives 40000 and is skipped.
        // Skipped windows count neither towards coverage nor as differences.
        if (left < right) {
            continue;
        }
        auto partition = content_window_partition(j, k, body);
        if (!partition) {
            return err(std::move(partition.error()));
        }
        auto values =
            interpolate_capture_window(captured, mapping, p + j, p + k, static_cast<std::uint64_t>(capture_start),
                                       static_cast<std::uint64_t>(capture_end));
        if (!values) {
            return err(std::move(values.error()));
        }
        auto metrics = content_window_metrics(slice, *values);
        if (!metrics) {
            return err(std::move(metrics.error()));
        }
        if (__builtin_add_overflow(evidence.informative_samples, k - j, &evidence.informative_samples)) {
            return err(mismatch("informative sample count overflowed"));
        }
        if (__builtin_add_overflow(evidence.informative_windows, 1U, &evidence.informative_windows)) {
            return err(mismatch("informative window count overflowed"));
        }
        std::uint32_t& count = evidence.informative_windows_per_partition[*partition];
        if (__builtin_add_overflow(count, 1U, &count)) {
            return err(mismatch("partition window count overflowed"));
        }
        evidence.minimum_correlation_milli = std::min(evidence.minimum_correlation_milli, metrics->correlation_milli);
        evidence.maximum_gain_invariant_error_milli =
            std::max(evidence.maximum_gain_invariant_error_milli, metrics->error_milli);
        // A difference is only counted here, so the remaining windows are still examined, and
        // missing coverage or an empty partition is reported before it.
        if (content_window_anomalous(*metrics)) {
            if (anomalous == std::numeric_limits<std::uint32_t>::max()) {
                return err(mismatch("anomalous window count overflowed"));
            }
            ++anomalous;
        }
    }
    auto coverage = ratio_milli(evidence.informative_samples, body);
    if (!coverage) {
        return err(std::move(coverage.error()));
    }
    evidence.informative_coverage_milli = *coverage;
    // At least a fifth of the body must be informative: 192000 of 960000 samples gives exactly 200
    // and passes.
    if (*coverage < kMinimumCoverageMilli) {
        return err(mismatch("source has insufficient informative sample coverage"));
    }
    // Total coverage alone could come from one loud stretch, so each part of the recording has to
    // supply a window of its own.
    for (const std::uint32_t count : evidence.informative_windows_per_partition) {
        if (count == 0) {
            return err(mismatch("every source time partition needs an informative window"));
        }
    }
    // The coverage test has passed, so at least one informative window exists and the denominator
    // is not zero.
    auto ratio = ratio_milli(anomalous, evidence.informative_windows);
    if (!ratio) {
        return err(std::move(ratio.error()));
    }
    // One differing window is enough to reject, so evidence that is returned has a ratio of 0.
    if (anomalous > 0) {
        return err(mismatch("an informative window differs from playback"));
    }
    evidence.anomalous_window_ratio_milli = *ratio;
    return evidence;
}

}  // namespace halvet
