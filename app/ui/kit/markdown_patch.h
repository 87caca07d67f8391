// UI thread only. Brings a shown document to the blocks of a freshly read one by replacing only what follows their
// common leading blocks: a streamed answer then lays out its last paragraphs again, not all of it.
//
//   if (!patch_document_tail(*shown, *fresh)) { view->setDocument(fresh); }   // shown as a fresh read shows it
#pragma once

class QTextDocument;

namespace halvet::kit {

// True when `shown` now has the blocks of `fresh` (text, character and block formats, list and item number); false
// when it may not, for documents with tables or without a common first block, and `fresh` is to be shown instead.
bool patch_document_tail(QTextDocument& shown, QTextDocument& fresh);

}  // namespace halvet::kit
