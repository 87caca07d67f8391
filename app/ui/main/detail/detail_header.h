// UI thread only. The meeting header above the live view (`live`) or above a saved meeting: the title or its field
// "hv-detail-title", the language chip "hv-lang-chip" or the mode chip "hv-mode-chip" with their popovers, the saved
// meeting's action buttons and resume guard; then the tag chips "hv-tag-{i}" with their delete menu, the add-tag
// control "hv-tag-add" or field "hv-tag-add-field", a dot and one chip per speaker with its inline rename field. It
// binds the window's `DetailHeaderController`: each sync takes one frame from it.
//
//   auto* header = new DetailHeader(peers, /*live=*/true, slot);
#pragma once

#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/detail/transcript_peers.h"
#include "app/ui/shared/view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QHBoxLayout;
class QFrame;
class QLabel;
class QStackedWidget;

namespace halvet::kit {
class Pill;
class TextInput;
}  // namespace halvet::kit

namespace halvet::ui {

class DetailTitleLabel;
class HeaderChipButton;
class LangPopover;
class ModePopover;
class ResumeGuardBubble;
class SessionActionButtons;

struct DetailHeaderPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    windows::main::detail::DetailHeaderController& header;
    summaries::SummaryController& summary;  // the title's edit
    MeetingsController& meetings;           // the tag field
    const LiveSessionController& live;      // the accents
    SpeakerEditPeers edits;                 // a speaker chip's rename field
};

class DetailHeader : public View {
    Q_OBJECT
public:
    DetailHeader(const DetailHeaderPeers& peers, bool live, QWidget* parent);

    void sync() override;

    kit::TextInput* title_input() const { return m_title_input; }
    kit::TextInput* tag_input() const { return m_tag_input; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build_first_row();
    void build_second_row();
    void sync_title(const DetailHeaderPeers& peers, const windows::main::detail::HeaderFrame& frame);
    void sync_chip(const DetailHeaderPeers& peers, const windows::main::detail::HeaderFrame& frame);
    void sync_tags(const DetailHeaderPeers& peers, const windows::main::detail::HeaderFrame& frame);
    void sync_speakers(const DetailHeaderPeers& peers, const windows::main::detail::HeaderFrame& frame);
    void sync_popovers(const DetailHeaderPeers& peers, const windows::main::detail::HeaderFrame& frame);
    void close_popovers();

    WindowPeers<DetailHeaderPeers> m_peers;
    windows::main::detail::DetailHeaderController& m_header;
    const bool m_live;

    QStackedWidget* m_title_stack = nullptr;
    DetailTitleLabel* m_title = nullptr;
    kit::TextInput* m_title_input = nullptr;
    HeaderChipButton* m_chip = nullptr;
    SessionActionButtons* m_actions = nullptr;
    QWidget* m_tags = nullptr;
    kit::Pill* m_tag_add = nullptr;
    LanguageSeen m_language;
    QWidget* m_tag_field = nullptr;
    kit::TextInput* m_tag_input = nullptr;
    QWidget* m_speakers = nullptr;

    LangPopover* m_lang_pop = nullptr;
    ModePopover* m_mode_pop = nullptr;
    ResumeGuardBubble* m_guard = nullptr;

    windows::main::detail::FieldRequests m_title_seen;
    windows::main::detail::FieldRequests m_tag_seen;
    std::vector<std::string> m_shown_tags;
    std::vector<windows::main::detail::SpeakerChip> m_shown_speakers;
    std::optional<std::string> m_shown_rename;
    std::optional<windows::main::detail::TitleType> m_shown_type;

    // What the chip was drawn from; the theme's colours are read again after a theme change.
    struct ChipFacts {
        windows::main::detail::HeaderChip chip;
        windows::main::detail::LangPair codes;
        std::uint32_t self_accent = 0;
        std::uint32_t peer_accent = 0;
        bool open = false;
        std::string locale;
        friend bool operator==(const ChipFacts&, const ChipFacts&) = default;
    };
    std::optional<ChipFacts> m_shown_chip;
};

}  // namespace halvet::ui
