// UI thread only. Markdown from language models and stored meetings, shown read-only: headings, lists, emphasis,
// code and links, with selectable, copyable text. The text is untrusted: nothing is ever loaded from a link or an
// image address, raw HTML shows as the text it is, and a click on a link hands it to the desktop opener only when it
// is http, https or mailto.
//
//   auto* answer = new kit::MarkdownView(parent);
//   answer->sync({.markdown = reply_text});
//   notes->show_html(page);                      // HTML: no resource is loaded for it either; images show their alt
//                                                // text, and a "#name" link scrolls to its anchor
#pragma once

#include "app/core/platform/desktop.h"
#include "app/ui/kit/markdown_pieces.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QTextBlock>
#include <QtWidgets/QTextBrowser>

#include <string>
#include <vector>

namespace halvet::kit {

// http and https with a host, or mailto with an address.
bool is_safe_link(const QUrl& url);

// `markdown` with every "<" that would start raw HTML escaped, outside code spans and fenced code blocks, so the
// reader shows it as text.
QString escape_raw_html(const QString& markdown);

// `html` with each image element replaced by its alt text (none without one): the view loads no image, and an
// image it cannot load would show as a broken-image icon.
QString images_as_alt_text(const QString& html);

struct MarkdownState {
    std::string markdown;
};

// What laying out and drawing `block` costs, in units of one plain character: each run of one format in it is
// shaped and drawn on its own, and costs as much as kRunUnits characters.
qsizetype layout_units(const QTextBlock& block);

// Markdown is read a bounded piece at a time (split_markdown), and each turn of the event loop lays out about
// kStepUnits layout units of it (the blocks it adds and the block it goes on from; never more than kStepUnits +
// kBlockUnits), the rest in later turns: any text, however hostile, costs time in proportion to its size and holds the
// UI thread for a bounded time per update. A line glued from pieces goes on in a block of its own once its block would
// pass kBlockUnits, since a turn that adds to a block lays all of it out again. Text that changed only at its end (a
// streamed answer) reads only its changed pieces again.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr qsizetype kPieceChars = 256;
    static constexpr qsizetype kRunUnits = 8;
    static constexpr qsizetype kStepUnits = 2048;
    // Room for a paragraph of plain prose as long as split_markdown glues (4096 characters and a few runs).
    static constexpr qsizetype kBlockUnits = 6144;

    // `opener`: default kit::url_opener().
    explicit MarkdownView(QWidget* parent, platform::UrlOpener* opener = nullptr);
    void sync(const MarkdownState& state);
    // Whether all of the last synced text is shown; false while later turns still have pieces to read.
    bool rendered() const;
    // A page of our own in the HTML subset the view renders, under the same guards (the changelog window).
    void show_html(const QString& html);
    // How many resources (images, style sheets) the document asked for and did not get.
    int refused_resources() const;
    // The width the text is laid out at when the view is `view_width` wide. The vertical bar's room is kept whether
    // or not the bar shows, so the bar coming or going (the pointer entering a long text) lays nothing out again.
    int text_width_for(int view_width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // A link that was not handed on.
    void link_refused(const QUrl& url);
    // More of the text was shown: once per sync and once per later turn that read pieces.
    void grew();

private:
    struct Shown {
        MarkdownPiece piece;
        int end = 0;            // the document position after the piece
        qreal cut_margin = -1;  // the bottom margin its block had before a piece went on below it without spacing
    };

    void follow(const QUrl& url);
    void forget_pieces(std::size_t keep);
    void append_piece(const MarkdownPiece& piece);
    void read_step();

    platform::UrlOpener* m_opener = nullptr;
    std::string m_markdown;
    int m_refused = 0;
    std::vector<Shown> m_shown;
    std::vector<MarkdownPiece> m_waiting;  // pieces still to read, from m_next on
    std::size_t m_next = 0;
    QTimer m_step;
};

}  // namespace halvet::kit
