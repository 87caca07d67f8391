// How values become JSON and back. Every type that is read or written has a json::Codec<T>:
//   - built in: bool, every integer type (strict: no fraction, no exponent, range checked), float (f32) and
//     double (f64) (any JSON number, finite only), std::string, std::vector, std::optional (null = absent),
//     std::array<T, N> (exactly N elements), std::map<std::string, T>, json::Value (any JSON);
//   - described once with an ADL function json_description(json::For<T>) in the type's own namespace, returning
//     json::record<T>(...), json::enumeration<E>(...), json::tagged<Variant, KindEnum>(...) or
//     json::custom<T>(read, write);
//   - or an explicit specialisation of json::Codec<T> with `static bool read(ValueRef, T&)` and
//     `static void write(Writer&, const T&)`.
//
//   constexpr auto json_description(json::For<AudioRange>) {
//       return json::record<AudioRange>("AudioRange",
//           json::field("start_ms", &AudioRange::start_ms),
//           json::field("end_ms", &AudioRange::end_ms));
//   }
//   constexpr auto json_description(json::For<EvidenceQuality>) {
//       return json::enumeration<EvidenceQuality>("EvidenceQuality",
//           {{EvidenceQuality::clean, "clean"}, {EvidenceQuality::mixed, "mixed"}});
//   }
//
// Thread rule: stateless; codecs may be used from any thread.
#pragma once

#include "base/json/document.h"
#include "base/json/writer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace halvet::json {

// Any JSON value, members in the order read or inserted; for wire messages that are not fixed records.
using Value = nlohmann::ordered_json;

template <typename T>
struct For {};

template <typename T>
struct Codec;

// ---- Field descriptions

enum class FieldFlags : std::uint8_t {
    none = 0,
    optional = 1,          // may be missing when reading; the member keeps its default
    omit_when_absent = 2,  // an empty std::optional member is left out when writing instead of written as null
};

constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) {
    return static_cast<FieldFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_flag(FieldFlags flags, FieldFlags flag) {
    return (static_cast<std::uint8_t>(flags) & static_cast<std::uint8_t>(flag)) != 0;
}

inline constexpr FieldFlags required = FieldFlags::none;
inline constexpr FieldFlags optional = FieldFlags::optional;
inline constexpr FieldFlags omit_when_absent = FieldFlags::omit_when_absent;

// One member of a record: its JSON key, the member pointer, its flags and (CodecOverride) a codec other than
// Codec<M>, for a member whose JSON form differs from its type's usual one.
template <typename T, typename M, typename CodecOverride = void>
struct Field {
    using Record = T;
    using Member = M;
    using FieldCodec = std::conditional_t<std::is_void_v<CodecOverride>, Codec<M>, CodecOverride>;

    std::string_view name;
    M T::*member;
    FieldFlags flags = required;
};

template <typename T, typename M>
constexpr Field<T, M> field(std::string_view name, M T::*member, FieldFlags flags = required) {
    return Field<T, M>{name, member, flags};
}

template <typename CodecOverride, typename T, typename M>
constexpr Field<T, M, CodecOverride> field_with(std::string_view name, M T::*member, FieldFlags flags = required) {
    return Field<T, M, CodecOverride>{name, member, flags};
}

// A record: a JSON object whose keys are the fields, written in declared order. Reading takes keys in any
// order, skips unknown keys and fails on a missing required key; see accept_array and reading_default.
template <typename T, typename... Fields>
struct RecordDescription {
    static constexpr std::size_t kFieldCount = sizeof...(Fields);

    std::string_view name;
    std::tuple<Fields...> fields;
    bool accepts_array = false;
    std::size_t min_array_length = kFieldCount;
    T (*read_default)() = nullptr;

    // Also read the record from an array of its values in field order; the array may end early after
    // `min_length` values (the rest keep their defaults).
    constexpr RecordDescription accept_array(std::size_t min_length = kFieldCount) const {
        RecordDescription copy = *this;
        copy.accepts_array = true;
        copy.min_array_length = min_length;
        return copy;
    }
    // Reading starts from make() instead of T{} (for defaults of missing keys that differ from T's own).
    constexpr RecordDescription reading_default(T (*make)()) const {
        RecordDescription copy = *this;
        copy.read_default = make;
        return copy;
    }
};

template <typename T, typename... Fields>
constexpr RecordDescription<T, Fields...> record(std::string_view name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::Record, T> && ...), "every field must belong to the record");
    return RecordDescription<T, Fields...>{name, std::tuple<Fields...>(fields...)};
}

// An enumeration written as one of a fixed list of strings, matched exactly (case included).
template <typename E, std::size_t N>
struct EnumDescription {
    std::string_view name;
    std::array<std::pair<E, std::string_view>, N> values;
};

template <typename E, std::size_t N>
constexpr EnumDescription<E, N> enumeration(std::string_view name, const std::pair<E, std::string_view> (&values)[N]) {
    EnumDescription<E, N> description{name, {}};
    for (std::size_t i = 0; i < N; ++i) {
        description.values[i] = values[i];
    }
    return description;
}

// A hand-written codec given as two functions.
template <typename T>
struct CustomDescription {
    bool (*read)(ValueRef, T&);
    void (*write)(Writer&, const T&);
};

template <typename T>
constexpr CustomDescription<T> custom(bool (*read)(ValueRef, T&), void (*write)(Writer&, const T&)) {
    return CustomDescription<T>{read, write};
}

// A std::variant of records written as one object: the member `tag` names the alternative with the string of
// the enumeration value at the alternative's index, then come the alternative's own members. Reading finds the
// tag anywhere in the object; the alternative's reader skips it like any unknown key.
//   constexpr auto json_description(json::For<Integrity>) {        // std::variant<Independent, Echo, ...>
//       return json::tagged<Integrity, IntegrityKind>("CoactivityIntegrity", "kind");
//   }
template <typename V, typename Kind>
struct TaggedDescription {
    std::string_view name;
    std::string_view tag;
};

template <typename V, typename Kind>
constexpr TaggedDescription<V, Kind> tagged(std::string_view name, std::string_view tag) {
    return TaggedDescription<V, Kind>{name, tag};
}

template <typename T>
concept Described = requires {
    json_description(For<T>{});
};

template <Described T>
inline constexpr auto description_of = json_description(For<T>{});

namespace detail {

template <typename D>
struct IsRecord : std::false_type {};
template <typename T, typename... F>
struct IsRecord<RecordDescription<T, F...>> : std::true_type {};

template <typename D>
struct IsEnum : std::false_type {};
template <typename E, std::size_t N>
struct IsEnum<EnumDescription<E, N>> : std::true_type {};

template <typename D>
struct IsCustom : std::false_type {};
template <typename T>
struct IsCustom<CustomDescription<T>> : std::true_type {};

template <typename V, typename Kind>
constexpr std::type_identity<Kind> kindof(const TaggedDescription<V, Kind>&) {
    return {};
}

template <typename D>
struct IsTagged : std::false_type {};
template <typename V, typename Kind>
struct IsTagged<TaggedDescription<V, Kind>> : std::true_type {};

template <typename T>
constexpr bool is_record() {
    if constexpr (Described<T>) {
        return IsRecord<std::remove_cvref_t<decltype(description_of<T>)>>::value;
    } else {
        return false;
    }
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <std::integral I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_signed_v<I>) {
        switch (sizeof(I)) {
            case 1:
                return "i8";
            case 2:
                return "i16";
            case 4:
                return "i32";
            default:
                return "i64";
        }
    } else {
        switch (sizeof(I)) {
            case 1:
                return "u8";
            case 2:
                return "u16";
            case 4:
                return "u32";
            default:
                return "u64";
        }
    }
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <typename E, std::size_t N>
std::string expected_variants(const EnumDescription<E, N>& description) {
    if constexpr (N == 0) {
        return "no variant";
    } else if constexpr (N == 1) {
        return fmt::format("`{}`", description.values[0].second);
    } else if constexpr (N == 2) {
        return fmt::format("`{}` or `{}`", description.values[0].second, description.values[1].second);
    } else {
        std::string text = "one of ";
        for (std::size_t i = 0; i < N; ++i) {
            if (i > 0) {
                text += ", ";
            }
            text += fmt::format("`{}`", description.values[i].second);
        }
        return text;
    }
}

bool read_value(ValueRef v, Value& out);
void write_value(Writer& w, const Value& value);
bool read_f32(ValueRef v, float& out);
bool read_f64(ValueRef v, double& out);

}  // namespace detail

// The value a read of T starts from: the record's reading default, or T{}.
template <typename T>
T initial_value() {
    if constexpr (detail::is_record<T>()) {
        if (description_of<T>.read_default != nullptr) {
            return description_of<T>.read_default();
        }
    }
    return T{};
}

// Text of an enumeration value ("" for a value outside its table) and the reverse lookup.
template <Described E>
requires std::is_enum_v<E>
constexpr std::string_view enum_name(E value) {
    for (const auto& [v, name] : description_of<E>.values) {
        if (v == value) {
            return name;
        }
    }
    return {};
}

template <Described E>
requires std::is_enum_v<E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& [v, text] : description_of<E>.values) {
        if (text == name) {
            return v;
        }
    }
    return std::nullopt;
}

// ---- Records

namespace detail {

template <typename T, typename F>
bool read_field(const F& field, ValueRef value, T& out) {
    using M = typename F::Member;
    if constexpr (std::is_same_v<typename F::FieldCodec, Codec<M>> && is_record<M>()) {
        // A nested record's missing keys take its own reading default, as they do when it is read alone.
        if (description_of<M>.read_default != nullptr) {
            out.*(field.member) = description_of<M>.read_default();
        }
    }
    return F::FieldCodec::read(value, out.*(field.member));
}

template <typename T, typename F>
void write_field(Writer& w, const F& field, const T& in) {
    const auto& member = in.*(field.member);
    if constexpr (IsOptional<typename F::Member>::value) {
        if (!member.has_value() && has_flag(field.flags, FieldFlags::omit_when_absent)) {
            return;
        }
    }
    w.key(field.name);
    F::FieldCodec::write(w, member);
}

template <typename D, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_names(const D& description, std::index_sequence<I...>) {
    return {std::get<I>(description.fields).name...};
}

template <typename D, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> field_required(const D& description, std::index_sequence<I...>) {
    return {!has_flag(std::get<I>(description.fields).flags, FieldFlags::optional)...};
}

template <typename T, typename D, std::size_t... I>
bool read_field_at([[maybe_unused]] const D& description, [[maybe_unused]] std::size_t index,
                   [[maybe_unused]] ValueRef value, [[maybe_unused]] T& out, std::index_sequence<I...>) {
    if constexpr (sizeof...(I) == 0) {
        return true;
    } else {
        bool ok = true;
        (void)((I == index ? (ok = read_field(std::get<I>(description.fields), value, out), true) : false) || ...);
        return ok;
    }
}

template <typename T>
struct RecordCodec {
    static constexpr const auto& kDescription = description_of<T>;
    using Indices = std::make_index_sequence<std::remove_cvref_t<decltype(kDescription)>::kFieldCount>;
    static constexpr std::size_t kCount = std::remove_cvref_t<decltype(kDescription)>::kFieldCount;
    static constexpr auto kNames = field_names(kDescription, Indices{});
    static constexpr auto kRequired = field_required(kDescription, Indices{});

    static bool read(ValueRef v, T& out) {
        if (v.is_object()) {
            return read_object(v, out);
        }
        if (kDescription.accepts_array && v.is_array()) {
            return read_array(v, out);
        }
        return v.fail_type(fmt::format("struct {}", kDescription.name));
    }

    static bool read_object(ValueRef v, T& out) {
        std::array<bool, kCount> seen{};
        std::size_t hint = 0;  // keys usually come in declared order
        for (Member member : v.members()) {
            std::size_t index = find(member.key, hint);
            if (index == kCount) {
                continue;  // unknown keys are skipped; the parser already checked they are well-formed
            }
            seen[index] = true;
            hint = index + 1;
            if (!read_field_at(kDescription, index, member.value, out, Indices{})) {
                return false;
            }
        }
        for (std::size_t i = 0; i < kCount; ++i) {
            if (kRequired[i] && !seen[i]) {
                return v.fail_missing(kNames[i]);
            }
        }
        return true;
    }

    static bool read_array(ValueRef v, T& out) {
        std::size_t size = v.size();
        if (size < kDescription.min_array_length || size > kCount) {
            // Names the record's whole field count even when a shorter array is accepted.
            return v.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", size,
                                      kDescription.name, kCount, kCount == 1 ? "" : "s"));
        }
        std::size_t index = 0;
        for (ValueRef element : v.elements()) {
            if (!read_field_at(kDescription, index, element, out, Indices{})) {
                return false;
            }
            ++index;
        }
        return true;
    }

    static std::size_t find(std::string_view key, std::size_t hint) {
        if (hint < kCount && kNames[hint] == key) {
            return hint;
        }
        for (std::size_t i = 0; i < kCount; ++i) {
            if (kNames[i] == key) {
                return i;
            }
        }
        return kCount;
    }

    static void write_members(Writer& w, const T& in) {
        std::apply([&](const auto&... f) { (write_field(w, f, in), ...); }, kDescription.fields);
    }

    static void write(Writer& w, const T& in) {
        w.begin_object();
        write_members(w, in);
        w.end_object();
    }
};

template <typename E>
struct EnumCodec {
    static constexpr const auto& kDescription = description_of<E>;

    static bool read(ValueRef v, E& out) {
        if (!v.is_string()) {
            return v.fail_type(fmt::format("enum {}", kDescription.name));
        }
        std::string_view text = v.string();
        for (const auto& [value, name] : kDescription.values) {
            if (name == text) {
                out = value;
                return true;
            }
        }
        return v.fail(fmt::format("unknown variant `{}`, expected {}", text, expected_variants(kDescription)));
    }

    static void write(Writer& w, E value) {
        std::string_view name = enum_name(value);
        if (name.empty()) {
            w.null();  // a value outside the table: a programming error, kept visible rather than invented
        } else {
            w.string(name);
        }
    }
};

template <typename T>
struct CustomCodec {
    static bool read(ValueRef v, T& out) { return description_of<T>.read(v, out); }
    static void write(Writer& w, const T& in) { description_of<T>.write(w, in); }
};

template <typename V>
struct TaggedCodec;

template <typename... Alternatives>
struct TaggedCodec<std::variant<Alternatives...>> {
    using V = std::variant<Alternatives...>;
    static constexpr const auto& kDescription = description_of<V>;
    using Kind = typename decltype(kindof(kDescription))::type;
    static constexpr const auto& kKinds = description_of<Kind>.values;
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(kKinds)>> == sizeof...(Alternatives),
                  "one enumeration value per alternative, in the same order");

    static bool read(ValueRef v, V& out) {
        if (!v.is_object()) {
            return v.fail_type(fmt::format("internally tagged enum {}", kDescription.name));
        }
        std::optional<ValueRef> tag = v.find(kDescription.tag);
        if (!tag) {
            return v.fail_missing(kDescription.tag);
        }
        Kind kind{};
        if (!Codec<Kind>::read(*tag, kind)) {
            return false;
        }
        std::size_t index = 0;
        while (kKinds[index].first != kind) {
            ++index;
        }
        return read_alternative(v, out, index, std::index_sequence_for<Alternatives...>{});
    }

    template <std::size_t... I>
    static bool read_alternative(ValueRef v, V& out, std::size_t index, std::index_sequence<I...>) {
        bool ok = false;
        (void)((I == index ? (ok = read_as<I>(v, out), true) : false) || ...);
        return ok;
    }

    template <std::size_t I>
    static bool read_as(ValueRef v, V& out) {
        using A = std::variant_alternative_t<I, V>;
        A alternative = initial_value<A>();
        if (!Codec<A>::read(v, alternative)) {
            return false;
        }
        out.template emplace<I>(std::move(alternative));
        return true;
    }

    static void write(Writer& w, const V& in) {
        w.begin_object();
        w.key(kDescription.tag);
        w.string(kKinds[in.index()].second);
        std::visit(
            [&](const auto& alternative) {
                RecordCodec<std::remove_cvref_t<decltype(alternative)>>::write_members(w, alternative);
            },
            in);
        w.end_object();
    }
};

}  // namespace detail

// Writes the members of a record without the enclosing braces (for hand-written codecs that add members of their
// own, such as a "kind" tag).
template <typename T>
requires(detail::is_record<T>()) void write_members(Writer& w, const T& in) {
    detail::RecordCodec<T>::write_members(w, in);
}

// ---- Built-in codecs

namespace detail {

template <typename T>
auto codec_for_description() {
    using D = std::remove_cvref_t<decltype(description_of<T>)>;
    if constexpr (IsRecord<D>::value) {
        return std::type_identity<RecordCodec<T>>{};
    } else if constexpr (IsEnum<D>::value) {
        return std::type_identity<EnumCodec<T>>{};
    } else if constexpr (IsTagged<D>::value) {
        return std::type_identity<TaggedCodec<T>>{};
    } else {
        static_assert(IsCustom<D>::value, "json_description must return a record, enumeration, tagged or custom");
        return std::type_identity<CustomCodec<T>>{};
    }
}

}  // namespace detail

template <Described T>
struct Codec<T> : decltype(detail::codec_for_description<T>())::type {};

template <>
struct Codec<bool> {
    static bool read(ValueRef v, bool& out) {
        if (v.type() != Type::boolean) {
            return v.fail_type("a boolean");
        }
        out = v.boolean();
        return true;
    }
    static void write(Writer& w, bool value) { w.boolean(value); }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct Codec<I> {
    static bool read(ValueRef v, I& out) {
        constexpr std::string_view kName = detail::integer_name<I>();
        if (v.type() == Type::unsigned_integer) {
            std::uint64_t value = v.unsigned_integer();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return v.fail_value(kName);
            }
            out = static_cast<I>(value);
            return true;
        }
        if (v.type() == Type::signed_integer) {
            std::int64_t value = v.signed_integer();
            if constexpr (std::is_unsigned_v<I>) {
                return v.fail_value(kName);
            } else {
                if (value < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                    return v.fail_value(kName);
                }
                out = static_cast<I>(value);
                return true;
            }
        }
        return v.fail_type(kName);
    }
    static void write(Writer& w, I value) { w.integer(value); }
};

template <>
struct Codec<float> {
    static bool read(ValueRef v, float& out) { return detail::read_f32(v, out); }
    static void write(Writer& w, float value) { w.f32(value); }
};

template <>
struct Codec<double> {
    static bool read(ValueRef v, double& out) { return detail::read_f64(v, out); }
    static void write(Writer& w, double value) { w.f64(value); }
};

template <>
struct Codec<std::string> {
    static bool read(ValueRef v, std::string& out) {
        if (!v.is_string()) {
            return v.fail_type("a string");
        }
        out.assign(v.string());
        return true;
    }
    static void write(Writer& w, const std::string& value) { w.string(value); }
};

template <typename T>
struct Codec<std::optional<T>> {
    static bool read(ValueRef v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace(initial_value<T>());
        return Codec<T>::read(v, *out);
    }
    static void write(Writer& w, const std::optional<T>& value) {
        if (value.has_value()) {
            Codec<T>::write(w, *value);
        } else {
            w.null();
        }
    }
};

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
    static bool read(ValueRef v, std::vector<T, A>& out) {
        if (!v.is_array()) {
            return v.fail_type("a sequence");
        }
        out.clear();
        out.reserve(v.size());
        for (ValueRef element : v.elements()) {
            out.push_back(initial_value<T>());
            if (!Codec<T>::read(element, out.back())) {
                return false;
            }
        }
        return true;
    }
    static void write(Writer& w, const std::vector<T, A>& values) {
        w.begin_array();
        for (const T& value : values) {
            Codec<T>::write(w, value);
        }
        w.end_array();
    }
};

template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
    static bool read(ValueRef v, std::array<T, N>& out) {
        if (!v.is_array()) {
            return v.fail_type(fmt::format("an array of length {}", N));
        }
        if (v.size() != N) {
            return v.fail(fmt::format("invalid length {}, expected an array of length {}", v.size(), N));
        }
        std::size_t i = 0;
        for (ValueRef element : v.elements()) {
            out[i] = initial_value<T>();
            if (!Codec<T>::read(element, out[i])) {
                return false;
            }
            ++i;
        }
        return true;
    }
    static void write(Writer& w, const std::array<T, N>& values) {
        w.begin_array();
        for (const T& value : values) {
            Codec<T>::write(w, value);
        }
        w.end_array();
    }
};

// Keys written in the map's order (byte-wise for std::string keys), so equal maps give equal bytes.
template <typename T, typename C, typename A>
struct Codec<std::map<std::string, T, C, A>> {
    static bool read(ValueRef v, std::map<std::string, T, C, A>& out) {
        if (!v.is_object()) {
            return v.fail_type("a map");
        }
        out.clear();
        for (Member member : v.members()) {
            T value = initial_value<T>();
            if (!Codec<T>::read(member.value, value)) {
                return false;
            }
            out.emplace(std::string(member.key), std::move(value));
        }
        return true;
    }
    static void write(Writer& w, const std::map<std::string, T, C, A>& values) {
        w.begin_object();
        for (const auto& [key, value] : values) {
            w.key(key);
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
};

template <>
struct Codec<Value> {
    static bool read(ValueRef v, Value& out) { return detail::read_value(v, out); }
    static void write(Writer& w, const Value& value) { detail::write_value(w, value); }
};

// ---- Glue

template <typename T>
bool ValueRef::read(T& out) const {
    return Codec<T>::read(*this, out);
}

template <typename T>
void Writer::value(const T& v) {
    Codec<T>::write(*this, v);
}

}  // namespace halvet::json
