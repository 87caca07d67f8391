/*
 * Decides whether a recognised text is an echo by comparing it with the texts remembered from the
 * last 15 seconds. Recording and checking both reduce text to lower-case letters and digits first,
 * so spacing and punctuation never affect a comparison. Checking builds one bit-parallel
 * edit-distance table for the new text and runs it against the remembered entries, first those of
 * the other channel and the translations, then the same channel's own earlier recognitions. The
 * list and the start instant are shared state under one mutex. Checking does not record, so a
 * caller has to record a text itself for later checks to see it.
 */
#include "app/core/channel/text_echo_guard.h"

#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvet::text_echo_guard {

namespace {

// The minimums count code points of the normalised text, not bytes; one CJK character anywhere in
// the text selects the lower figure.
constexpr std::size_t kSourceMinChars = 8;
constexpr std::size_t kSourceMinCharsCjk = 4;
constexpr std::size_t kTranslationMinChars = 3;
constexpr std::size_t kTranslationMinCharsCjk = 2;
// Below these sizes a checked text is not scored by similarity; it can only match a translation of
// its own channel that is exactly equal.
constexpr std::size_t kFuzzyMinChars = 8;
constexpr std::size_t kFuzzyMinCharsCjk = 4;

using CodePoints = std::vector<char32_t>;

CodePoints code_points(std::string_view utf8) {
    CodePoints out;
    // Each code point takes at least one byte, so the byte count is an upper bound and the vector
    // never regrows.
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        auto decoded = text::decode_at(utf8, at);
        out.push_back(decoded.valid ? decoded.code_point : text::kReplacementCharacter);
        at += decoded.length;
    }
    return out;
}

// Ideographs with extension A, kana and Hangul syllables. Ideographs outside the basic plane are
// not covered, so a text made only of those gets the longer minimums.
bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

bool any_cjk(std::span<const char32_t> text) {
    return std::any_of(text.begin(), text.end(), is_cjk);
}

bool is_kept(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    // No letter or digit lies between U+0080 and U+00A9; the first alphabetic character above
    // ASCII is U+00AA.
    if (c <= 0xA9) {
        return false;
    }
    const auto cp = static_cast<UChar32>(c);
    // The Alphabetic property also covers many dependent vowel signs, which a test for letter
    // categories alone would drop from Indic words.
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto category = u_charType(cp);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character on its own, so no context rule (final sigma) applies.
void append_lowered(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    std::array<UChar, 2> source{};
    std::int32_t source_length = 1;
    if (c <= 0xFFFF) {
        source[0] = static_cast<UChar>(c);
    } else {
        // ICU strings are UTF-16, so a character above U+FFFF has to be passed as a surrogate
        // pair.
        source[0] = U16_LEAD(c);
        source[1] = U16_TRAIL(c);
        source_length = 2;
    }
    std::array<UChar, 8> lowered{};
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name selects ICU's root rules, so the result does not depend on the system
    // language, as it would for the Turkish I.
    std::int32_t length = u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), source.data(),
                                       source_length, "", &status);
    // When the mapping fails or does not fit, the character is kept unchanged rather than lost.
    if (U_FAILURE(status) || length > static_cast<std::int32_t>(lowered.size())) {
        std::copy_n(source.begin(), source_length, lowered.begin());
        length = source_length;
    }
    // One character can yield several: U+0130 becomes "i" plus U+0307, three bytes of UTF-8. The
    // added mark stays, because filtering happened before lowering.
    for (std::int32_t i = 0; i < length;) {
        UChar32 cp = 0;
        U16_NEXT(lowered.data(), i, length, cp);
        std::array<std::uint8_t, 4> bytes{};
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(bytes.data(), n, cp);
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
    }
}

// Levenshtein distances of one fixed pattern against many texts, bit-parallel over 64-row blocks of the pattern, so
// one comparison costs O(text length x pattern blocks).
class PatternDistance {
public:
    explicit PatternDistance(std::span<const char32_t> pattern)
        : m_length(pattern.size()), m_blocks((pattern.size() + 63) / 64), m_masks(m_blocks, 0) {
        m_ascii.fill(0);  // the first row: no character matches
        for (std::size_t i = 0; i < m_length; ++i) {
            const char32_t c = pattern[i];
            // Offset 0 belongs to the reserved empty row, so it doubles as "no row assigned yet"
            // for a character.
            std::size_t row = c < m_ascii.size() ? m_ascii[c] : m_rows.try_emplace(c, 0).first->second;
            if (row == 0) {
                row = m_masks.size();
                // Growing may move the storage; rows are therefore remembered as offsets, not
                // pointers.
                m_masks.resize(m_masks.size() + m_blocks, 0);
                if (c < m_ascii.size()) {
                    m_ascii[c] = row;
                } else {
                    m_rows[c] = row;
                }
            }
            // Bit i of a character's row means that the pattern has that character at position i.
            // With 70 characters there are two blocks, and position 69 is bit 5 of the second.
            m_masks[row + i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }

    // The distance, or some value above `limit` as soon as the distance is known to exceed it.
    std::size_t distance(std::span<const char32_t> text,
                         std::size_t limit = std::numeric_limits<std::size_t>::max()) const {
        // An empty pattern has no blocks, so the loop below would leave the score at 0 instead of
        // the text's length.
        if (m_length == 0) {
            return text.size();
        }
        // In the first column the distance grows by one per pattern row, so every vertical delta
        // starts as +1 and the bottom cell equals the pattern length.
        std::vector<std::uint64_t> plus(m_blocks, ~std::uint64_t{0});
        std::vector<std::uint64_t> minus(m_blocks, 0);
        const std::uint64_t last_bit = std::uint64_t{1} << ((m_length - 1) % 64);
        std::size_t score = m_length;
        for (std::size_t j = 0; j < text.size(); ++j) {
            // Each further character lowers the last row by at most one.
            if (score > limit && score - limit > text.size() - j) {
                // With score 10, limit 3 and 5 characters left, the final distance is at least 5,
                // so the scan can stop.
                return score;
            }
            const std::uint64_t* eq_row = m_masks.data() + row_of(text[j]);
            // Horizontal deltas entering a block from above; +1 on the first row (distance to the empty prefix).
            std::uint64_t plus_in = 1;
            std::uint64_t minus_in = 0;
            std::uint64_t ph = 0;
            std::uint64_t mh = 0;
            // Blocks run from the top of the pattern down, because each needs the horizontal delta
            // leaving the one above.
            for (std::size_t b = 0; b < m_blocks; ++b) {
                const std::uint64_t pv = plus[b];
                const std::uint64_t mv = minus[b];
                const std::uint64_t xv = eq_row[b] | mv;
                const std::uint64_t eq = eq_row[b] | minus_in;
                // The addition's carry spreads a match down a run of +1 vertical deltas. A carry
                // out of bit 63 is lost here; the next block learns of it through minus_in.
                const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
                ph = mv | ~(xh | pv);
                mh = pv & xh;
                const std::uint64_t shifted_ph = (ph << 1) | plus_in;
                const std::uint64_t shifted_mh = (mh << 1) | minus_in;
                // Bit 63 is the block's bottom row. It must be read from the unshifted words,
                // since the shift pushes it out.
                plus_in = ph >> 63;
                minus_in = mh >> 63;
                plus[b] = shifted_mh | ~(xv | shifted_ph);
                minus[b] = shifted_ph & xv;
            }
            // The last block's horizontal delta at the pattern's last row.
            if ((ph & last_bit) != 0) {
                ++score;
            } else if ((mh & last_bit) != 0) {
                // Pattern "ab" against text "b": the score starts at 2, the match on "b" sets bit
                // 1 of mh, and the distance becomes 1.
                --score;
            }
        }
        return score;
    }

private:
    std::size_t row_of(char32_t c) const {
        if (c < m_ascii.size()) {
            return m_ascii[c];
        }
        // A character absent from the pattern gets the empty row. Using find keeps the table
        // unchanged during a comparison.
        auto it = m_rows.find(c);
        return it == m_rows.end() ? 0 : it->second;
    }

    std::size_t m_length;
    std::size_t m_blocks;
    std::vector<std::uint64_t> m_masks;      // rows of m_blocks words; row 0 matches nothing
    std::array<std::size_t, 128> m_ascii{};  // character -> its row's offset in m_masks
    std::unordered_map<char32_t, std::size_t> m_rows;
};

bool contains(std::span<const char32_t> haystack, std::span<const char32_t> needle) {
    // An empty needle is found in any non-empty haystack, so similarity("", "abc") is 1.0.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The similarity of the pattern's text and `other`; `floor`: a result below it may be given as 0 (it cannot
// count), which saves the distance when the lengths alone rule it out.
double pattern_similarity(std::span<const char32_t> pattern, const PatternDistance& distance,
                          std::span<const char32_t> other, double floor) {
    const std::size_t longest = std::max(pattern.size(), other.size());
    if (longest == 0) {
        return 0.0;
    }
    const bool pattern_shorter = pattern.size() <= other.size();
    // Containment wins before lengths are compared: "hello" in "helloworld" scores 1.0, although
    // the distance alone would give 0.5.
    if (pattern_shorter ? contains(other, pattern) : contains(pattern, other)) {
        return 1.0;
    }
    const std::size_t length_gap = longest - std::min(pattern.size(), other.size());
    // The distance is never smaller than the length gap. Lengths 10 and 7 allow at most 0.7, which
    // a floor of 0.8 rules out.
    const double bound = 1.0 - static_cast<double>(length_gap) / static_cast<double>(longest);
    if (bound < floor) {
        return 0.0;
    }
    // Generous by one so that rounding never cuts off a distance at the threshold itself.
    const auto limit = static_cast<std::size_t>(std::ceil((1.0 - floor) * static_cast<double>(longest))) + 1;
    // For longest 10 and floor 0.8 the limit is 3, and a scan cut short yields a score below the
    // floor. With floor 0 the limit exceeds any possible distance, so the result is exact.
    return 1.0 - static_cast<double>(distance.distance(other, limit)) / static_cast<double>(longest);
}

std::uint64_t age_of(const Entry& entry, std::uint64_t now) {
    return now > entry.at_ms ? now - entry.at_ms : 0;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : code_points(text)) {
        if (is_kept(c)) {
            append_lowered(out, c);
        }
    }
    return out;
}

double similarity(std::string_view a, std::string_view b) {
    const auto first = code_points(a);
    const auto second = code_points(b);
    // Containment tests the shorter in the longer, `a` when they are equally long; the distance is symmetric.
    const PatternDistance distance(first);
    return pattern_similarity(first, distance, second, 0.0);
}

void TextEchoGuard::record_entry(ChannelKind kind, std::string_view text, bool is_translation) {
    std::string normalized = normalize(text);
    const auto chars = code_points(normalized);
    const bool cjk = any_cjk(chars);
    const std::size_t minimum = is_translation ? (cjk ? kTranslationMinCharsCjk : kTranslationMinChars)
                                               : (cjk ? kSourceMinCharsCjk : kSourceMinChars);
    // "Okay!" normalises to four characters: too short as a source text, long enough as a
    // translation.
    if (chars.size() < minimum) {
        return;
    }
    std::lock_guard lock(m_mutex);
    // Reading the time under the lock keeps the entries in time order, which the pruning below and
    // the tie rule in check() rely on.
    const std::uint64_t now = elapsed_ms();
    while (m_entries.size() >= kCapacity) {
        m_entries.pop_front();
    }
    // The front is the oldest, so the first entry still inside the window ends the pruning. The
    // first comparison keeps the unsigned subtraction from wrapping.
    while (!m_entries.empty() && now > m_entries.front().at_ms && now - m_entries.front().at_ms > kWindowMs) {
        m_entries.pop_front();
    }
    m_entries.push_back(Entry{std::move(normalized), now, kind, is_translation});
}

std::optional<Match> TextEchoGuard::check(ChannelKind kind, std::string_view text) {
    const std::string normalized = normalize(text);
    const auto chars = code_points(normalized);
    std::lock_guard lock(m_mutex);
    const std::uint64_t now = elapsed_ms();
    if (chars.empty()) {
        return std::nullopt;
    }
    const bool fuzzy = chars.size() >= (any_cjk(chars) ? kFuzzyMinCharsCjk : kFuzzyMinChars);
    // Built once per check and reused for each entry, since the checked text is the fixed side of
    // all the comparisons.
    const PatternDistance distance(chars);
    auto score_of = [&](const Entry& entry, double floor) {
        return pattern_similarity(chars, distance, code_points(entry.text), floor);
    };

    std::optional<Match> best;
    for (const auto& entry : m_entries) {
        const std::uint64_t age = age_of(entry, now);
        // Age is tested again because pruning happens only when something is recorded. Source
        // texts of the same channel are left to the repetition pass, where one earlier occurrence
        // is not enough.
        if (age > kWindowMs || (entry.kind == kind && !entry.is_translation)) {
            continue;
        }
        double score = 0.0;
        // Only a translation of this channel can get here with the same kind, so "yes" matches the
        // channel's own translation "yes" despite its length, but not the other channel's.
        if (entry.kind == kind && entry.text == normalized) {
            score = 1.0;
        } else if (fuzzy) {
            score = score_of(entry, kMatchThreshold);
        }
        // Oldest first, so on equal scores the newer entry replaces the older.
        if (score >= kMatchThreshold && (!best || score >= best->similarity)) {
            best = Match{score, age};
        }
    }
    if (best || !fuzzy) {
        return best;
    }

    std::size_t repeats = 0;
    std::uint64_t newest_age = 0;
    for (const auto& entry : m_entries) {
        const std::uint64_t age = age_of(entry, now);
        if (age > kWindowMs || entry.kind != kind || entry.is_translation) {
            continue;
        }
        // The checked text itself is not counted. If each text is recorded after its check, the
        // third similar recognition within the window is the first one reported.
        if (score_of(entry, kRepetitionThreshold) >= kRepetitionThreshold) {
            newest_age = repeats == 0 ? age : std::min(newest_age, age);
            ++repeats;
        }
    }
    if (repeats >= 2) {
        return Match{1.0, newest_age};
    }
    return std::nullopt;
}

std::deque<Entry> TextEchoGuard::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

// The first call fixes the start instant and returns 0. It writes m_start_ms, hence the need for
// the lock even when only the time is wanted.
std::uint64_t TextEchoGuard::elapsed_ms() {
    const clock::Clock& source = m_clock != nullptr ? *m_clock : clock::current();
    const std::uint64_t now = source.monotonic_ms();
    if (!m_start_ms) {
        m_start_ms = now;
    }
    return now > *m_start_ms ? now - *m_start_ms : 0;
}

TextEchoGuard& process_guard() {
    // C++ guarantees that a local static is initialised exactly once, even when both channels make
    // the first call at the same time.
    static TextEchoGuard guard;
    return guard;
}

}  // namespace halvet::text_echo_guard
