/*
 * Brings a shown text document to the content of a freshly built one while leaving the blocks they
 * share at the start untouched. Blocks are compared in order by text, formats and list place; from
 * the first difference on, the shown tail is replaced with a fragment copied from the fresh
 * document. List membership is then repaired and the new tail compared again, so the result tells
 * whether both documents really match.
 */
#include "app/ui/kit/markdown_patch.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>

#include <map>

namespace halvet::kit {
namespace {

// A block's format without the index of its list object, which differs between two documents.
QTextBlockFormat without_list_object(QTextBlockFormat format) {
    format.setObjectIndex(-1);
    return format;
}

// Gives -1 outside a list, so two plain blocks compare equal here.
int list_item_number(const QTextBlock& block) {
    const QTextList* list = block.textList();
    return list != nullptr ? list->itemNumber(block) : -1;
}

// Both walks must end together: a block that merely begins with the other's fragments is
// different.
bool same_fragments(const QTextBlock& a, const QTextBlock& b) {
    auto i = a.begin();
    auto j = b.begin();
    for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
        if (i.fragment().text() != j.fragment().text() || i.fragment().charFormat() != j.fragment().charFormat()) {
            return false;
        }
    }
    return i.atEnd() && j.atEnd();
}

bool same_block(const QTextBlock& a, const QTextBlock& b) {
    const QTextList* list_a = a.textList();
    const QTextList* list_b = b.textList();
    // The two lists belong to different documents, so their formats are compared, not their
    // pointers.
    if ((list_a == nullptr) != (list_b == nullptr) || (list_a != nullptr && list_a->format() != list_b->format())) {
        return false;
    }
    return without_list_object(a.blockFormat()) == without_list_object(b.blockFormat()) &&
           a.charFormat() == b.charFormat() && list_item_number(a) == list_item_number(b) && same_fragments(a, b);
}

}  // namespace

// `fresh` is only read. False from the early returns leaves `shown` as it was; false from the last
// check comes after the edit, with `shown` already changed.
bool patch_document_tail(QTextDocument& shown, QTextDocument& fresh) {
    if (!shown.rootFrame()->childFrames().isEmpty() || !fresh.rootFrame()->childFrames().isEmpty()) {
        return false;
    }
    // The fresh document's lists by the shown document's lists that hold the same leading items.
    std::map<const QTextList*, QTextList*> shown_lists;
    QTextBlock shown_block = shown.begin();
    QTextBlock fresh_block = fresh.begin();
    QTextBlock last_shared_shown;
    QTextBlock last_shared_fresh;
    while (shown_block.isValid() && fresh_block.isValid() && same_block(shown_block, fresh_block)) {
        if (fresh_block.textList() != nullptr) {
            shown_lists[fresh_block.textList()] = shown_block.textList();
        }
        last_shared_shown = shown_block;
        last_shared_fresh = fresh_block;
        shown_block = shown_block.next();
        fresh_block = fresh_block.next();
    }
    // Without a shared first block there is no place to attach a tail.
    if (!last_shared_fresh.isValid()) {
        return false;
    }
    if (!shown_block.isValid() && !fresh_block.isValid()) {
        return true;
    }
    // Everything after the last shared block, from its end on, goes; the fresh rest comes in one edit.
    QTextCursor rest(&fresh);
    // A block's length counts its separator: at position 10 with length 6 this gives 15, just
    // before it. The selection thus starts with the block break, and the tail opens a new block.
    rest.setPosition(last_shared_fresh.position() + last_shared_fresh.length() - 1);
    rest.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QTextDocumentFragment tail(rest);
    QTextCursor edit(&shown);
    // Groups removal, insertion and list joins into one change of the document.
    edit.beginEditBlock();
    edit.setPosition(last_shared_shown.position() + last_shared_shown.length() - 1);
    edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    edit.removeSelectedText();
    edit.insertFragment(tail);
    // A list that went on past the shared blocks came in as a list of its own: its items join the shown one.
    for (shown_block = last_shared_shown.next(), fresh_block = last_shared_fresh.next();
         shown_block.isValid() && fresh_block.isValid();
         shown_block = shown_block.next(), fresh_block = fresh_block.next()) {
        const QTextList* fresh_list = fresh_block.textList();
        if (fresh_list == nullptr) {
            continue;
        }
        const auto found = shown_lists.find(fresh_list);
        // A list that starts in the tail is noted at its first item, so later items that landed
        // elsewhere join it.
        if (found == shown_lists.end()) {
            shown_lists[fresh_list] = shown_block.textList();
        } else if (shown_block.textList() != found->second && found->second != nullptr) {
            found->second->add(shown_block);
        }
    }
    edit.endEditBlock();
    for (shown_block = last_shared_shown.next(), fresh_block = last_shared_fresh.next();
         shown_block.isValid() && fresh_block.isValid();
         shown_block = shown_block.next(), fresh_block = fresh_block.next()) {
        if (!same_block(shown_block, fresh_block)) {
            return false;
        }
    }
    return !shown_block.isValid() && !fresh_block.isValid();
}

}  // namespace halvet::kit
