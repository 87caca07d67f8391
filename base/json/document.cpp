#include "base/json/document.h"

#include "base/json/scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

namespace halvet::json {

namespace {

constexpr std::size_t kMaxDepth = 128;
// Objects with more members than this check duplicates through a hash set instead of a linear scan.
constexpr std::uint32_t kLinearKeyScan = 24;

// Input iterator over the text that publishes how far nlohmann's lexer has read, so that SAX events can be given
// the byte offset of the token that produced them.
struct TrackingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char** cursor = nullptr;  // shared read position; null in the end iterator
    const char* fixed = nullptr;    // position of the end iterator

    const char& operator*() const { return **cursor; }
    TrackingIterator& operator++() {
        ++*cursor;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*cursor;
        return before;
    }
    const char* at() const { return cursor != nullptr ? *cursor : fixed; }
    bool operator==(const TrackingIterator& other) const { return at() == other.at(); }
};

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// nlohmann's description of a syntax error, without its own position prefix ("[json.exception.parse_error.101]
// parse error at line 1, column 4: syntax error while parsing array - "), which we replace by ours, and without the
// echo of the input ("; last read: '...'"), which may hold bytes that are not fit to show or log.
std::string describe_syntax_error(std::string text) {
    std::size_t cut = text.find("] ");
    if (cut != std::string::npos) {
        text.erase(0, cut + 2);
    }
    if (text.starts_with("parse error")) {
        std::size_t colon = text.find(": ");
        if (colon != std::string::npos) {
            text.erase(0, colon + 2);
        }
    }
    if (text.starts_with("syntax error while parsing ")) {
        std::size_t dash = text.find(" - ");
        if (dash != std::string::npos) {
            text.erase(0, dash + 3);
        }
    }
    std::size_t echo = text.find("; last read: '");
    if (echo != std::string::npos) {
        std::size_t expected = text.find("'; expected ", echo);
        text.erase(echo, expected == std::string::npos ? std::string::npos : expected + 1 - echo);
    }
    return text;
}

}  // namespace

class TapeBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    TapeBuilder(Document& doc, const char* begin, const char* end)
        : m_doc(doc), m_begin(begin), m_end(end), m_cursor(begin), m_scratch(doc.m_scratch) {
        m_scratch.open.clear();
        m_scratch.keys.clear();
    }

    const char** cursor() { return &m_cursor; }

    bool null() {
        push_scalar(Type::null, token_end());
        return finish_value();
    }
    bool boolean(bool value) {
        detail::Node& n = push_scalar(Type::boolean, token_end());
        n.boolean = value;
        return finish_value();
    }
    bool number_integer(number_integer_t value) {
        detail::Node& n = push_scalar(value < 0 ? Type::signed_integer : Type::unsigned_integer, number_end());
        n.i = value;
        return finish_value();
    }
    bool number_unsigned(number_unsigned_t value) {
        detail::Node& n = push_scalar(Type::unsigned_integer, number_end());
        n.u = value;
        return finish_value();
    }
    bool number_float(number_float_t value, const string_t& raw) { return float_value(value, raw.size()); }
    bool float_value(double value, std::size_t raw_size) {
        detail::Node& n = push_scalar(Type::floating, number_end());
        n.d = value;
        n.size = static_cast<std::uint32_t>(raw_size);
        return finish_value();
    }
    bool string(string_t& value) { return text_value(value, false); }
    // A string value; `in_source` when `value` is a view of the source text itself.
    bool text_value(std::string_view value, bool in_source) {
        push_text(value, in_source);
        return finish_value();
    }
    bool binary(binary_t&) { return fail(token_end(), "unexpected binary value"); }

    bool start_object(std::size_t) { return open(Type::object); }
    bool start_array(std::size_t) { return open(Type::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& value) { return text_key(value, false); }
    bool text_key(std::string_view value, bool in_source) {
        detail::ParseScratch::Open& open = m_scratch.open.back();
        std::uint32_t index = static_cast<std::uint32_t>(m_doc.m_nodes.size());
        push_text(value, in_source);
        const detail::Node& node = m_doc.m_nodes[index];
        if (is_duplicate(open, detail::ParseScratch::Key{node.text, node.size, index})) {
            return fail(node.end, fmt::format("duplicate field `{}`", value));
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
        if (m_root_done) {
            // nlohmann's strict end check: the value is complete and something other than white space follows.
            const char* p = m_begin + m_root_end + 1;
            while (p < m_end && is_json_space(*p)) {
                ++p;
            }
            return fail(static_cast<std::uint32_t>(p - m_begin), "trailing characters");
        }
        std::size_t offset = position == 0 ? 0 : position - 1;
        std::string text = ex.what();
        if (offset >= static_cast<std::size_t>(m_end - m_begin)) {
            m_at_eof = true;
            std::string_view what = "a value";
            if (text.find("missing closing quote") != std::string::npos) {
                what = "a string";
            } else if (text.find("parsing object") != std::string::npos) {
                what = "an object";
            } else if (text.find("parsing array") != std::string::npos) {
                what = "a list";
            }
            return fail(0, fmt::format("EOF while parsing {}", what));
        }
        return fail(static_cast<std::uint32_t>(offset), describe_syntax_error(ex.what()));
    }

    bool failed() const { return m_failed; }
    bool at_eof() const { return m_at_eof; }

private:
    using Key = detail::ParseScratch::Key;

    std::string_view text_of(const Key& key) const {
        const char* base = (key.text & detail::kInSource) != 0 ? m_begin : m_doc.m_arena.data();
        return std::string_view(base + (key.text & ~detail::kInSource), key.size);
    }

    std::uint32_t token_end() const { return static_cast<std::uint32_t>(m_cursor - m_begin) - 1; }

    // The lexer reads one byte past a number (unless the input ends right after it) before reporting it.
    std::uint32_t number_end() const {
        std::uint32_t read = static_cast<std::uint32_t>(m_cursor - m_begin);
        bool last_is_digit = read > 0 && m_begin[read - 1] >= '0' && m_begin[read - 1] <= '9';
        return (m_cursor == m_end && last_is_digit) ? read - 1 : read - 2;
    }

    detail::Node& push_scalar(Type type, std::uint32_t end) {
        detail::Node& n = m_doc.m_nodes.emplace_back();
        n.type = type;
        n.end = end;
        n.next = static_cast<std::uint32_t>(m_doc.m_nodes.size());
        return n;
    }

    void push_text(std::string_view value, bool in_source) {
        detail::Node& n = push_scalar(Type::string, token_end());
        n.size = static_cast<std::uint32_t>(value.size());
        if (in_source) {
            n.text = detail::kInSource | static_cast<std::uint64_t>(value.data() - m_begin);
        } else {
            n.text = m_doc.m_arena.size();
            m_doc.m_arena.append(value);
        }
    }

    bool finish_value() {
        if (m_scratch.open.empty()) {
            m_root_done = true;
            m_root_end = m_doc.m_nodes.back().end;
        } else {
            ++m_doc.m_nodes[m_scratch.open.back().node].size;
        }
        return true;
    }

    bool open(Type type) {
        if (m_scratch.open.size() >= kMaxDepth) {
            return fail(token_end(), "recursion limit exceeded");
        }
        std::uint32_t index = static_cast<std::uint32_t>(m_doc.m_nodes.size());
        push_scalar(type, token_end());
        m_scratch.open.push_back({index, static_cast<std::uint32_t>(m_scratch.keys.size()), false});
        return true;
    }

    bool close() {
        const detail::ParseScratch::Open open = m_scratch.open.back();
        m_scratch.open.pop_back();
        m_scratch.keys.resize(open.first_key);
        detail::Node& n = m_doc.m_nodes[open.node];
        n.end = token_end();
        n.next = static_cast<std::uint32_t>(m_doc.m_nodes.size());
        if (m_scratch.open.empty()) {
            m_root_done = true;
            m_root_end = n.end;
        } else {
            ++m_doc.m_nodes[m_scratch.open.back().node].size;
        }
        return true;
    }

    // Whether `key`, already on the tape, repeats an earlier key of the object; if not, it joins the object's keys.
    // Small objects compare lengths in a row; larger ones keep their keys in a table, which an inner object that
    // also grows large takes over and the outer one rebuilds on its next key.
    bool is_duplicate(detail::ParseScratch::Open& open, const Key& key) {
        std::vector<Key>& keys = m_scratch.keys;
        const std::uint32_t count = static_cast<std::uint32_t>(keys.size()) - open.first_key;
        if (count < kLinearKeyScan) {
            const std::string_view text = text_of(key);
            for (std::uint32_t k = open.first_key; k < keys.size(); ++k) {
                if (keys[k].size == key.size && text_of(keys[k]) == text) {
                    return true;
                }
            }
            keys.push_back(key);
            return false;
        }
        if (!open.hashed || m_scratch.key_table.size() < 2 * (count + 1)) {
            rebuild_key_table(open, count + 1);
        }
        const std::size_t mask = m_scratch.key_table.size() - 1;
        const std::string_view text = text_of(key);
        for (std::size_t slot = std::hash<std::string_view>{}(text)&mask;; slot = (slot + 1) & mask) {
            const std::uint32_t entry = m_scratch.key_table[slot];
            if (entry == 0) {
                keys.push_back(key);
                m_scratch.key_table[slot] = static_cast<std::uint32_t>(keys.size());
                return false;
            }
            if (keys[entry - 1].size == key.size && text_of(keys[entry - 1]) == text) {
                return true;
            }
        }
    }

    // Fills the table with the keys of `open`, with room for `want` keys at no more than half load.
    void rebuild_key_table(detail::ParseScratch::Open& open, std::uint32_t want) {
        for (detail::ParseScratch::Open& other : m_scratch.open) {
            other.hashed = false;
        }
        open.hashed = true;
        std::size_t size = 64;
        while (size < 4 * static_cast<std::size_t>(want)) {
            size *= 2;
        }
        m_scratch.key_table.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::uint32_t k = open.first_key; k < m_scratch.keys.size(); ++k) {
            std::size_t slot = std::hash<std::string_view>{}(text_of(m_scratch.keys[k])) & mask;
            while (m_scratch.key_table[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            m_scratch.key_table[slot] = k + 1;
        }
    }

    bool fail(std::uint32_t offset, std::string message) {
        m_failed = true;
        m_doc.m_error = Document::Error{offset, std::move(message)};
        return false;
    }

    Document& m_doc;
    const char* m_begin;
    const char* m_end;
    const char* m_cursor = nullptr;
    detail::ParseScratch& m_scratch;
    bool m_root_done = false;
    std::uint32_t m_root_end = 0;
    bool m_failed = false;
    bool m_at_eof = false;
};

namespace {

// A direct scanner for the common case, a well-formed text: it feeds the same tape builder as nlohmann's lexer, with
// the read position where that lexer would leave it, and is several times faster. It gives up on the first thing
// it does not accept (any syntax error, a NUL byte, a number out of range, a limit of the builder); the text is then
// parsed again the slow way, which yields the exact error text. It may refuse more than nlohmann does, never less.
class FastScanner {
public:
    FastScanner(TapeBuilder& builder, std::string_view text, std::string& escaped, bool any_magnitude)
        : m_builder(builder),
          m_p(text.data()),
          m_end(text.data() + text.size()),
          m_text(escaped),
          m_any_magnitude(any_magnitude) {}

    bool run() {
        skip_space();
        if (!value()) {
            return false;
        }
        skip_space();
        return m_p == m_end && !m_builder.failed();
    }

private:
    void skip_space() {
        while (m_p < m_end && is_json_space(*m_p)) {
            ++m_p;
        }
    }

    // Where nlohmann's lexer stands once it has read the token that ends just before `after`.
    void publish(const char* after) { *m_builder.cursor() = after; }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0) {
            return false;
        }
        m_p += word.size();
        publish(m_p);
        return true;
    }

    bool value() {
        if (m_p == m_end) {
            return false;
        }
        switch (*m_p) {
            case '{':
                return object();
            case '[':
                return array();
            case '"':
                return string_token() && m_builder.text_value(m_view, m_view_in_source);
            case 't':
                return literal("true") && m_builder.boolean(true);
            case 'f':
                return literal("false") && m_builder.boolean(false);
            case 'n':
                return literal("null") && m_builder.null();
            default:
                return number();
        }
    }

    bool object() {
        publish(++m_p);
        if (!m_builder.start_object(0)) {
            return false;
        }
        skip_space();
        if (m_p < m_end && *m_p == '}') {
            publish(++m_p);
            return m_builder.end_object();
        }
        for (;;) {
            if (m_p == m_end || *m_p != '"' || !string_token() || !m_builder.text_key(m_view, m_view_in_source)) {
                return false;
            }
            skip_space();
            if (m_p == m_end || *m_p != ':') {
                return false;
            }
            ++m_p;
            skip_space();
            if (!value()) {
                return false;
            }
            skip_space();
            if (m_p == m_end) {
                return false;
            }
            if (*m_p == '}') {
                publish(++m_p);
                return m_builder.end_object();
            }
            if (*m_p != ',') {
                return false;
            }
            ++m_p;
            skip_space();
        }
    }

    bool array() {
        publish(++m_p);
        if (!m_builder.start_array(0)) {
            return false;
        }
        skip_space();
        if (m_p < m_end && *m_p == ']') {
            publish(++m_p);
            return m_builder.end_array();
        }
        for (;;) {
            if (!value()) {
                return false;
            }
            skip_space();
            if (m_p == m_end) {
                return false;
            }
            if (*m_p == ']') {
                publish(++m_p);
                return m_builder.end_array();
            }
            if (*m_p != ',') {
                return false;
            }
            ++m_p;
            skip_space();
        }
    }

    bool hex4(std::uint32_t& out) {
        if (m_end - m_p < 4) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            out = out * 16 + digit;
        }
        return true;
    }

    void append_code_point(std::uint32_t cp) {
        if (cp < 0x80) {
            m_text.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            m_text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            m_text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            m_text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            m_text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            m_text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            m_text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool escape() {
        if (m_p == m_end) {
            return false;
        }
        const char c = *m_p++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                m_text.push_back(c);
                return true;
            case 'b':
                m_text.push_back('\b');
                return true;
            case 'f':
                m_text.push_back('\f');
                return true;
            case 'n':
                m_text.push_back('\n');
                return true;
            case 'r':
                m_text.push_back('\r');
                return true;
            case 't':
                m_text.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
                return false;
            }
            m_p += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_code_point(cp);
        return true;
    }

    // Reads the string starting at the opening quote into m_view: the source bytes themselves when it holds no
    // escape, else its decoded text in m_text.
    bool string_token() {
        const char* start = ++m_p;
        bool escaped = false;
        for (;;) {
            const char* run = m_p;
            m_p = detail::plain_run_end(m_p, m_end);
            if (escaped) {
                m_text.append(run, m_p);
            }
            if (m_p == m_end) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                m_view_in_source = !escaped;
                m_view = escaped ? std::string_view(m_text) : std::string_view(start, m_p);
                publish(++m_p);
                return true;
            }
            if (c == '\\') {
                if (!escaped) {
                    m_text.assign(start, m_p);
                    escaped = true;
                }
                ++m_p;
                if (!escape()) {
                    return false;
                }
            } else if (c >= 0x80) {
                // A run of non-ASCII characters (Chinese text is nothing else) is validated in one go.
                const char* wide = m_p;
                do {
                    const std::size_t length = detail::utf8_length(m_p, m_end);
                    if (length == 0) {
                        return false;
                    }
                    m_p += length;
                } while (m_p < m_end && static_cast<unsigned char>(*m_p) >= 0x80);
                if (escaped) {
                    m_text.append(wide, m_p);
                }
            } else {
                return false;  // a control character
            }
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool number() {
        const char* start = m_p;
        const char* p = m_p;
        const bool negative = p < m_end && *p == '-';
        if (negative) {
            ++p;
        }
        if (p == m_end || !is_digit(*p)) {
            return false;
        }
        if (*p == '0') {
            ++p;
            if (p < m_end && is_digit(*p)) {
                return false;  // a leading zero; the slow path names it
            }
        } else {
            while (p < m_end && is_digit(*p)) {
                ++p;
            }
        }
        bool integral = true;
        if (p < m_end && *p == '.') {
            integral = false;
            ++p;
            if (p == m_end || !is_digit(*p)) {
                return false;
            }
            while (p < m_end && is_digit(*p)) {
                ++p;
            }
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (p < m_end && (*p == '+' || *p == '-')) {
                ++p;
            }
            if (p == m_end || !is_digit(*p)) {
                return false;
            }
            while (p < m_end && is_digit(*p)) {
                ++p;
            }
        }
        m_p = p;
        // nlohmann's lexer has read one byte past the number unless the text ends right after it.
        publish(p == m_end ? p : p + 1);
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                auto [last, ec] = std::from_chars(start, p, value);
                if (ec == std::errc() && last == p) {
                    return m_builder.number_integer(value);
                }
            } else {
                std::uint64_t value = 0;
                auto [last, ec] = std::from_chars(start, p, value);
                if (ec == std::errc() && last == p) {
                    return m_builder.number_unsigned(value);
                }
            }
            // Beyond 64 bits: nlohmann reads it as a floating-point number.
        }
        double value = 0;
        auto [last, ec] = std::from_chars(start, p, value);
        if (m_any_magnitude && ec == std::errc::result_out_of_range && last == p &&
            overflows(std::string_view(start, p))) {
            ec = std::errc();
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        if (ec != std::errc() || last != p || (!std::isfinite(value) && !m_any_magnitude)) {
            return false;
        }
        return m_builder.float_value(value, static_cast<std::size_t>(p - start));
    }

    // Whether a well-formed number that a double cannot hold is too large rather than too small: the power of ten of
    // its first significant digit decides. A too small one is left to the slow path, which reads it as zero.
    static bool overflows(std::string_view number) {
        std::size_t i = number.starts_with('-') ? 1 : 0;
        std::int64_t lead = 0;  // power of ten just above the first significant digit
        bool significant = false;
        for (; i < number.size() && is_digit(number[i]); ++i) {
            significant = significant || number[i] != '0';
            lead += significant ? 1 : 0;
        }
        if (i < number.size() && number[i] == '.') {
            for (++i; i < number.size() && is_digit(number[i]); ++i) {
                if (!significant && number[i] == '0') {
                    --lead;
                }
                significant = significant || number[i] != '0';
            }
        }
        if (!significant) {
            return false;
        }
        std::int64_t exponent = 0;
        if (i < number.size()) {
            ++i;  // 'e' or 'E'
            const bool minus = number[i] == '-';
            i += (number[i] == '-' || number[i] == '+') ? 1 : 0;
            for (; i < number.size(); ++i) {
                exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
            }
            exponent = minus ? -exponent : exponent;
        }
        return lead + exponent > 0;
    }

    TapeBuilder& m_builder;
    const char* m_p;
    const char* m_end;
    std::string& m_text;
    std::string_view m_view;
    bool m_view_in_source = false;
    bool m_any_magnitude = false;
};

}  // namespace

namespace {

// Room for every node up front: a large text otherwise regrows the tape several times, copying it each time. Each
// value but the root follows one of these bytes (a key, a member's value, an element), so their count bounds the
// tape; bytes inside strings make it larger than needed, which costs only address space until used.
std::size_t node_bound(std::string_view text) {
    std::size_t count = 1;
    for (const char c : text) {
        count += static_cast<std::size_t>(c == ',' || c == ':' || c == '[' || c == '{');
    }
    return count;
}

}  // namespace

std::string positioned(std::string_view message, Position position) {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

Result<Document> Document::parse(std::string_view text) {
    return parse_with(text, true);
}

Result<Document> Document::parse_any_magnitude(std::string_view text) {
    return parse_with(text, true, true);
}

Result<Document> Document::parse_slowly(std::string_view text) {
    return parse_with(text, false);
}

Result<Ok> Document::reparse(std::string_view text) {
    return parse_text(text, true);
}

Result<Document> Document::parse_with(std::string_view text, bool fast, bool any_magnitude) {
    Document doc;
    // A single text reserves its tape at once; one parsed again reuses what earlier texts grew.
    if (text.size() < std::numeric_limits<std::uint32_t>::max()) {
        doc.m_nodes.reserve(node_bound(text));
        doc.m_arena.reserve(text.size() / 2 + 16);
    }
    if (auto parsed = doc.parse_text(text, fast, any_magnitude); !parsed) {
        return err(std::move(parsed.error()));
    }
    return doc;
}

Result<Ok> Document::parse_text(std::string_view text, bool fast, bool any_magnitude) {
    m_source = text;
    m_nodes.clear();
    m_arena.clear();
    m_error.reset();
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return err("input too large");
    }
    // nlohmann's lexer silently skips a byte-order mark; the formats here do not allow one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return err(positioned("expected value", Position{1, 1}));
    }
    // The direct scanner stops at a NUL byte like at any other fault; the lexer's reading of it is kept below.
    if (fast && text.find('\0') == std::string_view::npos) {
        TapeBuilder fast_builder(*this, text.data(), text.data() + text.size());
        if (FastScanner(fast_builder, text, m_scratch.escaped, any_magnitude).run()) {
            m_error.reset();
            return Ok{};
        }
        m_nodes.clear();
        m_arena.clear();
        m_error.reset();
    }
    TapeBuilder builder(*this, text.data(), text.data() + text.size());
    TrackingIterator first{builder.cursor(), nullptr};
    TrackingIterator last{nullptr, text.data() + text.size()};
    try {
        nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& ex) {
        return err(fmt::format("parse failed: {}", ex.what()));
    }
    if (builder.failed()) {
        Error error = *m_error;
        // The lexer reports a NUL byte as the end of the input.
        constexpr std::string_view kEnd = "unexpected end of input";
        if (!builder.at_eof() && error.offset < text.size() && text[error.offset] == '\0' &&
            error.message.starts_with(kEnd)) {
            error.message = "unexpected NUL byte" + error.message.substr(kEnd.size());
        }
        Position position =
            builder.at_eof() ? position_of(static_cast<std::uint32_t>(text.size())) : position_of(error.offset);
        if (builder.at_eof() && text.empty()) {
            position = Position{1, 0};
        }
        return err(positioned(error.message, position));
    }
    // The lexer takes a NUL byte for the end of the input, so a parse that succeeded never read what follows one.
    // A NUL inside the value fails above; here it is the first byte after the value that is not white space.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return err(positioned("trailing characters", position_of(static_cast<std::uint32_t>(nul))));
    }
    m_error.reset();
    return Ok{};
}

Position Document::position_of(std::uint32_t offset) const {
    // An offset at the end of the text stands for "just after the last byte".
    std::size_t limit = std::min<std::size_t>(offset, m_source.size());
    Position p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (m_source[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = static_cast<std::uint32_t>(limit - line_start) + (offset < m_source.size() ? 1 : 0);
    return p;
}

bool Document::record_error(std::uint32_t offset, std::string message) const {
    if (!m_error) {
        m_error = Error{offset, std::move(message)};
    }
    return false;
}

std::string Document::error_text() const {
    if (!m_error) {
        return {};
    }
    return positioned(m_error->message, position_of(m_error->offset));
}

// ---- ValueRef

std::string_view ValueRef::raw_number() const {
    const detail::Node& n = node();
    if (n.type == Type::floating) {
        return m_doc->source().substr(n.end + 1 - n.size, n.size);
    }
    // An integer's length is not kept: its text runs back from its last digit over the characters a number holds.
    std::string_view source = m_doc->source();
    std::size_t start = n.end;
    while (start > 0 && std::string_view("0123456789-").find(source[start - 1]) != std::string_view::npos) {
        --start;
    }
    return source.substr(start, n.end + 1 - start);
}

std::optional<ValueRef> ValueRef::find(std::string_view key) const {
    for (Member member : members()) {
        if (member.key == key) {
            return member.value;
        }
    }
    return std::nullopt;
}

Position ValueRef::position() const {
    return m_doc->position_of(node().end);
}

bool ValueRef::fail(std::string message) const {
    return m_doc->record_error(node().end, std::move(message));
}

bool ValueRef::fail_type(std::string_view expected) const {
    return fail(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

bool ValueRef::fail_value(std::string_view expected) const {
    return fail(fmt::format("invalid value: {}, expected {}", describe(), expected));
}

bool ValueRef::fail_missing(std::string_view name) const {
    return fail(fmt::format("missing field `{}`", name));
}

std::string ValueRef::describe() const {
    const detail::Node& n = node();
    switch (n.type) {
        case Type::null:
            return "null";
        case Type::boolean:
            return n.boolean ? "boolean `true`" : "boolean `false`";
        case Type::unsigned_integer:
            return fmt::format("integer `{}`", n.u);
        case Type::signed_integer:
            return fmt::format("integer `{}`", n.i);
        case Type::floating:
            return fmt::format("floating point `{}`", raw_number());
        case Type::string:
            return fmt::format("string \"{}\"", string());
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
    }
    return "value";
}

}  // namespace halvet::json
