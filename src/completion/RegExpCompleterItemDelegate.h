#pragma once

#include "completion/KexiCompleterItemDelegate.h"

// The popup rows of RegExpCompleter, drawn as the completer's are.
class RegExpCompleterItemDelegate : public KexiCompleterItemDelegate
{
    Q_OBJECT

public:
    using KexiCompleterItemDelegate::KexiCompleterItemDelegate;
};
