/*
 * Draws a month calendar from the session list controller's state and sends every click back to
 * it. The constructor builds the fixed parts, and sync() then fills in the title, the selected
 * mode and the days, first at the end of the constructor and later when the watched list notifies.
 * Day cells are not updated but deleted and made anew on each sync, which is why a cell's click is
 * queued and not handled inside the cell. Each cell paints itself from its own copy of the grid
 * entry, so it needs no access to the controller.
 */
#include "app/ui/main/list/calendar_panel.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <array>

namespace halvet::ui {

namespace {

constexpr int kCellHeight = 26;
constexpr int kBandRadius = 6;

QColor range_colour() {
    return kit::role({"primary.background", "ring"});
}

// The colour is taken by value, so the caller's own stays as it was.
QColor with_alpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// One day: the range band with rounded ends, the label, today's ring and the meetings dot.
class DayCell : public QWidget, public kit::PaintedTextSource {
public:
    // Copies the grid entry, because the grid in CalendarPanel::sync() is a local that is gone
    // before the cell is first painted.
    DayCell(const CalendarCell& cell, std::function<void()> clicked, QWidget* parent)
        : QWidget(parent), m_cell(cell), m_clicked(std::move(clicked)) {
        setFixedHeight(kCellHeight);
        setCursor(Qt::PointingHandCursor);
    }

    std::vector<kit::PaintedText> painted_texts() const override {
        // The text box ends 5 px above the cell's lower edge, leaving 21 of the 26 px, which lifts
        // the number away from the meetings dot.
        return {{.text = QString::number(m_cell.date.day), .box = rect().adjusted(0, 0, 0, -5), .font = font()}};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        const QColor range = range_colour();
        if (m_cell.in_range) {
            QPainterPath band;
            band.addRoundedRect(box, kBandRadius, kBandRadius);
            // Square corners where the band goes on into the neighbouring cell.
            if (m_cell.band_left) {
                band.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
            }
            if (m_cell.band_right) {
                band.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
            }
            painter.fillPath(band.simplified(), with_alpha(range, 0.14));
        }
        if (m_cell.today) {
            painter.setPen(QPen(with_alpha(range, 0.6), 1));
            // The outline of a 1 px pen lies half on each side of its path; the inset of 0.5 keeps
            // the whole line inside the cell.
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kBandRadius, kBandRadius);
        }
        const QColor muted = kit::role({"muted.foreground", "foreground"});
        // Being in the range comes first, even for a day outside the month; its colour is computed
        // for the same 0.14 tint that fills the band. Of the other days, those of the shown month
        // get the full foreground and the rest a faded one.
        const QColor label = m_cell.in_range   ? kit::legible_on_tint(range, range, {0.14})
                             : m_cell.in_month ? kit::role("foreground")
                                               : kit::muted_ink(0.55).colour();
        painter.setPen(label);
        // Draws exactly what painted_texts() reports, so the reported text and the text on screen
        // cannot drift apart.
        for (const kit::PaintedText& text : painted_texts()) {
            kit::draw(painter, text);
        }
        if (m_cell.has_meetings) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_cell.in_range ? range : muted);
            // A dot 3 px wide, centred by the shift of 1.5. In a cell 26 px high it spans 20 to
            // 23, so 3 px stay free below it.
            painter.drawEllipse(QRectF(box.center().x() - 1.5, box.bottom() - 6, 3, 3));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release of the left button; an empty callback is allowed and makes the cell
        // inert.
        if (event->button() == Qt::LeftButton && m_clicked) {
            m_clicked();
        }
    }

private:
    CalendarCell m_cell;
    std::function<void()> m_clicked;
};

kit::IconButton* step_button(std::string_view id, std::string_view icon, QWidget* parent) {
    auto* button = new kit::IconButton(parent);
    set_element_id(*button, id);
    button->sync({.icon = std::string(icon), .label = {}});
    button->setFixedSize(22, 22);
    return button;
}

}  // namespace

CalendarPanel::CalendarPanel(SessionListController& list, QWidget* parent) : View(parent), m_list(&list) {
    set_element_id(*this, "hv-cal");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    kit::IconButton* prev = step_button("hv-cal-prev", "chevron-left", this);
    kit::IconButton* next = step_button("hv-cal-next", "chevron-right", this);
    m_title = new QLabel(this);
    set_element_id(*m_title, "hv-cal-title");
    m_title->setAlignment(Qt::AlignCenter);
    header->addWidget(prev);
    header->addWidget(m_title, 1);
    header->addWidget(next);
    column->addLayout(header);
    connect(prev, &QToolButton::clicked, this, [this] { m_list->calendar_step_month(-1); });
    connect(next, &QToolButton::clicked, this, [this] { m_list->calendar_step_month(1); });

    auto* tabs = new QHBoxLayout();
    // The order matters: sync() compares a tab's position with the numeric value of the
    // granularity and takes its label from a list in the same order. A new mode has to be added in
    // both places.
    const std::array<std::pair<const char*, CalendarGranularity>, 3> modes = {{{"day", CalendarGranularity::Day},
                                                                               {"week", CalendarGranularity::Week},
                                                                               {"month", CalendarGranularity::Month}}};
    for (const auto& [name, granularity] : modes) {
        auto* tab = new kit::Button(this);
        set_element_id(*tab, fmt::format("hv-cal-mode-{}", name));
        tab->setProperty("granularity", static_cast<int>(granularity));
        // The granularity is captured by value, since the loop's variables and the array do not
        // outlive the constructor.
        connect(tab, &QPushButton::clicked, this,
                [this, granularity] { m_list->calendar_set_granularity(granularity); });
        tabs->addWidget(tab);
        m_tabs.push_back(tab);
    }
    column->addLayout(tabs);

    auto* weekdays = new QHBoxLayout();
    // The weekday names come as one translated string separated by commas; "Mo, Tu" gives "Mo" and
    // "Tu", the blank being trimmed. Equal stretch makes the columns equally wide.
    for (const QString& day : QString::fromStdString(i18n::tr("cal.weekdays")).split(',')) {
        auto* label = new QLabel(day.trimmed(), this);
        label->setAlignment(Qt::AlignCenter);
        kit::set_text_ink(*label, kit::Ink{"muted.foreground", "foreground"});
        weekdays->addWidget(label, 1);
    }
    column->addLayout(weekdays);
    m_grid = new QGridLayout();
    // Without gaps the range bands of neighbouring days touch and read as one strip.
    m_grid->setSpacing(0);
    column->addLayout(m_grid);
    watch(&list);
    sync();
}

void CalendarPanel::sync() {
    if (!m_list) {
        return;
    }
    const SessionListState& state = m_list->state();
    const std::string year = std::to_string(state.calendar_month.year);
    const std::string month = std::to_string(state.calendar_month.month);
    m_title->setText(QString::fromStdString(i18n::tr_with("cal.month_title", {{"year", year}, {"month", month}})));
    const std::array<const char*, 3> tab_keys = {"cal.day", "cal.week", "cal.month"};
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        // Casts the granularity to a position, so exactly the tab at that position gets the
        // primary look.
        const bool selected = static_cast<std::size_t>(state.calendar_granularity) == i;
        m_tabs[i]->sync(
            {.label = i18n::tr(tab_keys[i]), .variant = selected ? kit::Variant::Primary : kit::Variant::Ghost});
    }
    for (QWidget* cell : m_cells) {
        // Deleting a widget also takes it out of the grid layout, so only the list of pointers is
        // left to clear.
        delete cell;
    }
    m_cells.clear();
    const CalendarGrid grid = m_list->calendar_grid();
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (std::size_t c = 0; c < grid[r].size(); ++c) {
            const CivilDate date = grid[r][c].date;
            // After the click returns: the click rebuilds the cells.
            auto* cell = new DayCell(
                grid[r][c],
                [this, date] {
                    // Called directly, the click would delete this cell, and the callback stored
                    // in it, while its mouseReleaseEvent() is still running. The date travels by
                    // value because the cell may be gone when the queued call runs; with the panel
                    // as context, the call is dropped if the panel is destroyed first.
                    QMetaObject::invokeMethod(
                        this, [this, date] { m_list->calendar_click_day(date); }, Qt::QueuedConnection);
                },
                this);
            // The number is the position in the grid and not the day of the month: row 2, column 3
            // gives 7 * 2 + 3 = 17.
            set_element_id(*cell, fmt::format("hv-cal-day-{}", 7 * r + c));
            m_grid->addWidget(cell, static_cast<int>(r), static_cast<int>(c));
            m_cells.push_back(cell);
        }
    }
}

}  // namespace halvet::ui
