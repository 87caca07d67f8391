// UI thread only. The cards of the saved-meeting view, each built from its part of the view model and rebuilt when
// that changes: the talk share (bar and legend), the to-dos (open first; a row click toggles its item) and the key
// quote (previous, next, its texts and Listen).
//
//   row->addWidget(new TalkShareCard(parent, controller.talk_share(), mine_accent));
//   row->addWidget(new TodoCard(parent, view, controller));
//   column->addWidget(new QuoteCard(parent, *view.quote, theirs_accent, controller));
#pragma once

#include "app/core/windows/main/detail/saved_talk_share.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/detail/saved_view_model.h"

#include <QtGui/QColor>
#include <QtWidgets/QFrame>

#include <vector>

namespace halvet::ui {

// The frame every card of the column has: a 1 px border, rounded corners.
QFrame* card_frame(QFrame& card, QColor fill = Qt::transparent);

class TalkShareCard : public QFrame {
    Q_OBJECT
public:
    TalkShareCard(QWidget* parent, const history::TalkShare& share, QColor mine_accent);
};

// The bar of the talk share: one segment per row, as wide as its share; what the shares leave is empty.
class TalkShareBar : public QWidget {
    Q_OBJECT
public:
    TalkShareBar(QWidget* parent, std::vector<std::pair<float, QColor>> segments);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::pair<float, QColor>> m_segments;
};

class TodoCard : public QFrame {
    Q_OBJECT
public:
    TodoCard(QWidget* parent, const history::SavedView& view, windows::main::SavedViewController& controller);
};

class QuoteCard : public QFrame {
    Q_OBJECT
public:
    QuoteCard(QWidget* parent, const history::QuoteCard& quote, QColor theirs_accent,
              windows::main::SavedViewController& controller);
};

// The colour a talk-share row is drawn in: the mine accent for the user, else its own.
QColor speaker_colour(const history::TalkShareRow& row, QColor mine_accent);

}  // namespace halvet::ui
