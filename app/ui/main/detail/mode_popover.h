// UI thread only. The mode chip's popover "hv-mode-pop" above a live meeting: for record-only, the record-only panel
// (its translation targets "hv-record-lang-{i}", engines "hv-record-engine-{i}" and the switch to interpreting
// "hv-mode-to-translate"); for presenter, the presenter panel. Its outside layer is "hv-mode-pop-catcher".
//
//   auto* mode = new ModePopover(header_controller, window_widget);
//   mode->show_for(facts);  mode->open(*chip);
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/ui/kit/popover.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main::detail {
class DetailHeaderController;
}

namespace halvet::ui {

struct ModePopoverFacts {
    SessionMode mode = SessionMode::RecordOnly;
    std::vector<std::string> record_langs;
    ProviderKind engine = ProviderKind::OpenAIRealtime;
    std::uint32_t self_accent = 0;
    std::uint32_t peer_accent = 0;
    std::string translation_lang;  // the other side's language, which the presenter is translated into
    friend bool operator==(const ModePopoverFacts&, const ModePopoverFacts&) = default;
};

class ModePopover : public kit::Popover {
    Q_OBJECT
public:
    ModePopover(windows::main::detail::DetailHeaderController& header, QWidget* window);

    void show_for(const ModePopoverFacts& facts);

private:
    QWidget* record_only_panel(const ModePopoverFacts& facts);
    QWidget* presenter_panel(const ModePopoverFacts& facts);

    windows::main::detail::DetailHeaderController& m_header;
    std::optional<ModePopoverFacts> m_shown;
};

}  // namespace halvet::ui
