#pragma once

#include "widget/PlaceHolderTextEdit.h"

#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Highlighter;
class QAction;
class QMenu;
class SpellingDictionary;

// The composer's message input: plain text with its misspelled words
// underlined (Highlighter), a context menu with up to five suggestions and
// Ignore, a limit on the characters it holds, and its own paste and drop:
// pasted pictures and dropped or pasted local files become attachments
// (fileDropped), pasted emoji characters become their pictures. Selected
// text dragged out of it goes as a copy: the draft stays whatever the drop
// does, and the drag is its own, so none of Qt's is left pending after it. The
// dictionary is the installed en_US one, read in place, with the user's word
// list from the data folder; without a dictionary the edit works unchecked.
// The dictionary is loaded when the edit first needs it (text to check, a menu
// over a word, another dictionary), not when the edit is made: most composers
// made at sign-in are never typed in, and a load costs tens of milliseconds.
class SpellTextEdit : public PlaceHolderTextEdit
{
    Q_OBJECT

public:
    // Most suggestions the menu shows.
    static constexpr int MaxSuggestions = 5;
    // The size of the emoji pictures a paste puts in.
    static constexpr int EmojiSize = 22;

    explicit SpellTextEdit(QWidget* parent = nullptr);
    ~SpellTextEdit() override;

    // The user's word list: "user_" and the dictionary's file name, in the
    // program's data folder.
    static QString userWordListPath(const QString& folder);

    // Loads the installed dictionary with the word list of this folder (none
    // for an empty folder) for the menu and the highlighter; false, with a log
    // line and spell checking off, when the dictionary cannot be read.
    bool initializeSpellChecker(const QString& userDictionaryDir);
    // Another dictionary for the menu's suggestions; the highlighter keeps its own.
    bool setDict(const QString& dictionaryPath);
    // Loads the dictionary first if the edit has not needed it yet; null
    // without a usable dictionary.
    Highlighter* highlighter() const;
    bool isSpellCheckerLoaded() const { return m_highlighter != nullptr; }

    // A negative length is no limit. Typing stops at the limit, a paste takes
    // what fits, and whatever else would put more in (a drop, a suggestion,
    // the owner's insertion) is cut back to it. Each time the beep sounds.
    void setMaxLength(int length);
    int maxLength() const { return m_maxLength; }
    // Off until the owner turns it on.
    void setAttachmentsEnabled(bool enabled);
    bool attachmentsEnabled() const { return m_attachmentsEnabled; }
    // What a refused key or a cut insertion sounds like; QApplication::beep
    // unless set (often silent on Linux).
    void setBeep(std::function<void()> beep);

    bool canPaste() const;
    // Undo and redo bring back what was there: the limit leaves them alone.
    void undo();
    void redo();
    QStringList getWordPropositions(const QString& word) const;
    QMenu* contextMenu() const { return m_contextMenu; }

signals:
    // A word was ignored or added.
    void addWord(const QString& word);
    // A local file to attach: dropped, pasted, or a pasted picture saved as JPEG.
    void fileDropped(const QString& path);

public slots:
    void correctWord();
    void slot_addWord();
    void slot_ignoreWord();
    void onCustomContextMenuRequested(const QPoint& pos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void promptShown(bool shown) override;

private:
    // The files the constructor found readable, until the edit needs them.
    struct PendingDictionary
    {
        QString dictionaryPath;
        QString affixPath;
        QString userWordListPath;
    };

    // Drops the checker there is and notes the installed dictionary's files;
    // false, with the log line, when they cannot be read.
    bool prepareSpellChecker(const QString& userDictionaryDir);
    // Loads what prepareSpellChecker noted, once; the same files as when the
    // edit was made, whatever the installed dictionary is by then.
    void loadSpellChecker();
    void loadSpellCheckerForText();
    void createActions();
    void createContextMenu();
    // The word under the menu's position: its block's first position and the span in the block.
    QString wordUnderMenu(int* blockPosition = nullptr, int* start = nullptr) const;
    void acceptWord(const QString& word);
    bool isAccepted(const QString& word) const;
    void pasteImage(const QMimeData* source);
    void pasteText(const QString& text);
    void pastePlainText(const QString& text);
    // Characters the limit leaves for an insertion at the cursor (what it
    // replaces included); -1 without a limit.
    int roomLeft() const;
    // As much of a paste as fits, cut whole (an emoji, a line end).
    QString fitted(const QString& text, bool* cut) const;
    void onContentsChange(int position, int removed, int added);
    void enforceMaxLength();
    void beep();
    // Whether the point of the viewport lies on the selected text.
    bool isOnSelection(const QPoint& at) const;
    void dragSelectionOut();

    std::optional<PendingDictionary> m_pendingDictionary;
    std::shared_ptr<SpellingDictionary> m_dictionary;
    Highlighter* m_highlighter = nullptr;
    QSet<QString> m_acceptedWords;
    QStringList m_wordsAdded;
    QPoint m_menuPosition;
    QMenu* m_contextMenu = nullptr;
    QList<QAction*> m_suggestionActions;
    QAction* m_ignoreAction = nullptr;
    QAction* m_cutAction = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_pasteAction = nullptr;
    QAction* m_clearAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    bool m_attachmentsEnabled = false;
    int m_maxLength = -1;
    // Where the last change put its text, for the cut at the limit.
    int m_lastChangeEnd = 0;
    int m_lastChangeAdded = 0;
    bool m_cutting = false;
    bool m_restoring = false;
    std::function<void()> m_beep;
    // Where the button went down on the selection, until the drag starts or
    // the button goes up.
    std::optional<QPoint> m_pressOnSelection;
    // A drag ran in the gesture under way.
    bool m_dragged = false;
    QElapsedTimer m_sinceDoubleClick;
};
