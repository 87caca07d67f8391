// Reading a record without building all of it: json::check<T> walks a value exactly as json::read<T> would and
// keeps nothing; json::read_fields reads the chosen fields of a record and only checks the others. A value that
// json::read<T> refuses is refused here too, with the same error text, so a caller that needs a few fields of a
// large record can skip building the rest without accepting anything the full read would not.
//
//   static constexpr auto kShown = json::field_mask<Meeting>({"id", "title"});
//   auto doc = json::Document::parse(text);
//   Meeting out = json::initial_value<Meeting>();
//   if (doc && json::read_fields(doc->root(), out, kShown)) { ... out.id, out.title; the rest keep defaults ... }
//   bool readable = json::check<Products>(doc->root());
//
// Thread rule: stateless; any thread.
#pragma once

#include "base/json/codec.h"
#include "base/json/document.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvet::json {

template <typename T>
struct Check;

// Whether `v` reads as a T; on failure the document holds the error json::read<T> would report.
template <typename T>
bool check(ValueRef v) {
    return Check<T>::run(v);
}

// One flag per field of record T, in declared order: which fields json::read_fields builds.
template <typename T>
using FieldMask = std::array<bool, detail::RecordCodec<T>::kCount>;

// The mask naming `names`; a name that is no field of T marks nothing.
template <typename T>
constexpr FieldMask<T> field_mask(std::initializer_list<std::string_view> names) {
    FieldMask<T> mask{};
    for (std::string_view name : names) {
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (detail::RecordCodec<T>::kNames[i] == name) {
                mask[i] = true;
            }
        }
    }
    return mask;
}

namespace detail {

// The field at `index`: read into `out` when `keep`, otherwise only checked, or left alone when not `kCheckRest`. A
// field read through a codec other than its type's own is read into a scratch value, since only that codec knows what
// it accepts.
template <bool kCheckRest, typename T, typename F>
bool read_or_check_field(const F& field, ValueRef value, T* out, bool keep) {
    using M = typename F::Member;
    if (keep) {
        return read_field(field, value, *out);
    }
    if constexpr (!kCheckRest) {
        return true;
    } else if constexpr (std::is_same_v<typename F::FieldCodec, Codec<M>>) {
        return check<M>(value);
    } else {
        M scratch = initial_value<M>();
        return F::FieldCodec::read(value, scratch);
    }
}

template <bool kCheckRest, typename T, std::size_t... I>
bool read_or_check_at(std::size_t index, ValueRef value, T* out, bool keep, std::index_sequence<I...>) {
    constexpr const auto& kDescription = description_of<T>;
    bool ok = true;
    (void)((I == index
                ? (ok = read_or_check_field<kCheckRest>(std::get<I>(kDescription.fields), value, out, keep), true)
                : false) ||
           ...);
    return ok;
}

// RecordCodec<T>::read with a choice per field of building it or only checking it; the same checks in the same order.
// `out` may be null when `keep` marks nothing.
template <typename T, bool kCheckRest = true>
bool read_record_fields(ValueRef v, T* out, const FieldMask<T>& keep) {
    using Codec = RecordCodec<T>;
    if (!v.is_object() && !(Codec::kDescription.accepts_array && v.is_array())) {
        return v.fail_type(fmt::format("struct {}", Codec::kDescription.name));
    }
    if (v.is_array()) {
        std::size_t size = v.size();
        if (size < Codec::kDescription.min_array_length || size > Codec::kCount) {
            return v.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", size,
                                      Codec::kDescription.name, Codec::kCount, Codec::kCount == 1 ? "" : "s"));
        }
        std::size_t index = 0;
        for (ValueRef element : v.elements()) {
            if (!read_or_check_at<kCheckRest>(index, element, out, keep[index], typename Codec::Indices{})) {
                return false;
            }
            ++index;
        }
        return true;
    }
    std::array<bool, Codec::kCount> seen{};
    std::size_t hint = 0;
    for (Member member : v.members()) {
        std::size_t index = Codec::find(member.key, hint);
        if (index == Codec::kCount) {
            continue;
        }
        seen[index] = true;
        hint = index + 1;
        if (!read_or_check_at<kCheckRest>(index, member.value, out, keep[index], typename Codec::Indices{})) {
            return false;
        }
    }
    for (std::size_t i = 0; i < Codec::kCount; ++i) {
        if (Codec::kRequired[i] && !seen[i]) {
            return v.fail_missing(Codec::kNames[i]);
        }
    }
    return true;
}

}  // namespace detail

// Reads the fields of record T marked in `keep` into `out` and checks the others; unmarked fields keep their values.
template <typename T>
requires(detail::is_record<T>()) bool read_fields(ValueRef v, T& out, const FieldMask<T>& keep) {
    return detail::read_record_fields(v, &out, keep);
}

// The same for a value that already passed json::check<T> (or a read_fields of a record holding it): the unmarked
// fields are skipped instead of checked again.
template <typename T>
requires(detail::is_record<T>()) bool read_checked_fields(ValueRef v, T& out, const FieldMask<T>& keep) {
    return detail::read_record_fields<T, false>(v, &out, keep);
}

// Anything without a cheaper check is read into a scratch value (numbers, enumerations, custom codecs, maps).
template <typename T>
struct Check {
    static bool run(ValueRef v) {
        if constexpr (detail::is_record<T>()) {
            static constexpr FieldMask<T> kNothing{};
            return detail::read_record_fields<T>(v, nullptr, kNothing);
        } else {
            T scratch = initial_value<T>();
            return Codec<T>::read(v, scratch);
        }
    }
};

template <>
struct Check<std::string> {
    static bool run(ValueRef v) { return v.is_string() || v.fail_type("a string"); }
};

template <typename T>
struct Check<std::optional<T>> {
    static bool run(ValueRef v) { return v.is_null() || check<T>(v); }
};

template <typename T, typename A>
struct Check<std::vector<T, A>> {
    static bool run(ValueRef v) {
        if (!v.is_array()) {
            return v.fail_type("a sequence");
        }
        for (ValueRef element : v.elements()) {
            if (!check<T>(element)) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace halvet::json
