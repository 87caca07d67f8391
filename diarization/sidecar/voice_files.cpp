/*
 * Reads and writes the JSON for known voices and saved sessions, and reads cannot-link pairs. The
 * readers differ in strictness: read_known_voices leaves out a bad entry with a note in skipped,
 * read_cannot_links leaves it out without one, and read_session refuses the whole text. Voice
 * entries hold means and mean squares beside a count while sessions hold plain sums, so
 * read_moments and f32_array convert between the two. The keys read_known_voices looks up are ones
 * write_profiles writes, and the two session functions share theirs as well, so a key has to
 * change on both sides.
 */
#include "diarization/sidecar/voice_files.h"

#include "base/json/document.h"
#include "base/json/writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace halvet::sidecar {

namespace {

// read_session takes this version only, so raising it shuts out sessions saved before; the error
// message there spells the number out separately.
constexpr std::uint64_t kSessionVersion = 1;

// The number `v` holds; false for any other value.
bool read_number(const json::ValueRef& v, double& out) {
    // Integers are accepted as well as floating values, so a whole count need not be written with
    // a fraction. Infinities and NaN fail.
    switch (v.type()) {
        case json::Type::unsigned_integer:
            out = static_cast<double>(v.unsigned_integer());
            return true;
        case json::Type::signed_integer:
            out = static_cast<double>(v.signed_integer());
            return true;
        case json::Type::floating:
            out = v.floating();
            return std::isfinite(out);
        default:
            return false;
    }
}

bool read_member_number(const json::ValueRef& object, std::string_view key, double& out) {
    const auto member = object.find(key);
    return member && read_number(*member, out);
}

// The length must match exactly, and one element that is no number fails the whole array. out may
// then hold the elements before it, so callers must not use it after false.
bool read_numbers(const json::ValueRef& object, std::string_view key, std::size_t size, std::vector<double>& out) {
    const auto member = object.find(key);
    if (!member || !member->is_array() || member->size() != size) {
        return false;
    }
    out.clear();
    out.reserve(size);
    for (const auto element : member->elements()) {
        double n = 0.0;
        if (!read_number(element, n)) {
            return false;
        }
        out.push_back(n);
    }
    return true;
}

// A missing member, one that is no string and an empty string all come back as an empty view, so
// callers need one test.
std::string_view string_member(const json::ValueRef& object, std::string_view key) {
    const auto member = object.find(key);
    return member && member->is_string() ? member->string() : std::string_view();
}

bool read_index(const json::ValueRef& object, std::string_view key, std::uint64_t& out) {
    const auto member = object.find(key);
    // Signed and floating values are refused, not converted, so a version or speaker number is
    // never rounded.
    if (!member || member->type() != json::Type::unsigned_integer) {
        return false;
    }
    out = member->unsigned_integer();
    return true;
}

// The moments of `count` embeddings with the given means and mean squares.
bool read_moments(const json::ValueRef& object, std::string_view mean_key, std::string_view squares_key,
                  std::string_view count_key, std::size_t dims, EmbeddingMoments& out) {
    std::vector<double> mean;
    std::vector<double> squares;
    double count = 0.0;
    if (!read_numbers(object, mean_key, dims, mean) || !read_numbers(object, squares_key, dims, squares) ||
        !read_member_number(object, count_key, count) || !(count >= 1.0)) {
        return false;
    }
    out.count = count;
    out.sum.resize(dims);
    out.squares.resize(dims);
    for (std::size_t j = 0; j < dims; ++j) {
        // Undoes the averaging: a mean of 0.5 over a count of 4 gives a sum of 2.0.
        out.sum[j] = mean[j] * count;
        out.squares[j] = squares[j] * count;
    }
    return true;
}

// "vp-{person}-{voiceprint}": the person.
std::optional<std::int64_t> person_of(std::string_view own_id) {
    if (!own_id.starts_with("vp-")) {
        return std::nullopt;
    }
    own_id.remove_prefix(3);
    // The search starts at 1 so that a leading minus sign stays with the number. "vp-12-7" has
    // become "12-7", the dash is at 2 and the person is 12; "vp-12-" has nothing after the dash
    // and names no person.
    const auto dash = own_id.find('-', 1);
    if (dash == std::string_view::npos || dash + 1 == own_id.size()) {
        return std::nullopt;
    }
    std::int64_t person = 0;
    const auto [end, ec] = std::from_chars(own_id.data(), own_id.data() + dash, person);
    // from_chars stops at the first character that is no digit without reporting an error, so
    // "12x" would pass as 12 without the check of end. A number too large for 64 bits fails
    // through ec.
    if (ec != std::errc() || end != own_id.data() + dash) {
        return std::nullopt;
    }
    return person;
}

// The reverse of read_moments: a sum of 2.0 with a count of 4 is written as 0.5. count must not be
// zero.
void f32_array(json::Writer& w, const std::vector<double>& sums, double count) {
    w.begin_array();
    for (const double v : sums) {
        w.f32(static_cast<float>(v / count));
    }
    w.end_array();
}

void f64_array(json::Writer& w, const std::vector<double>& values) {
    w.begin_array();
    for (const double v : values) {
        w.f64(v);
    }
    w.end_array();
}

}  // namespace

Result<KnownVoices> read_known_voices(std::string_view text, std::string_view model_space, std::size_t dims) {
    auto doc = json::Document::parse(text);
    if (!doc) {
        return err(doc.error());
    }
    if (!doc->root().is_array()) {
        return err("not a JSON array");
    }
    KnownVoices out;
    std::size_t index = 0;
    for (const auto element : doc->root().elements()) {
        // Counted before the checks, so the number in a note is the entry's place in the array,
        // from 1, whatever was skipped earlier.
        ++index;
        const std::string_view id = element.is_object() ? string_member(element, "id") : std::string_view();
        if (id.empty()) {
            out.skipped.push_back(fmt::format("voice {}: no id", index));
            continue;
        }
        if (string_member(element, "halvetVoiceprintModelSpace") != model_space) {
            out.skipped.push_back(fmt::format("voice {}: not of model space {}", id, model_space));
            continue;
        }
        // An id of another form is still a known voice, only without a person.
        KnownVoice voice{std::string(id), person_of(id), {}};
        if (!read_moments(element, "currentEmbedding", "halvetEmbeddingSquares", "halvetEmbeddingChunks", dims,
                          voice.moments)) {
            out.skipped.push_back(fmt::format("voice {}: no embedding of {} values", id, dims));
            continue;
        }
        out.voices.push_back(std::move(voice));
    }
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> read_cannot_links(std::string_view text) {
    auto doc = json::Document::parse(text);
    if (!doc) {
        return err(doc.error());
    }
    const auto root = doc->root();
    if (!root.is_object()) {
        return err("not a JSON object");
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    auto add_pair = [&](const json::ValueRef& holder) {
        const auto pair = holder.find("pair");
        if (!pair || !pair->is_object()) {
            return;
        }
        const std::string_view first = string_member(*pair, "first");
        const std::string_view second = string_member(*pair, "second");
        if (!first.empty() && !second.empty() && first != second) {
            pairs.emplace_back(first, second);
        }
    };
    // An evidence entry needs only a usable pair, while a decision must also be "established".
    // With neither array the result is an empty list, not an error.
    if (const auto evidence = root.find("evidence"); evidence && evidence->is_array()) {
        for (const auto entry : evidence->elements()) {
            if (entry.is_object()) {
                add_pair(entry);
            }
        }
    }
    if (const auto decisions = root.find("decisions"); decisions && decisions->is_array()) {
        for (const auto decision : decisions->elements()) {
            if (decision.is_object() && string_member(decision, "outcome") == "established") {
                add_pair(decision);
            }
        }
    }
    return pairs;
}

// Sums go out undivided and as f64, so a session does not take on the f32 rounding that profiles
// do.
std::string write_session(const SavedSession& session) {
    json::Writer w;
    w.begin_object();
    w.key("version");
    w.integer(kSessionVersion);
    w.key("model_space");
    w.string(session.model_space);
    w.key("next_speaker");
    w.integer(session.next_speaker);
    w.key("spread_sum");
    f64_array(w, session.spread_sum);
    w.key("spread_count");
    f64_array(w, session.spread_count);
    w.key("stats_sum");
    f64_array(w, session.stats_sum);
    w.key("stats_count");
    f64_array(w, session.stats_count);
    w.key("speakers");
    w.begin_array();
    for (const auto& speaker : session.speakers) {
        w.begin_object();
        w.key("number");
        w.integer(speaker.number);
        w.key("id");
        w.string(speaker.own_id);
        w.key("count");
        w.f64(speaker.moments.count);
        w.key("sum");
        f64_array(w, speaker.moments.sum);
        w.key("squares");
        f64_array(w, speaker.moments.squares);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

Result<SavedSession> read_session(std::string_view text, std::size_t dims) {
    auto doc = json::Document::parse(text);
    if (!doc) {
        return err(doc.error());
    }
    const auto root = doc->root();
    std::uint64_t version = 0;
    if (!root.is_object() || !read_index(root, "version", version) || version != kSessionVersion) {
        return err("not a version 1 session");
    }
    SavedSession session;
    std::uint64_t next = 0;
    session.model_space = std::string(string_member(root, "model_space"));
    // Read before the speakers because it bounds their numbers; the upper limit keeps the casts to
    // 32 bits here and below from cutting anything off.
    if (session.model_space.empty() || !read_index(root, "next_speaker", next) || next == 0 || next > UINT32_MAX) {
        return err("no model space or next speaker");
    }
    session.next_speaker = static_cast<std::uint32_t>(next);
    // The features are half the statistics: a mean and a spread each.
    const std::size_t features = dims / 2;
    // With dims 192, both spread arrays need 96 values and both stats arrays 192.
    if (!read_numbers(root, "spread_sum", features, session.spread_sum) ||
        !read_numbers(root, "spread_count", features, session.spread_count) ||
        !read_numbers(root, "stats_sum", dims, session.stats_sum) ||
        !read_numbers(root, "stats_count", dims, session.stats_count)) {
        return err(fmt::format("no scales for {} values", dims));
    }
    const auto speakers = root.find("speakers");
    if (!speakers || !speakers->is_array()) {
        return err("no speakers");
    }
    for (const auto speaker : speakers->elements()) {
        std::uint64_t number = 0;
        SavedSpeaker saved;
        // number is read before it is compared. With next_speaker at 4, the numbers 1 to 3 pass.
        const bool read = speaker.is_object() && read_index(speaker, "number", number) && number > 0 &&
                          number < session.next_speaker && read_member_number(speaker, "count", saved.moments.count) &&
                          saved.moments.count > 0.0 && read_numbers(speaker, "sum", dims, saved.moments.sum) &&
                          read_numbers(speaker, "squares", dims, saved.moments.squares);
        // A failure above leaves own_id empty, so the one test below catches a bad field and a
        // missing id alike.
        saved.own_id = read ? std::string(string_member(speaker, "id")) : std::string();
        if (saved.own_id.empty()) {
            return err("bad speaker");
        }
        saved.number = static_cast<std::uint32_t>(number);
        session.speakers.push_back(std::move(saved));
    }
    return session;
}

std::string write_profiles(const std::vector<VoiceProfile>& profiles, std::string_view model_space,
                           std::uint64_t origin_ms) {
    std::string out = "[";
    for (const auto& profile : profiles) {
        // More than the opening bracket means an entry came before this one. No profiles give
        // "[]".
        if (out.size() > 1) {
            out += ',';
        }
        json::Writer w;
        w.begin_object();
        w.key("id");
        w.string(profile.own_id);
        w.key("halvetVoiceprintModelSpace");
        w.string(model_space);
        w.key("currentEmbedding");
        f32_array(w, profile.moments.sum, profile.moments.count);
        w.key("halvetEmbeddingSquares");
        f32_array(w, profile.moments.squares, profile.moments.count);
        w.key("halvetEmbeddingChunks");
        w.f64(profile.moments.count);
        // This key has to stay last. The object is left open here: append_observations adds to out
        // after the key, and the closing brace is then put on by hand, so calling end_object on w
        // would close the object too early.
        w.key("halvetVoiceprintEvidence");
        out += w.text();
        append_observations(out, profile.evidence, model_space, origin_ms);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace halvet::sidecar
