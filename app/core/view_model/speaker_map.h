// The window's table of live speakers: every speaker id the pipeline reported, its label (the turns' speaker key),
// name, person link, split provenance and colour, plus the redirects that merges leave behind.
//
//   SpeakerMap map;
//   SpeakerInfo a = map.ensure("speaker-0", windows::shared::kSpeakerPalette);   // label "A"
//   map.merge_reporting("speaker-1", "speaker-0");     // "speaker-1" now resolves to "speaker-0"
//   for (const auto& [id, info] : map.entries_sorted()) { ... }
//
// Thread rule: owned by the main window and used on the UI thread only; no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace halvet {

// How a split-off speaker came about.
struct Provenance {
    // The user split the speaker off by hand.
    struct Manual {
        friend bool operator==(const Manual&, const Manual&) = default;
    };
    // Split automatically on the quoted transcript words, off the speaker `origin_sid`.
    struct Auto {
        std::string evidence;
        std::string origin_sid;
        friend bool operator==(const Auto&, const Auto&) = default;
    };

    std::variant<Manual, Auto> value;

    static Provenance manual() { return {Manual{}}; }
    static Provenance automatic(std::string evidence, std::string origin_sid) {
        return {Auto{std::move(evidence), std::move(origin_sid)}};
    }
    bool is_manual() const { return std::holds_alternative<Manual>(value); }
    const Auto* as_auto() const { return std::get_if<Auto>(&value); }

    friend bool operator==(const Provenance&, const Provenance&) = default;
};

// One speaker of the map.
struct SpeakerInfo {
    std::optional<std::int64_t> person_id;
    std::string label;
    std::optional<std::string> display_name;  // none: the default name built from the label
    std::optional<Provenance> provenance;     // only for a split-off speaker
    std::uint32_t color = 0;                  // 0xRRGGBBAA
    bool display_name_user_set = false;       // automatic naming leaves the speaker alone
    bool identity_suggested = false;          // the person link awaits the user's confirmation

    friend bool operator==(const SpeakerInfo&, const SpeakerInfo&) = default;
};

struct SpeakerMapEntry {
    std::string id;
    SpeakerInfo info;
    friend bool operator==(const SpeakerMapEntry&, const SpeakerMapEntry&) = default;
};

struct PersonLink {
    std::int64_t person_id = 0;
    bool identity_suggested = false;
    friend bool operator==(const PersonLink&, const PersonLink&) = default;
};

class SpeakerMap {
public:
    // Follows merge redirects from `id`, at most 16 steps (a cycle ends there); `id` itself when it has none.
    std::string resolve(std::string_view id) const;

    // The entry of the resolved id, created first when missing (next free label, palette[entries % size]).
    SpeakerInfo ensure(std::string_view id, std::span<const std::uint32_t> palette);

    // The first free label: "A".."Z", "AA".."ZZ", then "?" when all are taken.
    std::string next_label() const;

    // Automatic naming of the resolved entry: a blank or missing name also drops the person link.
    void rename(std::string_view id, std::optional<std::string> name);
    // The user's naming of the resolved entry: keeps the person link and marks the name as the user's.
    void rename_display(std::string_view id, std::optional<std::string> name);

    // Links the resolved entry to `person_id` for good; names it after the person unless the user named it.
    // False when there is no entry.
    bool confirm_identity_suggestion(std::string_view id, std::int64_t person_id,
                                     std::optional<std::string_view> person_name);

    std::optional<PersonLink> person_link(std::string_view id) const;

    // Copies of all entries, ordered by label bytes ("?", "A", "AA", "B", ...).
    std::vector<SpeakerMapEntry> entries_sorted() const;
    // The entries split off another speaker ("split-n" or "mic-split-n" with a provenance), in display order.
    std::vector<SpeakerMapEntry> split_speakers() const;

    // Creates a split-off speaker under the first free split id; returns (id, label).
    std::pair<std::string, std::string> add_split_speaker(std::optional<std::string> display_name,
                                                          std::optional<Provenance> provenance,
                                                          std::span<const std::uint32_t> palette, bool mic_side);

    // Merges `source` into (the resolved) `target`; returns the ids whose redirects were moved from the source onto
    // the target, which `unmerge` needs to put them back.
    std::vector<std::string> merge_reporting(std::string_view source, std::string_view target);
    // Undoes a merge: restores `info` under `source` (with a fresh label when its label was reused meanwhile) and
    // points `moved` back at the source. Returns the restored entry's label.
    std::string unmerge(std::string_view source, std::string_view target, SpeakerInfo info,
                        const std::vector<std::string>& moved);

    // Drops the provenance of the entry stored under exactly `id`.
    void clear_provenance(std::string_view id);

    // Empties the speakers and the redirects.
    void clear();

    // Plain table access by exact id, no redirects followed.
    void insert(std::string id, SpeakerInfo info);  // replaces an entry under the same id
    bool remove(std::string_view id);               // false when there was none
    const SpeakerInfo* find(std::string_view id) const;
    SpeakerInfo* find(std::string_view id);
    bool empty() const { return m_speakers.empty(); }
    std::size_t size() const { return m_speakers.size(); }

private:
    // Merges never build redirect cycles or long chains; tests build them to check that resolving still ends.
    friend struct SpeakerMapTestAccess;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using Table = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

    std::uint32_t next_color(std::span<const std::uint32_t> palette) const;

    Table<SpeakerInfo> m_speakers;
    Table<std::string> m_redirects;  // merged id -> id it was merged into
};

// The stored columns of a provenance: kind ("manual" or "auto"), evidence and origin speaker id.
struct ProvenanceColumns {
    std::optional<std::string> kind;
    std::optional<std::string> evidence;
    std::optional<std::string> origin_sid;
    friend bool operator==(const ProvenanceColumns&, const ProvenanceColumns&) = default;
};
ProvenanceColumns provenance_columns(const std::optional<Provenance>& provenance);

namespace speaker_sid {

// The id of the n-th split-off speaker: "split-{n}", with "mic-" in front on the microphone side.
std::string split_speaker_id(std::uint64_t n, bool mic_side);

}  // namespace speaker_sid

}  // namespace halvet
