/*
 * Holds the process-wide locale code and turns message keys into text for it. The translate
 * functions share one chain, which walks from the given locale to shorter forms of it and then to
 * en-US, and callers that need a string fall back to the key itself. The current code is published
 * as an atomic pointer into a pool that is never emptied, so readers take no lock. The label, date
 * and language detection helpers first reduce a code to a UiLocale and choose their format from
 * that.
 */
#include "app/core/i18n/i18n.h"

#include "app/core/i18n/catalogue.h"
#include "app/core/i18n/lang_glyph.h"
#include "app/core/i18n/system_language.h"

#include <QtCore/QString>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace halvet::i18n {

namespace {

// Every code ever set is kept for the life of the process, so a reader holding an old pointer never sees it
// freed. Setters pass one of a handful of codes, so the pool stays tiny.
class LocaleCell {
public:
    LocaleCell() : m_current(intern(kInitialLocale)) {}

    // Acquire pairs with the release in store(), so a reader that sees a new pointer also sees the
    // finished string behind it.
    const std::string* load() const { return m_current.load(std::memory_order_acquire); }

    void store(std::string_view code) { m_current.store(intern(code), std::memory_order_release); }

private:
    const std::string* intern(std::string_view code) {
        std::lock_guard lock(m_pool_mutex);
        auto it = m_pool.find(code);
        if (it == m_pool.end()) {
            it = m_pool.emplace(code).first;
        }
        // Elements of a std::set keep their address when others are added, and nothing here erases
        // one, so the pointer stays good.
        return &*it;
    }

    std::mutex m_pool_mutex;
    std::set<std::string, std::less<>> m_pool;
    // Must stay declared after the mutex and the pool: the constructor initializes it through
    // intern(), which uses both.
    std::atomic<const std::string*> m_current;
};

LocaleCell& locale_cell() {
    // Never destroyed: lookups from threads still running at exit stay valid.
    static LocaleCell* cell = new LocaleCell();
    return *cell;
}

}  // namespace

// For "zh-Hant-TW" this tries "zh-Hant-TW", "zh-Hant", "zh" and then en-US. The result is a view
// into `cat` and lives no longer than its entry there.
std::optional<std::string_view> translate_with_fallback(const Catalogue& cat, std::string_view locale,
                                                        std::string_view key) {
    std::string_view l = locale;
    while (true) {
        if (auto text = cat.translate(l, key)) {
            return text;
        }
        std::size_t dash = l.rfind('-');
        if (dash == std::string_view::npos) {
            break;
        }
        l = l.substr(0, dash);
        // A cut can leave a bare "-x" private-use marker at the end: "ja-x-foo" becomes "ja-x" and
        // here "ja", which is tried next.
        while (l.ends_with("-x")) {
            l.remove_suffix(2);
        }
    }
    return cat.translate(kFallbackLocale, key);
}

namespace {

std::optional<std::string_view> lookup_chain(std::string_view locale, std::string_view key) {
    return translate_with_fallback(catalogue(), locale, key);
}

// Plain ASCII ranges, so the C locale has no influence and bytes of multi-byte UTF-8 characters
// never count as part of a name.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Optional "+", then one or more ASCII digits, fitting in 32 bits unsigned.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    // Catches both an empty field and a lone "+". A second sign, as in "++7", fails the digit test
    // below.
    if (s.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot overflow however long the input is.
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void set_locale(std::string_view code) {
    locale_cell().store(code);
}

std::string_view current_locale_code() {
    // The view stays valid after a later set_locale, because the pool keeps old codes.
    return *locale_cell().load();
}

UiLocale current() {
    return ui_locale_from_code(current_locale_code());
}

std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key) {
    return lookup_chain(locale, key);
}

std::string tr(std::string_view key) {
    return tr_in(current_locale_code(), key);
}

std::string tr_in(std::string_view locale, std::string_view key) {
    return std::string(lookup_chain(locale, key).value_or(key));
}

std::string fill_placeholders(std::string_view text, std::span<const PlaceholderValue> values) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '{') {
            std::size_t end = i + 2;
            while (end < text.size() && is_name_char(text[end])) {
                ++end;
            }
            // The name needs at least one character and a closing brace, so "%{}" and an
            // unfinished "%{n" are copied as they are.
            if (end < text.size() && text[end] == '}' && end > i + 2) {
                const std::string_view name = text.substr(i + 2, end - i - 2);
                const PlaceholderValue* match = nullptr;
                for (const PlaceholderValue& v : values) {
                    if (v.name == name) {
                        match = &v;
                        break;
                    }
                }
                if (match != nullptr) {
                    out += match->value;
                    // Continues behind the closing brace in the source text, so a "%{" inside the
                    // inserted value is not expanded.
                    i = end + 1;
                    continue;
                }
            }
        }
        // Copies one byte and goes on from the next, not from `end`, so a placeholder inside a
        // broken one is still found: with n = 3, "%{a%{n}" becomes "%{a3".
        out += text[i];
        ++i;
    }
    return out;
}

std::string tr_with(std::string_view key, std::span<const PlaceholderValue> values) {
    // A key without a text goes through the filling too, so placeholders written in the key itself
    // are replaced.
    const std::string_view text = lookup_chain(current_locale_code(), key).value_or(key);
    return fill_placeholders(text, values);
}

std::string tr_with(std::string_view key, std::initializer_list<PlaceholderValue> values) {
    // The span points at the caller's temporary list, which lives until the call ends; the result
    // owns its text.
    return tr_with(key, std::span<const PlaceholderValue>(values.begin(), values.size()));
}

UiLocale detect_default() {
    return detect_default_from(preferred_language(read_system_language_inputs()));
}

// Case is ignored and only the start of the text picks the language. Text under two bytes,
// including the empty text for no preference, gives EnUs.
UiLocale detect_default_from(std::string_view preferred_language) {
    const std::string lower =
        QString::fromUtf8(preferred_language.data(), static_cast<qsizetype>(preferred_language.size()))
            .toLower()
            .toStdString();
    if (lower.size() < 2) {
        return UiLocale::EnUs;
    }
    if (lower.starts_with("zh")) {
        // One marker anywhere in the text is enough: "zh-Hant" matches "hant" and "zh-HK" matches
        // "-hk". A plain "zh" or "zh-SG" matches none and becomes ZhCn.
        for (std::string_view marker : {"hant", "-tw", "-hk", "-mo"}) {
            if (lower.find(marker) != std::string::npos) {
                return UiLocale::ZhTw;
            }
        }
        return UiLocale::ZhCn;
    }
    if (lower.starts_with("ja")) {
        return UiLocale::JaJp;
    }
    return UiLocale::EnUs;
}

namespace {

std::string glyph_in(UiLocale locale, std::string_view code) {
    if (locale != UiLocale::EnUs) {
        return i18n::cjk_lang_glyph(code);
    }
    // Keeps the part before the first "-", so "ja-JP" gives "JA". Without a "-", find returns npos
    // and substr takes the whole code.
    const std::string_view head = code.substr(0, code.find('-'));
    return QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())).toUpper().toStdString();
}

}  // namespace

std::string lang_glyph(std::string_view code) {
    return glyph_in(current(), code);
}

std::string pair_arrow_label(std::string_view first, std::string_view second) {
    // One read of the locale, so the glyphs and the joining rule agree even while it is switched.
    const UiLocale locale = current();
    const std::string a = glyph_in(locale, first);
    const std::string b = glyph_in(locale, second);
    // Compares glyphs, not codes: in en-US, "en-US" and "en-GB" both give "EN" and collapse to one
    // label.
    if (a != b) {
        return fmt::format("{} ⇄ {}", b, a);
    }
    if (locale == UiLocale::EnUs) {
        return a;
    }
    return fmt::format("{}文", a);
}

std::string format_md(std::string_view date) {
    return format_md(date, current_locale_code());
}

std::string format_md(std::string_view date, std::string_view locale) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t dash = date.find('-', start);
        // The last field runs to the end of the text. "2024-03-07" gives three fields, while a
        // leading or doubled "-" adds an empty one and fails the count below.
        fields.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) {
            break;
        }
        start = dash + 1;
    }
    if (fields.size() != 3) {
        return std::string(date);
    }
    const auto month = parse_u32(fields[1]);
    const auto day = parse_u32(fields[2]);
    // The month range also guards the array index below. The day limit is 31 for every month, and
    // the year field is not examined.
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::string(date);
    }
    if (ui_locale_from_code(locale) == UiLocale::EnUs) {
        // The parsed numbers drop leading zeros: "03" and "07" give index 2 and day 7, so "Mar 7".
        return fmt::format("{} {}", kMonthAbbreviations[*month - 1], *day);
    }
    return fmt::format("{}月{}日", *month, *day);
}

}  // namespace halvet::i18n
