// UI thread only. The tour card: progress and the skip link, the step's title and text, its setup section, the try
// hint, the progress dots and the step's buttons. Rebuilt in place from the main window's tour state at each sync;
// it keeps no state of its own but the section it last built, which it builds again when the tour's section changes.
//
//   auto* card = new TourCard(main.tour(), [&](auto page) { main.open_settings_at(page); }, layer);   // 330 px wide
//   card->sync();                                    // after each notification of the window
#pragma once

#include "app/core/tour/tour_section.h"
#include "app/core/tour/tour_state.h"
#include "app/core/windows/main_window_fwd.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace halvet::kit {
class Button;
class TextInput;
}  // namespace halvet::kit

namespace halvet::ui {

// The progress dots: one per walked step, the current one wide.
class TourDots : public QWidget {
public:
    explicit TourDots(QWidget* parent);
    void sync(std::vector<bool> dots);
    const std::vector<bool>& dots() const { return m_dots; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<bool> m_dots;
};

class TourCard : public QFrame {
    Q_OBJECT
public:
    // `open_settings_at`: the settings button opens the model settings' page.
    TourCard(halvet::tour::TourController& tour, std::function<void(std::uint8_t page)> open_settings_at,
             QWidget* parent);

    void sync();

signals:
    // The card took a new size of its own: its place over the window is to be found again.
    void resized_itself();

protected:
    bool event(QEvent* event) override;

private:
    void clear_section();

    QPointer<halvet::tour::TourController> m_tour;
    std::function<void(std::uint8_t page)> m_open_settings_at;
    QLabel* m_progress = nullptr;
    kit::Button* m_skip = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
    QWidget* m_section = nullptr;
    QVBoxLayout* m_section_layout = nullptr;
    std::optional<halvet::tour::TourSection> m_built;
    QLabel* m_hint = nullptr;
    TourDots* m_dots = nullptr;
    kit::Button* m_settings = nullptr;
    kit::Button* m_next = nullptr;
};

namespace tour {

// A masked single-line input bound to one of the API-key step's inputs: typing keeps the text there, Enter saves.
kit::TextInput* new_masked_key_input(std::shared_ptr<halvet::tour::KeyInput> input, halvet::tour::TourController& tour,
                                     QWidget* parent);

}  // namespace tour

}  // namespace halvet::ui
