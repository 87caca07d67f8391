// Built-in codecs that are not templates: floating-point numbers and free-form values.
#include "base/json/codec.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace halvet::json::detail {

namespace {

// Reads the number as written, so that a decimal is rounded once, straight to the target width.
template <typename F>
bool read_float(ValueRef v, F& out, std::string_view name) {
    switch (v.type()) {
        case Type::unsigned_integer:
            // No range check is needed: even the largest 64-bit integer lies far inside the range
            // of f32. Precision can still be lost, so 16777217 read as f32 becomes 16777216.
            out = static_cast<F>(v.unsigned_integer());
            return true;
        case Type::signed_integer:
            out = static_cast<F>(v.signed_integer());
            return true;
        case Type::floating: {
            std::string_view raw = v.raw_number();
            F value{};
            auto result = std::from_chars(raw.data(), raw.data() + raw.size(), value);
            // from_chars reports the same code for too large and too small and leaves `value`
            // unset, so the f64 reading of the number decides which it was.
            if (result.ec == std::errc::result_out_of_range) {
                // Too small rounds to zero (or a subnormal); too large has no finite value.
                double wide = v.floating();
                // Out-of-range magnitudes lie far from 1 on either side, which makes 1.0 a
                // sufficient divider. For f32, 1e39 fails here, while 1e-50 passes and becomes 0.
                if (std::fabs(wide) >= 1.0) {
                    return v.fail_value(name);
                }
                value = static_cast<F>(wide);
            } else if (result.ec != std::errc() || !std::isfinite(value)) {
                return v.fail_value(name);
            }
            // `out` is assigned only on success; a failed read leaves the caller's value as it
            // was.
            out = value;
            return true;
        }
        default:
            return v.fail_type(name);
    }
}

}  // namespace

bool read_f32(ValueRef v, float& out) {
    return read_float(v, out, "f32");
}

bool read_f64(ValueRef v, double& out) {
    return read_float(v, out, "f64");
}

// Builds the tree depth first, one recursive call per nested element or member. Each case returns
// true, which is why the nested calls' results are not looked at.
bool read_value(ValueRef v, Value& out) {
    switch (v.type()) {
        case Type::null:
            out = nullptr;
            return true;
        case Type::boolean:
            out = v.boolean();
            return true;
        // Signed and unsigned stay separate kinds, so 18446744073709551615 keeps all its digits
        // and write_value can pick the matching integer type.
        case Type::unsigned_integer:
            out = v.unsigned_integer();
            return true;
        case Type::signed_integer:
            out = v.signed_integer();
            return true;
        case Type::floating:
            out = v.floating();
            return true;
        case Type::string:
            out = std::string(v.string());
            return true;
        case Type::array: {
            out = Value::array();
            // get_ref requires `out` to hold an array already, hence the assignment just before
            // it.
            auto& elements = out.get_ref<Value::array_t&>();
            elements.reserve(v.size());
            for (ValueRef element : v.elements()) {
                // A null element is appended first and then filled in place, so a finished subtree
                // is never copied or moved into its parent.
                elements.emplace_back();
                read_value(element, elements.back());
            }
            return true;
        }
        case Type::object: {
            out = Value::object();
            // Keys are already known to be distinct: append without ordered_map's per-insert search.
            auto& members = out.get_ref<Value::object_t&>();
            members.reserve(v.size());
            for (Member member : v.members()) {
                // The member goes in with a null value that the next call fills. Appending at the
                // end keeps the order of the text.
                members.emplace_back(std::string(member.key), Value());
                read_value(member.value, members.back().second);
            }
            return true;
        }
    }
    return v.fail_type("any value");
}

// The counterpart of read_value. It only walks the tree; commas, indentation and escaping are left
// to the Writer, whose begin and end calls must stay paired here.
void write_value(Writer& w, const Value& value) {
    switch (value.type()) {
        case Value::value_t::boolean:
            w.boolean(value.get<bool>());
            return;
        case Value::value_t::number_integer:
            w.integer(value.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            w.integer(value.get<std::uint64_t>());
            return;
        case Value::value_t::number_float:
            w.f64(value.get<double>());
            return;
        case Value::value_t::string:
            w.string(value.get_ref<const Value::string_t&>());
            return;
        case Value::value_t::array:
            w.begin_array();
            for (const Value& element : value) {
                write_value(w, element);
            }
            w.end_array();
            return;
        case Value::value_t::object:
            w.begin_object();
            // Iterators instead of a range-for, because the key is needed as well. Each key must
            // be followed at once by exactly one value.
            for (auto it = value.begin(); it != value.end(); ++it) {
                w.key(it.key());
                write_value(w, it.value());
            }
            w.end_object();
            return;
        // JSON has no form for binary or discarded values; writing null still gives the key or
        // array slot a value, so the text stays well formed.
        case Value::value_t::null:
        case Value::value_t::binary:
        case Value::value_t::discarded:
            w.null();
            return;
    }
}

}  // namespace halvet::json::detail
