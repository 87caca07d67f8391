#include "app/ui/kit/markdown_pieces.h"

#include <algorithm>
#include <utility>

namespace halvet::kit {
namespace {

bool is_blank(QStringView line) {
    for (const QChar c : line) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}

// The same rule as escape_raw_html's, so both agree on what is code.
bool is_fence(QStringView line) {
    const QStringView trimmed = line.trimmed();
    return trimmed.startsWith(u"```") || trimmed.startsWith(u"~~~");
}

bool is_table_delimiter(QStringView line) {
    bool dash = false;
    bool pipe = false;
    for (const QChar c : line) {
        if (c == u'-') {
            dash = true;
        } else if (c == u'|') {
            pipe = true;
        } else if (c != u':' && c != u' ' && c != u'\t') {
            return false;
        }
    }
    return dash && pipe;
}

struct Cut {
    qsizetype end = 0;   // the first part is line[0, end)
    qsizetype next = 0;  // the rest starts here
    bool at_space = false;
};

// Where a line longer than `limit` is cut: at the last sentence end in its second half, else at the last space there,
// else at `limit` itself, never inside a surrogate pair or after the backslash that escapes the next character.
Cut cut_line(QStringView line, qsizetype limit) {
    const qsizetype floor = limit / 2;
    qsizetype space = -1;
    for (qsizetype i = limit; i > floor; --i) {
        if (!line[i].isSpace()) {
            continue;
        }
        if (line[i - 1] == u'.' || line[i - 1] == u'!' || line[i - 1] == u'?') {
            space = i;
            break;
        }
        if (space < 0) {
            space = i;
        }
    }
    if (space > 0) {
        qsizetype end = space;
        while (end > 0 && line[end - 1].isSpace()) {
            --end;
        }
        qsizetype next = space;
        while (next < line.size() && line[next].isSpace()) {
            ++next;
        }
        if (end > 0) {
            return {end, next, true};
        }
    }
    qsizetype end = limit;
    if (end > 1 && line[end - 1].isHighSurrogate()) {
        --end;
    }
    if (end > 1 && line[end - 1] == u'\\') {
        --end;
    }
    return {end, end, false};
}

class Splitter {
public:
    explicit Splitter(qsizetype max_chars) : m_max(std::max<qsizetype>(max_chars, 16)) {}

    void line(QStringView line) {
        if (m_fenced) {
            put(line);
            m_fenced = !is_fence(line);
            return;
        }
        if (is_blank(line)) {
            if (has_content()) {
                ++m_blanks;
            }
            m_table = false;
            m_last_line.clear();
            return;
        }
        if (m_blanks > 0) {
            // A line at the margin after a blank line starts a block of its own; an indented one goes on the last.
            if (!line[0].isSpace()) {
                close(PieceJoin::NewBlock);
            } else {
                m_text += QString(m_blanks, u'\n');
            }
            m_blanks = 0;
        }
        if (is_fence(line)) {
            put(line);
            m_fenced = true;
            m_fence_open = line.toString();
            m_fence_last = true;
            m_last_line.clear();
            return;
        }
        if (!m_table && is_table_delimiter(line) && m_last_line.contains(u'|')) {
            start_table(line);
            return;
        }
        put(line);
        m_last_line = line.toString();
    }

    std::vector<MarkdownPiece> finish() {
        close(PieceJoin::NewBlock);
        return std::move(m_out);
    }

private:
    bool has_content() const { return m_text.size() > m_prefix_size; }

    void close(PieceJoin next) {
        if (next != PieceJoin::Glued) {
            m_glued = 0;
        }
        if (has_content()) {
            m_out.push_back({m_text, m_join});
            m_join = next;
        }
        m_text.clear();
        m_prefix_size = 0;
        // What goes on in a code block or a table opens it again, unless the opening is itself outsized.
        if (next == PieceJoin::Glued) {
            return;
        }
        const QString prefix = m_fenced ? m_fence_open : m_table ? m_table_head : QString();
        if (!prefix.isEmpty() && prefix.size() <= m_max / 2) {
            m_text = prefix;
            m_prefix_size = m_text.size();
        }
    }

    void append(QStringView part) {
        if (!m_text.isEmpty()) {
            m_text += u'\n';
        }
        m_text += part;
    }

    void put(QStringView line) {
        const bool fence_last = std::exchange(m_fence_last, false);
        m_glued = 0;
        QStringView rest = line;
        bool whole_line = true;
        while (true) {
            const qsizetype room = m_text.isEmpty() ? m_max : m_max - m_text.size() - 1;
            if (rest.size() <= room) {
                append(rest);
                return;
            }
            if (whole_line && has_content()) {
                if (fence_last) {
                    // The fence's opening goes with its code: the next piece opens it again.
                    m_text.chop(m_fence_open.size());
                    if (m_text.endsWith(u'\n')) {
                        m_text.chop(1);
                    }
                }
                close(PieceJoin::Continues);
                if (!m_fenced) {
                    // Indentation at the start of a piece would read as code.
                    rest = rest.trimmed();
                }
                whole_line = false;
                continue;
            }
            whole_line = false;
            const Cut cut = cut_line(rest, std::max<qsizetype>(room, 1));
            append(rest.left(cut.end));
            // A block is laid out again whole at each change: one glued from pieces stays a few pieces long.
            m_glued += cut.end;
            const bool glue = cut.at_space && !m_fenced && m_glued < kGluedPieces * m_max;
            close(glue ? PieceJoin::Glued : PieceJoin::Continues);
            rest = rest.mid(cut.next);
        }
    }

    // A table's delimiter row: the header above it opens every piece the table goes on in.
    void start_table(QStringView delimiter) {
        m_table = true;
        m_table_head = m_last_line + u'\n' + delimiter.toString();
        m_last_line.clear();
        if (m_text.size() + 1 + delimiter.size() <= m_max) {
            append(delimiter);
            return;
        }
        // The header moves to the next piece with its delimiter row.
        const QStringView header = QStringView(m_table_head).left(m_table_head.size() - delimiter.size() - 1);
        if (m_text.endsWith(header)) {
            m_text.chop(header.size());
            if (m_text.endsWith(u'\n')) {
                m_text.chop(1);
            }
        }
        close(PieceJoin::Continues);
        m_text = m_table_head;
        m_prefix_size = 0;
    }

    static constexpr qsizetype kGluedPieces = 16;

    qsizetype m_max;
    qsizetype m_glued = 0;  // characters glued into the block the current piece goes on
    std::vector<MarkdownPiece> m_out;
    QString m_text;
    qsizetype m_prefix_size = 0;
    PieceJoin m_join = PieceJoin::NewBlock;
    int m_blanks = 0;
    bool m_fenced = false;
    bool m_fence_last = false;  // the last line put opened the fence
    QString m_fence_open;
    bool m_table = false;
    QString m_table_head;
    QString m_last_line;
};

}  // namespace

std::vector<MarkdownPiece> split_markdown(QStringView markdown, qsizetype max_chars) {
    Splitter splitter(max_chars);
    qsizetype start = 0;
    while (start <= markdown.size()) {
        qsizetype end = markdown.indexOf(u'\n', start);
        if (end < 0) {
            end = markdown.size();
        }
        splitter.line(markdown.mid(start, end - start));
        start = end + 1;
    }
    return splitter.finish();
}

}  // namespace halvet::kit
