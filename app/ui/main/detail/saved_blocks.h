// UI thread only. The text blocks of the saved-meeting view: the TL;DR (numbered Markdown rows, copy, re-extract with
// its presets), the next steps and the AI suggestions (title, tag chips, adopt all, close). Model output is shown
// only in the kit's Markdown view, which loads nothing and opens only safe links on a click.
//
//   column->addWidget(new TldrBlock(parent, view, controller));
//   column->addWidget(new AiSuggestionsBlock(parent, *view.ai, mine_accent, controller));
#pragma once

#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/detail/saved_view_model.h"
#include "app/ui/kit/markdown_view.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QFrame>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace halvet::kit {
class Popover;
}

namespace halvet::ui {

// A Markdown view as tall as its text at its width, without its own scrolling.
class MarkdownRow : public kit::MarkdownView {
    Q_OBJECT
public:
    // `opener`: where its links go on a click; default kit::url_opener().
    MarkdownRow(QWidget* parent, const std::string& markdown, platform::UrlOpener* opener = nullptr);
    // New text in place, the height following it.
    void show_markdown(const std::string& markdown);
    int heightForWidth(int width) const override;
    // Its width now and its height at that width.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit_height();

    void forget_heights() const;

    // Heights by width, kept while the text and the font stay: a layout pass asks every row of a long conversation at
    // a few widths, and each measure lays out a copy of the document.
    struct Measured {
        int width = -1;
        int height = 0;
    };
    mutable std::array<Measured, 4> m_measured;
    mutable std::size_t m_next_measured = 0;
};

class TldrBlock : public QFrame {
    Q_OBJECT
public:
    TldrBlock(QWidget* parent, const history::SavedView& view, windows::main::SavedViewController& controller);

private:
    void open_presets(QWidget& anchor, const std::vector<TldrPrompt>& presets);

    QPointer<windows::main::SavedViewController> m_controller;
    QPointer<kit::Popover> m_presets;
};

class NextSteps : public QFrame {
    Q_OBJECT
public:
    NextSteps(QWidget* parent, const std::vector<std::string>& steps, QColor mine_accent);
};

class AiSuggestionsBlock : public QFrame {
    Q_OBJECT
public:
    AiSuggestionsBlock(QWidget* parent, const history::AiBlock& block, QColor mine_accent,
                       windows::main::SavedViewController& controller);
};

}  // namespace halvet::ui
