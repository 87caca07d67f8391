#include "diarization/host_validated_alias_backfill.h"

namespace halvet::host_validated_alias_backfill {

Result<AcousticAliasBackfillProposal> read_proposal(std::string_view text) {
    return json::read<AcousticAliasBackfillProposal>(text);
}

std::string write_proposal(const AcousticAliasBackfillProposal& proposal) {
    return json::write_compact(proposal);
}

}  // namespace halvet::host_validated_alias_backfill
