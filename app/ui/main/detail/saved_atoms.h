// UI thread only. The small pieces the detail views share: a statistic tile (icon, label, value), a section heading
// with a coloured dot and an optional trailing text, three still dots that stand for work in progress, and a
// speaker's round letter badge on the kit's badge.
//
//   column->addWidget(new StatTile(parent, {.icon = "clock", .label = "Length", .value = "07:05"}));
//   column->addWidget(new Kicker(parent, "Talk share", std::nullopt, caption));
//   row->addWidget(new SpeakerBadge(parent, "A", colour, 16));
#pragma once

#include "app/core/windows/main/detail/saved_stats.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/style.h"

#include <QtGui/QColor>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace halvet::ui {

// A font of `pixel_size` px at `weight`.
QFont px_font(const QFont& base, double pixel_size, int weight = QFont::Normal);
// The theme's muted text colour.
QColor muted_colour();
// A label of `text` at `size` px and `weight` in `ink`, following the theme.
QLabel* text_label(QWidget* parent, const std::string& text, double size, int weight, kit::Ink ink);

// A widget whose left press calls `pressed`, with the pointing hand.
template <typename Base>
class Pressable : public Base {
public:
    template <typename... Args>
    explicit Pressable(std::function<void()> pressed, Args&&... args)
        : Base(std::forward<Args>(args)...), m_pressed(std::move(pressed)) {
        this->setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_pressed();
        } else {
            Base::mousePressEvent(event);
        }
    }

private:
    std::function<void()> m_pressed;
};

class StatTile : public QFrame {
    Q_OBJECT
public:
    // `icon_colour`: none for the muted text colour.
    StatTile(QWidget* parent, const history::StatTile& tile, std::optional<QColor> icon_colour = std::nullopt);
};

class Kicker : public QWidget {
    Q_OBJECT
public:
    // `accent`: none for the muted text colour.
    Kicker(QWidget* parent, const std::string& label, std::optional<QColor> accent,
           const std::optional<std::string>& trailing = std::nullopt);
    void set_label(const std::string& label);

private:
    QLabel* m_label = nullptr;
};

// Three 4 px dots; still, not a spinner.
class WorkingDots : public QWidget {
    Q_OBJECT
public:
    WorkingDots(QWidget* parent, QColor colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

// Text on at most `max_lines` lines (wrapped at words), cut with "…" where the room given to it ends.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(QWidget* parent, const std::string& text, int max_lines = 1);
    const QString& full_text() const { return m_text; }
    void set_full_text(const std::string& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void show_elided();

    QString m_text;
    int m_max_lines = 1;
};

class SpeakerBadge : public kit::Badge {
    Q_OBJECT
public:
    SpeakerBadge(QWidget* parent, std::string_view key, QColor colour, int size);
};

}  // namespace halvet::ui
