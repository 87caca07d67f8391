// A strictly parsed JSON text, kept flat so that record readers can walk it quickly and report every error with
// the line and column of the value at fault.
//
//   auto doc = json::Document::parse(text);          // syntax, duplicate keys, BOM, trailing text, empty input
//   if (!doc) return err(doc.error());                // "duplicate field `id` at line 3 column 9"
//   json::ValueRef root = doc->root();
//   for (auto [key, value] : root.members()) { ... value.fail_type("u32") ... }
//   if (doc->failed()) return err(doc->error_text());
//
// Thread rule: a Document and its ValueRefs are used by one thread at a time.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::json {

enum class Type : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

// 1-based line; column counts bytes on that line (0 when an error is at the very start of an empty line).
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

namespace detail {

// One value of the flat tape. An object is followed by its members as key node, value subtree, key node, ...;
// an array by its element subtrees. `next` is the index just past the subtree, so siblings are skipped in O(1).
struct Node {
    Type type = Type::null;
    bool boolean = false;
    std::uint32_t end = 0;   // byte offset of the last byte of the value (closing quote, bracket or digit)
    std::uint32_t size = 0;  // text length, member or element count, or raw length of a floating-point number
    std::uint32_t next = 0;
    union {
        std::uint64_t u;
        std::int64_t i;
        double d;
        std::uint64_t text;  // offset of the decoded text in the arena, or with kInSource set, in the source text
    };
    Node() : u(0) {}
};

// A string without escapes is its own source bytes; only escaped ones are decoded into the arena.
constexpr std::uint64_t kInSource = std::uint64_t{1} << 63;

// The parser's working lists, kept with a document so that parsing into it again reuses them.
struct ParseScratch {
    struct Open {
        std::uint32_t node = 0;
        std::uint32_t first_key = 0;  // index into `keys`
        bool hashed = false;          // whether `key_table` holds this object's keys
    };
    // A key of an open object: its text as a node holds it, and its length apart so that most mismatches are
    // seen without looking at the text.
    struct Key {
        std::uint64_t text = 0;
        std::uint32_t size = 0;
        std::uint32_t node = 0;
    };
    std::vector<Open> open;
    std::vector<Key> keys;
    std::vector<std::uint32_t> key_table;  // open addressing: index into `keys` plus one, 0 when empty
    std::string escaped;                   // the decoded text of the current escaped string
};

}  // namespace detail

class Document;
class ValueRef;

struct Member;

// Iterates the members of an object as (key, value).
class MemberIterator {
public:
    MemberIterator(const Document* doc, std::uint32_t index) : m_doc(doc), m_index(index) {}
    Member operator*() const;
    MemberIterator& operator++();
    bool operator==(const MemberIterator& other) const { return m_index == other.m_index; }

private:
    const Document* m_doc = nullptr;
    std::uint32_t m_index = 0;  // index of the key node
};

class ElementIterator {
public:
    ElementIterator(const Document* doc, std::uint32_t index) : m_doc(doc), m_index(index) {}
    ValueRef operator*() const;
    ElementIterator& operator++();
    bool operator==(const ElementIterator& other) const { return m_index == other.m_index; }

private:
    const Document* m_doc = nullptr;
    std::uint32_t m_index = 0;
};

template <typename It>
struct Range {
    It first;
    It last;
    It begin() const { return first; }
    It end() const { return last; }
};

// A view of one value of a Document. Decoding helpers that fail record the error, with this value's position,
// in the document and return false; the first error recorded is the one reported.
class ValueRef {
public:
    ValueRef(const Document* doc, std::uint32_t index) : m_doc(doc), m_index(index) {}

    Type type() const;
    bool is_null() const { return type() == Type::null; }
    bool is_object() const { return type() == Type::object; }
    bool is_array() const { return type() == Type::array; }
    bool is_string() const { return type() == Type::string; }
    bool is_number() const;

    // Accessors; each requires the matching type().
    bool boolean() const;
    std::uint64_t unsigned_integer() const;
    std::int64_t signed_integer() const;
    double floating() const;
    std::string_view raw_number() const;  // source text of any number, as written
    std::string_view string() const;
    std::uint32_t size() const;  // members of an object, elements of an array

    Range<MemberIterator> members() const;
    Range<ElementIterator> elements() const;
    std::optional<ValueRef> find(std::string_view key) const;  // for objects

    Position position() const;  // of the value's last byte

    // Records "<message> at line L column C" for this value and returns false.
    bool fail(std::string message) const;
    // "invalid type: <what this value is>, expected <expected>".
    bool fail_type(std::string_view expected) const;
    // "invalid value: <what this value is>, expected <expected>".
    bool fail_value(std::string_view expected) const;
    // "missing field `<name>`", placed at the closing brace of this object.
    bool fail_missing(std::string_view name) const;
    // How a value of this kind is named in error texts: "null", "integer `-1`", "string \"x\"", "map", ...
    std::string describe() const;

    template <typename T>
    bool read(T& out) const;  // through json::Codec<T>, defined in base/json/codec.h

    const Document& document() const { return *m_doc; }
    std::uint32_t index() const { return m_index; }

private:
    const detail::Node& node() const;

    const Document* m_doc = nullptr;
    std::uint32_t m_index = 0;
};

struct Member {
    std::string_view key;
    ValueRef value;
};

class Document {
public:
    // Parses one JSON text strictly. The text must outlive the Document. Rejects a leading byte-order mark,
    // any key given twice in one object ("duplicate field `{}`"), nesting deeper than 128 and non-space text
    // after the value ("trailing characters"); every error ends " at line {} column {}".
    static Result<Document> parse(std::string_view text);
    // Like parse, but a number too large for a double is kept, as infinity with its text in raw_number(): JSON's
    // grammar allows it, and a message that echoes a value back (a request's id) must not refuse it. Not for records.
    static Result<Document> parse_any_magnitude(std::string_view text);
    // Parses `text` into this document in place of what it held, reusing its buffers: a loop over many texts
    // allocates only while they grow. The same checks and errors as parse; ValueRefs taken before are invalid, and
    // after an error it is not to be read until parsed again.
    Result<Ok> reparse(std::string_view text);

    ValueRef root() const { return ValueRef(this, 0); }

    bool failed() const { return m_error.has_value(); }
    // The first decoding error recorded through a ValueRef, with its position.
    std::string error_text() const;

    // Records an error at a byte offset if none is recorded yet; returns false.
    bool record_error(std::uint32_t offset, std::string message) const;
    Position position_of(std::uint32_t offset) const;

    const detail::Node& node(std::uint32_t index) const { return m_nodes[index]; }
    std::string_view text_of(const detail::Node& node) const {
        const char* base = (node.text & detail::kInSource) != 0 ? m_source.data() : m_arena.data();
        return std::string_view(base + (node.text & ~detail::kInSource), node.size);
    }
    std::string_view source() const { return m_source; }

    // The same parse through nlohmann's lexer alone: what `parse` falls back to for the exact text of an error.
    // Exposed so that tests can hold the two paths against each other.
    static Result<Document> parse_slowly(std::string_view text);

private:
    static Result<Document> parse_with(std::string_view text, bool fast, bool any_magnitude = false);
    Result<Ok> parse_text(std::string_view text, bool fast, bool any_magnitude = false);
    friend class TapeBuilder;
    struct Error {
        std::uint32_t offset = 0;
        std::string message;
    };

    std::string_view m_source;
    std::vector<detail::Node> m_nodes;
    std::string m_arena;
    mutable std::optional<Error> m_error;
    detail::ParseScratch m_scratch;
};

// Small accessors, inline: record readers call them for every value.

inline const detail::Node& ValueRef::node() const {
    return m_doc->node(m_index);
}

inline Type ValueRef::type() const {
    return node().type;
}

inline bool ValueRef::is_number() const {
    Type t = type();
    return t == Type::unsigned_integer || t == Type::signed_integer || t == Type::floating;
}

inline bool ValueRef::boolean() const {
    return node().boolean;
}

inline std::uint64_t ValueRef::unsigned_integer() const {
    return node().u;
}

inline std::int64_t ValueRef::signed_integer() const {
    return node().i;
}

inline double ValueRef::floating() const {
    return node().d;
}

inline std::string_view ValueRef::string() const {
    return m_doc->text_of(node());
}

inline std::uint32_t ValueRef::size() const {
    return node().size;
}

inline Range<MemberIterator> ValueRef::members() const {
    const detail::Node& n = node();
    return {MemberIterator(m_doc, m_index + 1), MemberIterator(m_doc, n.next)};
}

inline Range<ElementIterator> ValueRef::elements() const {
    const detail::Node& n = node();
    return {ElementIterator(m_doc, m_index + 1), ElementIterator(m_doc, n.next)};
}

inline Member MemberIterator::operator*() const {
    const detail::Node& key = m_doc->node(m_index);
    return Member{m_doc->text_of(key), ValueRef(m_doc, m_index + 1)};
}

inline MemberIterator& MemberIterator::operator++() {
    m_index = m_doc->node(m_index + 1).next;
    return *this;
}

inline ValueRef ElementIterator::operator*() const {
    return ValueRef(m_doc, m_index);
}

inline ElementIterator& ElementIterator::operator++() {
    m_index = m_doc->node(m_index).next;
    return *this;
}

// "<message> at line L column C".
std::string positioned(std::string_view message, Position position);

}  // namespace halvet::json
