// One line per TranslateEvent, so tests compare whole event scripts as lists of texts.
//
//   EXPECT_EQ(testing::event_text(event), "Final Source en-US 'Hello.' ja-JP=こんにちは。");
//
// Pure function; safe from any thread.
#pragma once

#include "types/translate_event.h"

#include <string>

namespace halvet::testing {

// "Partial|Final {mode} {source lang} '{source}'[ {code}={translation}]", "TtsAudio {n}B", "Warning {text}",
// "WarningCleared", "Error {text}", "Closed".
std::string event_text(const TranslateEvent& event);

}  // namespace halvet::testing
