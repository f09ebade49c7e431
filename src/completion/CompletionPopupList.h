#pragma once

class QListView;

// The list both completers show when given no view of their own: read-only,
// one whole row selected at a time, no horizontal scroll bar.
QListView* makeCompletionPopupList(int column);
