// A stored meeting record with every field set away from its default.
#pragma once

#include "app/core/store/persisted_session.h"

#include <string>
#include <vector>

namespace halvet::test {

// Builds one record with recognisable values, so that a test which stores and reloads it can
// notice a lost field. A field added to the record needs a value here too, or its loss would go
// unseen.
inline PersistedSession full_record() {
    PersistedSession r;
    r.id = "42";
    // The quotes must be escaped wherever the record is written as JSON.
    r.title = "Q3 \"plan\"";
    r.date = "2024-03-07";
    r.start = "09:30";
    r.end = "10:15";
    r.langs_peer = "中文";
    r.langs_self = "English";
    r.pinned = true;
    r.favorite = true;
    r.ai_suggestions_dismissed = true;
    r.tags = {"Sales", "#ops"};
    r.speaker_count = 2;
    // 0.1 has no exact binary form, so widening it to double gives a slightly different number
    // than 0.1 itself.
    r.cost_usd = 0.1f;
    r.words_peer = 120;
    r.words_self = 80;
    r.duration_min = 45;
    r.products.title = "T";
    r.products.tldr = std::vector<std::string>{"Line one", "Line two"};
    r.products.chapters = std::vector<ProductChapter>{{"Intro", 0}};
    r.created_at = 1700000000;
    r.lang_peer_code = "zh-CN";
    r.lang_self_code = "en-US";
    r.elapsed_sec = 2700;
    r.input_seconds = 2700.5;
    r.summary_beats = {{0, 60, "gist"}};
    r.tts_amp = 1.0f;
    r.priority = SegmentationMode::Source;
    r.mode = SessionMode::FaceToFace;
    r.speaker_authority = SessionSpeakerAuthorityKind::LegacyCompatible;
    r.record_translate = true;
    r.record_langs = {"ja-JP"};
    r.record_provider = "doubao-ast";
    return r;
}

}  // namespace halvet::test
