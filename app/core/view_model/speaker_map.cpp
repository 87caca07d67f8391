/*
 * Keeps speakers by id in one table and redirects from merged ids in another. Ensuring, naming and
 * person links follow the redirects first, while the plain table access and clearing a provenance
 * take the id exactly as given. A merge removes the source's entry, so a caller that may undo it
 * has to keep a copy of that entry together with the returned ids. New labels and colours are
 * derived from the entries present at that moment and are therefore worked out before the new
 * entry goes in.
 */
#include "app/core/view_model/speaker_map.h"

#include "app/core/view_model/speaker_labels.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_set>

namespace halvet {

namespace {

constexpr int kMaxRedirectSteps = 16;

// A given name that is not blank, as given.
std::optional<std::string> usable_name(std::optional<std::string> name) {
    if (name && text::is_blank(*name))
        return std::nullopt;
    return name;
}

// Only the start of the id is tested, so whatever follows "split-" is accepted.
bool is_split_id(std::string_view id) {
    if (id.starts_with("mic-"))
        id.remove_prefix(4);
    return id.starts_with("split-");
}

}  // namespace

std::string SpeakerMap::resolve(std::string_view id) const {
    std::string current(id);
    for (int step = 0; step < kMaxRedirectSteps; ++step) {
        // A missing redirect and one that points at itself both end the walk. In a cycle a -> b ->
        // a the sixteenth step lands on a again, and that is returned.
        auto it = m_redirects.find(current);
        if (it == m_redirects.end() || it->second == current)
            break;
        current = it->second;
    }
    return current;
}

// The index is the number of entries now in the table: with eight colours and ten entries it is 10
// % 8 = 2.
std::uint32_t SpeakerMap::next_color(std::span<const std::uint32_t> palette) const {
    // Callers always pass the eight-colour palette; an empty one must not divide by zero.
    return palette.empty() ? 0 : palette[m_speakers.size() % palette.size()];
}

// A new entry is stored under the resolved id, so a merged id and its target share it. The result
// is a copy; changes to it do not reach the table.
SpeakerInfo SpeakerMap::ensure(std::string_view id, std::span<const std::uint32_t> palette) {
    std::string resolved = resolve(id);
    if (auto it = m_speakers.find(resolved); it != m_speakers.end())
        return it->second;
    SpeakerInfo info;
    info.label = next_label();
    info.color = next_color(palette);
    m_speakers.emplace(std::move(resolved), info);
    return info;
}

std::string SpeakerMap::next_label() const {
    // The views borrow the labels inside m_speakers, which stays unchanged until the search is
    // over.
    std::unordered_set<std::string_view> used;
    used.reserve(m_speakers.size());
    for (const auto& [id, info] : m_speakers)
        used.insert(info.label);
    return windows::shared::first_free_speaker_label([&](std::string_view l) { return used.contains(l); })
        .value_or("?");
}

// Neither reads nor changes the user-set flag, so respecting a name the user chose is up to the
// caller.
void SpeakerMap::rename(std::string_view id, std::optional<std::string> name) {
    SpeakerInfo* info = find(resolve(id));
    if (!info)
        return;
    info->display_name = usable_name(std::move(name));
    if (!info->display_name)
        info->person_id.reset();
}

// A blank name clears the display name but still sets the flag, so a later confirmation will not
// fill in the person's name.
void SpeakerMap::rename_display(std::string_view id, std::optional<std::string> name) {
    SpeakerInfo* info = find(resolve(id));
    if (!info)
        return;
    info->display_name = usable_name(std::move(name));
    info->display_name_user_set = true;
}

bool SpeakerMap::confirm_identity_suggestion(std::string_view id, std::int64_t person_id,
                                             std::optional<std::string_view> person_name) {
    SpeakerInfo* info = find(resolve(id));
    if (!info)
        return false;
    info->person_id = person_id;
    info->identity_suggested = false;
    // A name taken from the person also sets the flag, so confirming again with another name
    // leaves it as it is.
    if (!info->display_name_user_set && person_name && !text::is_blank(*person_name)) {
        info->display_name = std::string(*person_name);
        info->display_name_user_set = true;
    }
    return true;
}

std::optional<PersonLink> SpeakerMap::person_link(std::string_view id) const {
    const SpeakerInfo* info = find(resolve(id));
    if (!info || !info->person_id)
        return std::nullopt;
    return PersonLink{*info->person_id, info->identity_suggested};
}

std::vector<SpeakerMapEntry> SpeakerMap::entries_sorted() const {
    std::vector<SpeakerMapEntry> entries;
    entries.reserve(m_speakers.size());
    for (const auto& [id, info] : m_speakers)
        entries.push_back({id, info});
    // Ties (the shared "?") fall back to the id so that the order does not depend on hashing.
    std::ranges::sort(entries, [](const SpeakerMapEntry& a, const SpeakerMapEntry& b) {
        return std::tie(a.info.label, a.id) < std::tie(b.info.label, b.id);
    });
    return entries;
}

std::vector<SpeakerMapEntry> SpeakerMap::split_speakers() const {
    std::vector<SpeakerMapEntry> entries = entries_sorted();
    // Both tests are needed: clear_provenance takes a speaker out of this list although its id
    // still has the split form.
    std::erase_if(entries, [](const SpeakerMapEntry& e) { return !e.info.provenance || !is_split_id(e.id); });
    return entries;
}

std::pair<std::string, std::string> SpeakerMap::add_split_speaker(std::optional<std::string> display_name,
                                                                  std::optional<Provenance> provenance,
                                                                  std::span<const std::uint32_t> palette,
                                                                  bool mic_side) {
    std::string id;
    for (std::uint64_t n = 0;; ++n) {
        id = speaker_sid::split_speaker_id(n, mic_side);
        if (!m_speakers.contains(id))
            break;
    }
    SpeakerInfo info;
    info.label = next_label();
    info.display_name = usable_name(std::move(display_name));
    info.provenance = std::move(provenance);
    info.color = next_color(palette);
    // Both results must outlast the moves: the label is copied before `info` goes into the table,
    // and emplace copies the id, which can then be moved out.
    std::string label = info.label;
    m_speakers.emplace(id, std::move(info));
    return {std::move(id), std::move(label)};
}

std::vector<std::string> SpeakerMap::merge_reporting(std::string_view source, std::string_view target) {
    std::string resolved = resolve(target);
    // Equal ids mean that the target is the source or already leads to it. Going on would delete
    // the surviving entry and redirect it to itself, so nothing changes.
    if (source == resolved)
        return {};
    remove(source);
    std::string source_id(source);
    m_redirects.insert_or_assign(source_id, resolved);
    std::vector<std::string> moved;
    // Ids merged into the source earlier are moved on, which keeps chains short: with x -> s,
    // merging s into t gives x -> t and returns x.
    for (auto& [from, to] : m_redirects) {
        if (to == source_id) {
            to = resolved;
            moved.push_back(from);
        }
    }
    return moved;
}

std::string SpeakerMap::unmerge(std::string_view source, std::string_view target, SpeakerInfo info,
                                const std::vector<std::string>& moved) {
    // The source's own redirect has to go, or resolving the source would still lead to the target
    // and miss the restored entry.
    if (auto it = m_redirects.find(source); it != m_redirects.end())
        m_redirects.erase(it);
    for (const std::string& id : moved) {
        // An id that a later merge sent elsewhere stays there. `target` is compared as given, so
        // it must be the id the merge resolved to.
        if (auto it = m_redirects.find(id); it != m_redirects.end() && it->second == target)
            it->second = std::string(source);
    }
    // Checked before the insert, so the restored entry is not compared with itself. If a new
    // speaker took "B" meanwhile and A and B are in use, the restored one becomes "C".
    const bool label_taken =
        std::ranges::any_of(m_speakers, [&](const auto& entry) { return entry.second.label == info.label; });
    if (label_taken)
        info.label = next_label();
    std::string label = info.label;
    insert(std::string(source), std::move(info));
    return label;
}

void SpeakerMap::clear_provenance(std::string_view id) {
    if (SpeakerInfo* info = find(id))
        info->provenance.reset();
}

void SpeakerMap::clear() {
    m_speakers.clear();
    m_redirects.clear();
}

void SpeakerMap::insert(std::string id, SpeakerInfo info) {
    m_speakers.insert_or_assign(std::move(id), std::move(info));
}

bool SpeakerMap::remove(std::string_view id) {
    auto it = m_speakers.find(id);
    if (it == m_speakers.end())
        return false;
    m_speakers.erase(it);
    return true;
}

// The pointer survives later inserts, since unordered_map does not move its elements, but not the
// removal of the entry or clear().
const SpeakerInfo* SpeakerMap::find(std::string_view id) const {
    auto it = m_speakers.find(id);
    return it == m_speakers.end() ? nullptr : &it->second;
}

SpeakerInfo* SpeakerMap::find(std::string_view id) {
    auto it = m_speakers.find(id);
    return it == m_speakers.end() ? nullptr : &it->second;
}

namespace speaker_sid {

std::string split_speaker_id(std::uint64_t n, bool mic_side) {
    return fmt::format("{}split-{}", mic_side ? "mic-" : "", n);
}

}  // namespace speaker_sid

// No provenance leaves all three columns empty; a manual split fills only the kind.
ProvenanceColumns provenance_columns(const std::optional<Provenance>& provenance) {
    if (!provenance) {
        return {};
    }
    if (const Provenance::Auto* split = provenance->as_auto()) {
        return {"auto", split->evidence, split->origin_sid};
    }
    return {"manual", std::nullopt, std::nullopt};
}

}  // namespace halvet
