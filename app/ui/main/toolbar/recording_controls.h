// UI thread only. The live meeting's two capsules, shared by the toolbar and the caption window: the status pill
// ("hv-rec-status", "hv-rec-pause", "hv-rec-end") and the microphone control ("hv-rec-mute", "hv-rec-skip-tts", the
// popover "hv-mic-source-pop" on "hv-mic-source-trigger" with rows "hv-mic-src-auto", "hv-mic-src-{n}"). Both draw
// from the toolbar's rules and call its operations; the owner calls sync() on each redraw.
//
//   auto* pill = new RecordingStatusPill(toolbar, parent);
//   auto* mic = new RecordMuteControl(toolbar, overlay_parent, parent);   // the popover covers `overlay_parent`
#pragma once

#include "app/core/windows/main/toolbar/recording_rules.h"
#include "app/ui/kit/button.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace halvet::windows::main {
class ToolbarController;
}

namespace halvet::kit {
class Button;
class IconButton;
class Popover;
}  // namespace halvet::kit

namespace halvet::ui {

// The theme's colour for a control colour: error, warning, microphone.
QColor control_colour(windows::main::ControlColour colour);

// Four level bars, bottom-aligned in a 12 px row.
class EqBars : public QWidget {
    Q_OBJECT
public:
    explicit EqBars(QWidget* parent);
    void set(const QColor& colour, float level);
    const std::array<float, 4>& heights() const { return m_heights; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    std::array<float, 4> m_heights{};
};

// The microphone capsule's mute button: sized to its whole label; only when the row cannot give it that much (a
// presenter message in a narrow window) is the label cut with "…", the whole of it then in the tooltip.
class MuteButton : public kit::Button {
    Q_OBJECT
public:
    explicit MuteButton(QWidget* parent);
    void set_label(const std::string& label);
    const QString& full_label() const { return m_full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSize size_for(const QString& text) const;
    void fit_label();

    QString m_full;
};

// Never narrower than its content: the timer is never cut.
class RecordingStatusPill : public QFrame {
    Q_OBJECT
public:
    RecordingStatusPill(windows::main::ToolbarController& toolbar, QWidget* parent);
    void sync();
    // The level bars alone follow the microphone's level, between syncs.
    void animate();
    const windows::main::RecordingPill& shown() const { return m_shown; }

private:
    QPointer<windows::main::ToolbarController> m_toolbar;
    QLabel* m_indicator = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_reconnect = nullptr;
    EqBars* m_bars = nullptr;
    kit::IconButton* m_pause = nullptr;
    kit::Button* m_end = nullptr;
    std::optional<windows::main::RecordingPill> m_look;
    windows::main::RecordingPill m_shown;
};

// Its mute button's label is the one text of the toolbar's recording group that gives way when the row is too narrow.
class RecordMuteControl : public QFrame {
    Q_OBJECT
public:
    RecordMuteControl(windows::main::ToolbarController& toolbar, QWidget* overlay_parent, QWidget* parent);
    void sync();
    // The level bars alone follow the microphone's level, between syncs.
    void animate();
    kit::Popover* popover() const { return m_popover; }

private:
    void rebuild_rows(const std::vector<windows::main::MicSourceRow>& rows);

    QPointer<windows::main::ToolbarController> m_toolbar;
    MuteButton* m_mute = nullptr;
    QLabel* m_dot = nullptr;
    EqBars* m_bars = nullptr;
    QWidget* m_bars_room = nullptr;
    QFrame* m_skip_divider = nullptr;
    kit::Button* m_skip = nullptr;
    kit::IconButton* m_trigger = nullptr;
    kit::Popover* m_popover = nullptr;
    QWidget* m_rows_box = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::optional<windows::main::MicState> m_state;
    std::vector<windows::main::MicSourceRow> m_rows_shown;
};

}  // namespace halvet::ui
