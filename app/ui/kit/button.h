// UI thread only. Buttons and the spinner: each shows a plain state struct, set with sync().
//
//   auto* save = new kit::Button(parent);
//   save->sync({.label = "Save", .variant = kit::Variant::Primary});
//   connect(save, &QPushButton::clicked, this, [...]);                 // never while disabled or busy
//   save->sync({.label = "Save", .variant = kit::Variant::Primary, .busy = true});   // spinner, no clicks
//
//   auto* more = new kit::IconButton(parent);
//   more->sync({.icon = "more", .label = "More actions"});             // the label is its tooltip and accessible name
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/ui/kit/style.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <optional>
#include <string>

namespace halvet::kit {

enum class Variant { Primary, Secondary, Ghost, Danger };

// Re-reads the style sheet for a widget whose style-relevant properties changed.
void repolish(QWidget& widget);

struct SpinnerState {
    bool running = true;
    int size = 16;
};

// A rotating arc in the foreground colour, turned by the kit's clock while it runs and is visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent);
    void sync(const SpinnerState& state);
    // The arc's colour; default: the text colour of the palette.
    void set_color(const QColor& color);
    int angle() const { return m_angle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();

    SpinnerState m_state;
    QColor m_color;
    int m_angle = 0;
    entity::UiTimer m_timer;
};

struct ButtonState {
    std::string label;
    std::string icon;  // icon name, none when empty
    Variant variant = Variant::Secondary;
    bool enabled = true;
    bool busy = false;            // shows a spinner and takes no clicks
    std::string accessible_name;  // default: the label
    int trailing_room = 0;        // px kept free after the label for what a subclass draws there
};

class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(QWidget* parent);
    void sync(const ButtonState& state);
    const ButtonState& state() const { return m_state; }
    Spinner* spinner() const { return m_spinner; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();

    ButtonState m_state;
    Spinner* m_spinner = nullptr;
};

struct IconButtonState {
    std::string icon;
    std::string label;  // tooltip and accessible name
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    std::optional<Ink> tint;  // the icon's colour, read again at every theme change; none: the theme's default
};

class IconButton : public QToolButton {
    Q_OBJECT
public:
    explicit IconButton(QWidget* parent);
    void sync(const IconButtonState& state);
    const IconButtonState& state() const { return m_state; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void restyle();

    IconButtonState m_state;
};

}  // namespace halvet::kit
