// UI thread only. The language chip's popover "hv-lang-popover": the two pair rows ("hv-lang-mine-{i}",
// "hv-lang-theirs-{i}") and, in face-to-face, the engine box, otherwise the switch to record-only
// "hv-lang-to-record". Its content is built at each opening from what the header showed then.
//
//   auto* langs = new LangPopover(header_controller, window_widget);
//   langs->show_for(frame.codes, face_to_face, engine, self_accent, peer_accent);  langs->open(*chip);
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/core/windows/main/detail/header_rules.h"
#include "app/ui/kit/popover.h"

#include <cstdint>
#include <optional>

namespace halvet::windows::main::detail {
class DetailHeaderController;
}

namespace halvet::ui {

struct LangPopoverFacts {
    windows::main::detail::LangPair codes;
    bool face_to_face = false;
    ProviderKind engine = ProviderKind::OpenAIRealtime;
    std::uint32_t mine_accent = 0;
    std::uint32_t theirs_accent = 0;
    friend bool operator==(const LangPopoverFacts&, const LangPopoverFacts&) = default;
};

class LangPopover : public kit::Popover {
    Q_OBJECT
public:
    LangPopover(windows::main::detail::DetailHeaderController& header, QWidget* window);

    // Builds the content again when the facts changed.
    void show_for(const LangPopoverFacts& facts);

private:
    QWidget* pick_rows(const LangPopoverFacts& facts);

    windows::main::detail::DetailHeaderController& m_header;
    std::optional<LangPopoverFacts> m_shown;
};

}  // namespace halvet::ui
