#include "app/ui/kit/markdown_view.h"

#include "app/ui/kit/kit.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextLayout>
#include <QtWidgets/QScrollBar>

#include <algorithm>

namespace halvet::kit {

bool is_safe_link(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return !url.host().isEmpty();
    }
    if (scheme == QLatin1String("mailto")) {
        return !url.path().isEmpty();
    }
    return false;
}

QString escape_raw_html(const QString& markdown) {
    QString out;
    out.reserve(markdown.size() + markdown.size() / 16);
    bool fenced = false;
    const auto lines = markdown.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines[n];
        if (n > 0) {
            out += QLatin1Char('\n');
        }
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
            fenced = !fenced;
            out += line;
            continue;
        }
        // Indented code (four spaces or a tab) is shown literally by the reader already.
        if (fenced || line.startsWith(QLatin1String("    ")) || line.startsWith(QLatin1Char('\t'))) {
            out += line;
            continue;
        }
        qsizetype ticks = 0;  // length of the open code span's backtick run; 0 outside one
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            if (c == QLatin1Char('\\') && i + 1 < line.size() && ticks == 0) {
                out += c;
                out += line[++i];
                continue;
            }
            if (c == QLatin1Char('`')) {
                qsizetype run = 1;
                while (i + run < line.size() && line[i + run] == QLatin1Char('`')) {
                    ++run;
                }
                if (ticks == 0) {
                    ticks = run;
                } else if (run == ticks) {
                    ticks = 0;
                }
                out += line.mid(i, run);
                i += run - 1;
                continue;
            }
            if (c == QLatin1Char('<') && ticks == 0) {
                out += QLatin1String("\\<");
                continue;
            }
            out += c;
        }
    }
    return out;
}

namespace {

bool is_html_space(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f');
}

// Whether an image element's tag opens at `at` ("<img" then a space, "/", ">" or the end).
bool image_tag_at(const QString& html, qsizetype at) {
    if (html.size() - at < 4 || html.mid(at + 1, 3).compare(QLatin1String("img"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    return at + 4 == html.size() || is_html_space(html[at + 4]) || html[at + 4] == QLatin1Char('/') ||
           html[at + 4] == QLatin1Char('>');
}

// Reads the attributes of the tag whose name ends before `p` up to its ">"; gives the alt value and moves `p` past
// the tag.
QString read_alt(const QString& html, qsizetype& p) {
    const qsizetype n = html.size();
    QString alt;
    bool found = false;
    while (p < n && html[p] != QLatin1Char('>')) {
        if (is_html_space(html[p]) || html[p] == QLatin1Char('/')) {
            ++p;
            continue;
        }
        const qsizetype name_start = p;
        while (p < n && !is_html_space(html[p]) && html[p] != QLatin1Char('=') && html[p] != QLatin1Char('>') &&
               html[p] != QLatin1Char('/')) {
            ++p;
        }
        const QString name = html.mid(name_start, p - name_start);
        while (p < n && is_html_space(html[p])) {
            ++p;
        }
        QString value;
        if (p < n && html[p] == QLatin1Char('=')) {
            ++p;
            while (p < n && is_html_space(html[p])) {
                ++p;
            }
            if (p < n && (html[p] == QLatin1Char('"') || html[p] == QLatin1Char('\''))) {
                const QChar quote = html[p];
                const qsizetype close = html.indexOf(quote, p + 1);
                const qsizetype end = close < 0 ? n : close;
                value = html.mid(p + 1, end - p - 1);
                p = close < 0 ? n : close + 1;
            } else {
                const qsizetype value_start = p;
                while (p < n && !is_html_space(html[p]) && html[p] != QLatin1Char('>')) {
                    ++p;
                }
                value = html.mid(value_start, p - value_start);
            }
        }
        if (!found && name.compare(QLatin1String("alt"), Qt::CaseInsensitive) == 0) {
            alt = value;
            found = true;
        }
    }
    p = p < n ? p + 1 : n;
    return alt;
}

}  // namespace

QString images_as_alt_text(const QString& html) {
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), i);
        if (open < 0) {
            out += QStringView(html).mid(i);
            break;
        }
        out += QStringView(html).mid(i, open - i);
        if (QStringView(html).mid(open).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), open + 4);
            const qsizetype end = close < 0 ? html.size() : close + 3;
            out += QStringView(html).mid(open, end - open);
            i = end;
            continue;
        }
        if (!image_tag_at(html, open)) {
            out += QLatin1Char('<');
            i = open + 1;
            continue;
        }
        i = open + 4;
        // The value is attribute text: its entities stay as they are; only what would open or close a tag is escaped.
        QString alt = read_alt(html, i);
        alt.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
        out += alt;
    }
    return out;
}

qsizetype layout_units(const QTextBlock& block) {
    // The block's iterator gives each run of one format as one fragment.
    qsizetype runs = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        ++runs;
    }
    return block.length() + MarkdownView::kRunUnits * runs;
}

namespace {

// The document itself refuses: QTextDocument would otherwise read a local file or a data: URL that the view did not
// load.
class InertDocument final : public QTextDocument {
public:
    InertDocument(QObject* parent, int& refused) : QTextDocument(parent), m_refused(refused) {
        setUndoRedoEnabled(false);  // read-only, edited in place while an answer streams
    }

protected:
    QVariant loadResource(int /*type*/, const QUrl& /*name*/) override {
        ++m_refused;
        return {};
    }

private:
    int& m_refused;
};

}  // namespace

MarkdownView::MarkdownView(QWidget* parent, platform::UrlOpener* opener)
    : QTextBrowser(parent), m_opener(opener != nullptr ? opener : &url_opener()) {
    setDocument(new InertDocument(this, m_refused));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(text_width_for(width()));
    setAccessibleName(tr("Formatted text"));
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::follow);
    follow_scrollbar_show(*this);
    m_step.setSingleShot(true);
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, &MarkdownView::read_step);
}

void MarkdownView::sync(const MarkdownState& state) {
    if (state.markdown == m_markdown) {
        return;
    }
    m_markdown = state.markdown;
    std::vector<MarkdownPiece> pieces = split_markdown(QString::fromStdString(m_markdown), kPieceChars);
    std::size_t keep = 0;
    while (keep < m_shown.size() && keep < pieces.size() && m_shown[keep].piece == pieces[keep]) {
        ++keep;
    }
    // Taking the changed pieces out and reading them again is one edit: the document lays out its changed end once.
    QTextCursor edit(document());
    const bool in_place = keep > 0;
    if (in_place) {
        edit.beginEditBlock();
    }
    forget_pieces(keep);
    m_waiting = std::move(pieces);
    m_next = keep;
    read_step();
    if (in_place) {
        edit.endEditBlock();
    }
}

bool MarkdownView::rendered() const {
    return m_next >= m_waiting.size();
}

void MarkdownView::forget_pieces(std::size_t keep) {
    m_step.stop();
    if (keep == m_shown.size()) {
        return;
    }
    if (keep == 0) {
        document()->clear();
        m_shown.clear();
        return;
    }
    Shown& last = m_shown[keep - 1];
    QTextCursor cut(document());
    cut.beginEditBlock();
    cut.setPosition(last.end);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    if (last.cut_margin >= 0) {
        QTextBlockFormat format = cut.blockFormat();
        format.setBottomMargin(last.cut_margin);
        cut.setBlockFormat(format);
        last.cut_margin = -1;
    }
    cut.endEditBlock();
    m_shown.resize(keep);
}

namespace {

// A block's layout otherwise drops its shaped glyphs once laid out, and each paint shapes the shown lines again: on
// text that changes format every few characters ("*_" runs, code spans) that is most of a frame.
void keep_glyphs(QTextBlock block) {
    for (; block.isValid(); block = block.next()) {
        block.layout()->setCacheEnabled(true);
    }
}

// Read inside an edit: the reader's cursor otherwise lays its block out again at each run it writes, which on text
// dense in formats is most of the time a piece takes.
void read_markdown(QTextDocument& document, const QString& markdown) {
    QTextCursor edit(&document);
    edit.beginEditBlock();
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    edit.endEditBlock();
}

}  // namespace

void MarkdownView::append_piece(const MarkdownPiece& piece) {
    QTextDocument& shown = *document();
    const QString source = escape_raw_html(piece.markdown);
    if (m_shown.empty()) {
        shown.setMarkdown(source, QTextDocument::MarkdownDialectGitHub);
        keep_glyphs(shown.begin());
        m_shown.push_back({piece, shown.characterCount() - 1});
        return;
    }
    InertDocument scratch(nullptr, m_refused);
    QTextCursor edit(&shown);
    edit.movePosition(QTextCursor::End);
    edit.beginEditBlock();
    PieceJoin join = piece.join;
    if (join == PieceJoin::Glued) {
        read_markdown(scratch, source);
        if (layout_units(shown.lastBlock()) + layout_units(scratch.firstBlock()) > kBlockUnits) {
            join = PieceJoin::Continues;
        }
    }
    if (join == PieceJoin::Glued) {
        // The space stands between two pieces' text: it belongs to no link on either side.
        QTextCharFormat space = edit.charFormat();
        space.setAnchor(false);
        space.clearProperty(QTextFormat::AnchorHref);
        edit.insertText(QStringLiteral(" "), space);
        edit.insertFragment(QTextDocumentFragment(&scratch));
    } else {
        // Read behind a paragraph of its own and taken from that paragraph's end: the piece comes with the block
        // break before it, so its first block keeps its own format (a heading, a list item).
        read_markdown(scratch, QStringLiteral("x\n\n") + source);
        QTextCursor rest(&scratch);
        rest.setPosition(scratch.firstBlock().length() - 1);
        rest.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        const int joint = edit.position();
        edit.insertFragment(QTextDocumentFragment(rest));
        if (join == PieceJoin::Continues && joint + 1 < shown.characterCount() - 1) {
            QTextCursor above(&shown);
            above.setPosition(joint);
            QTextBlockFormat format = above.blockFormat();
            m_shown.back().cut_margin = format.bottomMargin();
            format.setBottomMargin(0);
            above.setBlockFormat(format);
            above.setPosition(joint + 1);
            format = above.blockFormat();
            format.setTopMargin(0);
            above.setBlockFormat(format);
        }
    }
    keep_glyphs(shown.findBlock(m_shown.back().end));
    edit.endEditBlock();
    m_shown.push_back({piece, shown.characterCount() - 1});
}

namespace {

// The layout units of the blocks from a step's first block to the document's end, as pieces go on at the end: blocks
// behind the last are counted once, the last one again at each measure since it may still grow.
class StepMeter {
public:
    explicit StepMeter(QTextBlock first) : m_open(first) {}

    qsizetype measure() {
        qsizetype open = 0;
        for (QTextBlock block = m_open; block.isValid(); block = block.next()) {
            if (block.next().isValid()) {
                m_closed += layout_units(block);
            } else {
                m_open = block;
                open = layout_units(block);
            }
        }
        return m_closed + open;
    }

    // Whether all the step read so far went on in its first block.
    bool in_first_block() const { return m_closed == 0; }

private:
    QTextBlock m_open;
    qsizetype m_closed = 0;
};

}  // namespace

void MarkdownView::read_step() {
    // Adding at the end lays out the document's last block again, and what goes on below it.
    QTextBlock first = document()->lastBlock();
    if (m_shown.empty() && m_next < m_waiting.size()) {
        // The first piece replaces the document, which cannot be done inside an edit.
        append_piece(m_waiting[m_next]);
        ++m_next;
        first = document()->begin();
    }
    StepMeter meter(first);
    qsizetype spent = 0;
    // The pieces of one step are one edit: a block glued from them is laid out once, not once per piece. So a step
    // reads at least one piece, and goes on gluing pieces to the block it started in, which stays under kBlockUnits.
    QTextCursor edit(document());
    edit.beginEditBlock();
    while (m_next < m_waiting.size() && (spent < kStepUnits || meter.in_first_block())) {
        append_piece(m_waiting[m_next]);
        ++m_next;
        spent = meter.measure();
    }
    edit.endEditBlock();
    if (m_next < m_waiting.size()) {
        m_step.start();
    } else {
        m_waiting.clear();
        m_next = 0;
    }
    emit grew();
}

void MarkdownView::show_html(const QString& html) {
    m_markdown.clear();
    m_step.stop();
    m_shown.clear();
    m_waiting.clear();
    m_next = 0;
    auto* fresh = new InertDocument(this, m_refused);
    fresh->setDefaultFont(font());
    fresh->setTextWidth(lineWrapColumnOrWidth());
    fresh->setHtml(images_as_alt_text(html));
    QTextDocument* old = document();
    setDocument(fresh);
    delete old;
}

int MarkdownView::refused_resources() const {
    return m_refused;
}

int MarkdownView::text_width_for(int view_width) const {
    return width_beside_bar(*this, view_width, viewportMargins());
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    // Also called when only the viewport changes (the bar showing or hiding): the text width follows the view's own.
    const int text_width = text_width_for(width());
    if (text_width != lineWrapColumnOrWidth()) {
        setLineWrapColumnOrWidth(text_width);
    }
    QTextBrowser::resizeEvent(event);
}

void MarkdownView::follow(const QUrl& url) {
    // A link to a place on the same page ("#notes"): scrolled to, never handed on.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment(QUrl::FullyDecoded));
        return;
    }
    if (!is_safe_link(url)) {
        emit link_refused(url);
        return;
    }
    m_opener->open(url.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace halvet::kit
