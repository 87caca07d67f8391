// The Voiceprints page's registry as the widgets bind it: the empty line, or one row per remembered person (the one
// being renamed shows the name field and Save / Cancel), then "Clear all".
//
//   VoiceprintRegistry shown = settings::voiceprint_registry(persons, renaming_person);
//
// Thread rule: pure function, any thread (texts in the current locale).
#pragma once

#include "app/core/store/person_registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::settings {

struct RegistryRow {
    std::int64_t person_id = 0;
    std::string name;
    std::string count_line;  // "%{n} voiceprint(s)"
    bool editing = false;
    std::string rename_id, delete_id;  // "vp-rename-{}", "vp-del-{}"
    std::string save_id, cancel_id;    // "vp-save-{}", "vp-cancel-{}"

    friend bool operator==(const RegistryRow&, const RegistryRow&) = default;
};

struct VoiceprintRegistry {
    std::string empty_text;  // set exactly when nobody is remembered
    std::vector<RegistryRow> rows;
    std::string rename_label, delete_label, save_label, cancel_label, clear_all_label;

    bool has_clear_all() const { return !rows.empty(); }
    friend bool operator==(const VoiceprintRegistry&, const VoiceprintRegistry&) = default;
};

VoiceprintRegistry voiceprint_registry(const std::vector<db::PersonEntry>& persons,
                                       std::optional<std::int64_t> renaming_person);

}  // namespace halvet::settings
