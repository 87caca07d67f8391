/*
 * Decides which engine a meeting really uses and turns the stored routing text into an output
 * mode. Both are worked out from their inputs at each call and keep nothing.
 */
#include "app/core/view_model/main_config.h"

#include "types/lang.h"

namespace halvet {

namespace {

bool english_or_simplified_chinese(std::string_view code) {
    auto lang = lang_from_code(code);
    // A code that yields no language counts as outside the pair.
    return lang && (*lang == Lang::EnUs || *lang == Lang::ZhCn);
}

}  // namespace

std::uint8_t output_mode_from_routing(std::string_view routing) {
    if (routing == "translate-only") {
        return 2;
    }
    return routing == "voice-over" ? 1 : 0;
}

ProviderKind MainConfig::effective_provider() const {
    if (mode == SessionMode::FaceToFace && provider == ProviderKind::DoubaoAst) {
        return english_or_simplified_chinese(peer_target_lang) && english_or_simplified_chinese(self_target_lang)
                   ? ProviderKind::DoubaoAst
                   : ProviderKind::OpenAIRealtime;
    }
    // Without a record-only engine this falls through to the general provider.
    if (mode == SessionMode::RecordOnly && record_provider) {
        return *record_provider;
    }
    return provider;
}

}  // namespace halvet
