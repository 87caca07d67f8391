// Turns Doubao streaming recognition frames into TranslateEvents: settled utterances become Final pairs once each
// (keyed by end time and text), the newest unsettled one becomes the partial, a server error frame ends the session
// with a Warning or Error. Every update is reported in both segmentation modes, Source first.
//
//   auto [source, target] = asr_languages(config.target_langs);
//   AsrReaderState state(source, target, pacing);
//   while (...) {
//       auto frame = decode_server_frame(bytes);
//       if (frame && state.process(*frame, sink, unix_now_ms()) == AsrReaderState::Step::End) break;
//   }
//   state.on_close(std::nullopt, sink, unix_now_ms());    // Closed (or Error with a reason)
//
// Owned by one reader task.
#pragma once

#include "model-sdk/providers/doubao_ast/asr/frame.h"
#include "model-sdk/providers/doubao_ast/reader.h"
#include "model-sdk/segment.h"
#include "types/lang.h"
#include "types/provider_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet::doubao_ast::asr {

struct AsrLanguages {
    Lang source = Lang::ZhCn;
    Lang target = Lang::EnUs;
};

// Target: the first target when EnUs, ZhCn or ZhHans, else EnUs. Source: EnUs for a Chinese target, else ZhCn.
AsrLanguages asr_languages(const std::vector<Lang>& target_langs);

// A refusal in the first server frame of an opening.
ProviderError map_asr_open_error(std::uint32_t code, std::string message);

class AsrReaderState {
public:
    enum class Step { Continue, End };

    AsrReaderState(Lang source_lang, Lang target_lang, std::shared_ptr<const PacingStats> pacing);

    Step process(const AsrServerFrame& frame, const EventSink& sink, std::uint64_t timestamp_ms);
    // The connection ended: the text still shown becomes Final, then Error with the reason or Closed.
    void on_close(std::optional<std::string> reason, const EventSink& sink, std::uint64_t timestamp_ms);

    // Finals kept to drop their repetitions (bounded).
    std::size_t remembered_finals() const { return m_seen_finals.size(); }

private:
    void flush(const EventSink& sink, std::uint64_t timestamp_ms);
    void move_on();

    SegmentState m_segment;
    std::string m_last_partial;
    std::set<std::pair<std::int64_t, std::string>> m_seen_finals;
    std::shared_ptr<const PacingStats> m_pacing;
    Lang m_target_lang;
};

}  // namespace halvet::doubao_ast::asr
