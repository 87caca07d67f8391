// Pure. Cuts markdown into pieces the view reads one at a time: reading one block of markdown takes time that grows
// with the square of its size on hostile text (runs of "*_", backticks, links), so no piece is much longer than
// `max_chars`. Cuts fall between blocks where they can; a longer block is cut at a line, then at a sentence or a space,
// then anywhere. A piece inside a fenced code block or a table opens it again, so it reads as the same kind of block.
//
//   for (const MarkdownPiece& piece : split_markdown(text, 512)) { append(piece); }
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <vector>

namespace halvet::kit {

enum class PieceJoin {
    NewBlock,   // starts blocks of its own, spaced as markdown spaces blocks
    Continues,  // a block cut at a line or inside a word goes on here: a block of its own, without spacing
    Glued,      // a line cut at a space goes on here: in the same block, after one space
};

struct MarkdownPiece {
    QString markdown;
    PieceJoin join = PieceJoin::NewBlock;
    bool operator==(const MarkdownPiece&) const = default;
};

std::vector<MarkdownPiece> split_markdown(QStringView markdown, qsizetype max_chars);

}  // namespace halvet::kit
