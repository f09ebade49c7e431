#pragma once

#include "completion/KexiCompleter.h"

#include <QPointer>
#include <QRect>
#include <QRegularExpression>
#include <QString>

class KexiCompletionModel;
class QAbstractItemView;
class QWidget;

// The completer's state, which the completion model and its engines read as
// their settings.
class KexiCompleterPrivate
{
public:
    explicit KexiCompleterPrivate(KexiCompleter* completer) : q(completer) {}
    ~KexiCompleterPrivate();

    // "%1" of the pattern text replaced by the prefix, escaped, so what the
    // user typed only ever matches itself.
    QString patternFor(const QString& prefix) const;
    // Compiles the pattern text to match whole texts, with the completer's
    // case sensitivity; "." matches any character, line breaks included.
    void setPatternText(const QString& text);
    void applyCaseSensitivity();
    void showPopup(const QRect& rect);
    void setCurrentIndex(QModelIndex index, bool select = true);
    void complete(QModelIndex index, bool highlighted = false);
    void completionSelected(const QItemSelection& selection);
    void autoResizePopup();
    void fileSystemModelDirectoryLoaded(const QString& path);
    bool isFileSystemModel() const;

    QPointer<QWidget> widget;
    KexiCompletionModel* proxy = nullptr;
    QAbstractItemView* popup = nullptr;
    KexiCompleter::CompletionMode mode = KexiCompleter::PopupCompletion;
    QString prefix;
    Qt::CaseSensitivity cs = Qt::CaseSensitive;
    // Perl-compatible and compiled to machine code: the scan runs it on
    // every row at every keystroke.
    QRegularExpression pattern{QRegularExpression::anchoredPattern(QString())};
    bool substringCompletion = false;
    bool regExpCompletion = false;
    QString regExpPattern;
    // The compiled pattern holds the untrimmed prefix (pattern completion was
    // switched on after a blank): what was cached under that prefix must not
    // answer for the trimmed pattern the same key gets next.
    bool patternUntrimmed = false;
    int role = Qt::EditRole;
    int column = 0;
    int maxVisibleItems = 7;
    KexiCompleter::ModelSorting sorting = KexiCompleter::UnsortedModel;
    bool wrap = true;
    bool eatFocusOut = true;
    QRect popupRect;
    bool hiddenBecauseNoMatch = false;
    KexiCompleter* q;
};
