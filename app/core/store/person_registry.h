// The person registry as the settings window manages it: the remembered persons with their voiceprint counts, a
// person's new name carried into the speaker records of their voiceprints, and removals. Each call opens its own
// connection and runs its statements one after another, without a transaction.
//
//   auto persons = db::list_persons();                 // newest first, each with its number of voiceprints
//   auto renamed = db::rename_person(7, "  Ada  ");    // stored as "Ada"; "vp-7-{row}" and the name in each record
//   db::delete_person(7);  db::clear_persons();
//
// Thread rule: free functions, safe on any thread.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::db {

struct PersonEntry {
    std::int64_t id = 0;
    std::string name;
    std::int64_t voiceprints = 0;
    friend bool operator==(const PersonEntry&, const PersonEntry&) = default;
};

// Every person, the most recently updated first (the higher id first on a tie).
Result<std::vector<PersonEntry>> list_persons();
Result<std::vector<PersonEntry>> list_persons_on(Connection& conn);

// Trims the name ("empty person name" when nothing is left), stores it with the current time, then rewrites the
// speaker record of each of the person's voiceprints; a record that is not a JSON object, or whose update fails, is
// skipped.
Result<Ok> rename_person(std::int64_t person_id, std::string_view name);

// The person's voiceprints, then the person; the person stays when the voiceprints could not be deleted.
Result<Ok> delete_person(std::int64_t person_id);

// Every voiceprint, then every person; the persons stay when the voiceprints could not be deleted.
Result<Ok> clear_persons();

}  // namespace halvet::db
