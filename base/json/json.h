// The strict JSON layer: every stored or exchanged record is read and written through it.
//
// Describe a record once, in its own namespace, and get its reader and both writers from that description:
//
//   struct TurnRef { Segmentation segmentation = Segmentation::source; std::uint32_t sequence = 0; };
//   constexpr auto json_description(json::For<Segmentation>) {
//       return json::enumeration<Segmentation>("TranscriptSegmentation",
//           {{Segmentation::source, "source"}, {Segmentation::translation, "translation"}});
//   }
//   constexpr auto json_description(json::For<TurnRef>) {
//       return json::record<TurnRef>("TranscriptTurnRef",
//           json::field("segmentation", &TurnRef::segmentation),
//           json::field("sequence", &TurnRef::sequence))
//           .accept_array();                                  // [segmentation, sequence] is read too
//   }
//
//   Result<TurnRef> ref = json::read<TurnRef>(text);           // "missing field `sequence` at line 1 column 27"
//   std::string compact = json::write_compact(*ref);           // {"segmentation":"source","sequence":3}
//   std::string pretty = json::write_pretty(*ref);             // two-space indent, no final newline
//
// Free-form JSON (wire messages that are not fixed records) goes through json::Value with the same strict parser
// and the same writers: json::parse(text), json::write_compact(value). A Value holds numbers as f64: a 32-bit
// value put into one is written with the digits of its widening (0.10000000149011612); write such messages with
// json::Writer::f32 or from a described record instead.
//
// Error texts carry their own position and no context; callers add theirs: "parse {}: {}" with the path.
// Positions are 1-based lines and byte columns of the last byte of the value at fault (the closing quote of a
// repeated key, the closing brace of an object that lacks a key, the first byte of trailing text); an error at the
// end of the input points just past its last byte ("EOF while parsing a value at line 1 column 0" when empty).
#pragma once

#include "base/json/codec.h"
#include "base/json/document.h"
#include "base/json/writer.h"
#include "base/result.h"

#include <string>
#include <string_view>

namespace halvet::json {

namespace detail {

template <typename T>
Result<T> read_root(const Document& doc) {
    T out = initial_value<T>();
    if (!Codec<T>::read(doc.root(), out)) {
        return err(doc.failed() ? doc.error_text() : positioned("invalid value", doc.root().position()));
    }
    return out;
}

}  // namespace detail

template <typename T>
Result<T> read(std::string_view text) {
    auto doc = Document::parse(text);
    if (!doc) {
        return err(std::move(doc.error()));
    }
    return detail::read_root<T>(*doc);
}

// The same, parsing into `doc`: a caller reading many texts keeps one document for all of them.
template <typename T>
Result<T> read(std::string_view text, Document& doc) {
    if (auto parsed = doc.reparse(text); !parsed) {
        return err(std::move(parsed.error()));
    }
    return detail::read_root<T>(doc);
}

template <typename T>
std::string write(const T& value, Style style) {
    Writer w(style);
    w.value(value);
    return w.take();
}

template <typename T>
std::string write_compact(const T& value) {
    return write(value, Style::compact);
}

template <typename T>
std::string write_pretty(const T& value) {
    return write(value, Style::pretty);
}

// Strict parse into a free-form value.
inline Result<Value> parse(std::string_view text) {
    return read<Value>(text);
}

// A record from an already parsed value (positions then refer to the value's compact text).
template <typename T>
Result<T> from_value(const Value& value) {
    return read<T>(write_compact(value));
}

// A record as a free-form value. Fails where the strict reader refuses what was written (nesting deeper than it
// reads, from a Value field built in code).
template <typename T>
Result<Value> to_value(const T& record) {
    return parse(write_compact(record));
}

}  // namespace halvet::json
