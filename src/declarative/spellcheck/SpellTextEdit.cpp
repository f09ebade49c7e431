/*
 * Adds spelling suggestions, a length limit, pasting of emoticons and pictures, and drag and drop
 * to a plain text edit. The dictionary loads late: prepareSpellChecker keeps the file paths, and
 * the first real text or the first call that needs the dictionary loads it. The limit works in
 * three places: keyPressEvent refuses keys, fitted shortens pasted text beforehand, and
 * enforceMaxLength cuts what any other change added. Pictures and local files do not enter the
 * text but are announced with fileDropped. The menu's slots find their word again through
 * m_menuPosition, which is set when the menu opens.
 */
#include "declarative/spellcheck/SpellTextEdit.h"

#include "core/connect/AttachmentManager.h"
#include "declarative/spellcheck/Highlighter.h"
#include "declarative/spellcheck/SpellingDictionary.h"
#include "declarative/spellcheck/SpellingWords.h"
#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"
#include "qslog/QsLog.h"
#include "util/NestedLoop.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivateTempDir.h"
#include "widget/WidgetUtil.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <utility>

namespace {

const QString uriListFormat = QStringLiteral("text/uri-list");

// How far up the menu opens when it offers suggestions.
constexpr int SuggestionMenuOffset = 200;

} // namespace

SpellTextEdit::SpellTextEdit(QWidget* parent) : PlaceHolderTextEdit(parent)
{
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFrameShape(QFrame::NoFrame);
    // This limits what the user can put in; pasteText still inserts its own HTML for emoticon
    // pictures.
    setAcceptRichText(false);
    createActions();
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SpellTextEdit::onCustomContextMenuRequested);
    createContextMenu();
    // The document reports contentsChange before textChanged goes out, so the place and size of a
    // change are stored by the time enforceMaxLength reads them.
    connect(document(), &QTextDocument::contentsChange, this, &SpellTextEdit::onContentsChange);
    connect(this, &QTextEdit::textChanged, this, &SpellTextEdit::enforceMaxLength);
    // After the limit's cut and the prompt's going: what is left is the text.
    connect(this, &QTextEdit::textChanged, this, &SpellTextEdit::loadSpellCheckerForText);
    prepareSpellChecker(SettingsHelper::dataDirPath());
}

SpellTextEdit::~SpellTextEdit() = default;

// The list is named after the system dictionary, which gives each language its own: with a system
// dictionary called en_US.dic, the file is user_en_US.dic in the given folder.
QString SpellTextEdit::userWordListPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("user_") +
                                 QFileInfo(SpellingDictionary::systemDictionaryPath()).fileName());
}

// Loads at once instead of waiting for text, so the highlighter exists when this returns true.
bool SpellTextEdit::initializeSpellChecker(const QString& userDictionaryDir)
{
    if (!prepareSpellChecker(userDictionaryDir))
        return false;
    loadSpellChecker();
    return true;
}

// Starts over: the old highlighter, dictionary and waiting paths go first, so a failure leaves
// spell checking off instead of running on old files. An empty folder means no user word list.
bool SpellTextEdit::prepareSpellChecker(const QString& userDictionaryDir)
{
    delete m_highlighter;
    m_highlighter = nullptr;
    m_dictionary.reset();
    m_pendingDictionary.reset();
    const QString dictionaryPath = SpellingDictionary::systemDictionaryPath();
    const QString affixPath = SpellingDictionary::affixPathFor(dictionaryPath);
    const QFileInfo dictionary(dictionaryPath);
    const QFileInfo affix(affixPath);
    if (!dictionary.isFile() || !dictionary.isReadable() || !affix.isFile() || !affix.isReadable()) {
        QLOG_ERROR() << "Dictionary files don't exist:" << dictionaryPath << affixPath
                     << "(spell checking is off)";
        return false;
    }
    const QString userList = userDictionaryDir.isEmpty() ? QString() : userWordListPath(userDictionaryDir);
    m_pendingDictionary = PendingDictionary{dictionaryPath, affixPath, userList};
    return true;
}

void SpellTextEdit::loadSpellChecker()
{
    if (!m_pendingDictionary)
        return;
    // The paths are copied because the reset below destroys the original. With nothing waiting any
    // more, each later call returns at the top, so callers can ask for the dictionary as often as
    // they like.
    const PendingDictionary files = *m_pendingDictionary;
    m_pendingDictionary.reset();
    m_dictionary = SpellingDictionary::load(files.dictionaryPath, files.affixPath, files.userWordListPath);
    // The same loaded dictionary: the highlighter's checks and the menu's
    // suggestions always agree.
    m_highlighter =
        new Highlighter(document(), files.dictionaryPath, files.affixPath, true, files.userWordListPath);
    // The prompt may already stand in the document, and promptShown had no highlighter to tell, so
    // its state is taken over here.
    m_highlighter->setSuspended(isPromptVisible());
    connect(this, &SpellTextEdit::addWord, m_highlighter, &Highlighter::slot_addWord);
}

void SpellTextEdit::loadSpellCheckerForText()
{
    // Runs on every text change, but once the dictionary is loaded the first test ends it. Blank
    // text does not trigger the load.
    if (!m_pendingDictionary || toPlainText().trimmed().isEmpty())
        return;
    loadSpellChecker();
    // A new highlighter checks its document only at the next turn of the event
    // loop; the text typed or set now is underlined now, as later text is.
    m_highlighter->rehighlight();
}

// Null when prepareSpellChecker found no readable dictionary files.
Highlighter* SpellTextEdit::highlighter() const
{
    // Loading on first need changes nothing the caller can see.
    const_cast<SpellTextEdit*>(this)->loadSpellChecker();
    return m_highlighter;
}

bool SpellTextEdit::setDict(const QString& dictionaryPath)
{
    if (dictionaryPath.isEmpty())
        return false;
    // The highlighter's dictionary stays the one of the edit's making.
    loadSpellChecker();
    // From here the menu uses this dictionary alone, without a user word list and without the
    // words accepted so far. If it is unusable, the null pointer makes getWordPropositions return
    // no suggestions. The result tells only that a path was given, not that the dictionary loaded.
    m_dictionary = SpellingDictionary::load(dictionaryPath, SpellingDictionary::affixPathFor(dictionaryPath));
    m_acceptedWords.clear();
    if (!m_dictionary->isUsable())
        m_dictionary.reset();
    return true;
}

void SpellTextEdit::setMaxLength(int length)
{
    // Any negative length means no limit, while 0 allows no text. Text already in the edit is not
    // shortened here: enforceMaxLength acts on the next change, and then only on what that change
    // added.
    m_maxLength = length < 0 ? -1 : length;
}

void SpellTextEdit::setAttachmentsEnabled(bool enabled)
{
    m_attachmentsEnabled = enabled;
}

void SpellTextEdit::setBeep(std::function<void()> beep)
{
    m_beep = std::move(beep);
}

void SpellTextEdit::beep()
{
    if (m_beep)
        m_beep();
    else
        QApplication::beep();
}

// --- The menu ----------------------------------------------------------------

void SpellTextEdit::createActions()
{
    // A fixed set of actions is reused each time the menu opens. They share one slot, which learns
    // the chosen suggestion from the data of the action that sent the signal.
    for (int i = 0; i < MaxSuggestions; ++i) {
        auto* action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &SpellTextEdit::correctWord);
        m_suggestionActions.append(action);
    }
}

void SpellTextEdit::createContextMenu()
{
    m_contextMenu = new QMenu(this);
    const auto entry = [this](const QString& text, const char* shortcut, bool enabled) {
        QAction* action = m_contextMenu->addAction(text);
        if (shortcut) {
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
            // Shown in the menu only: the edit handles its keys itself.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        action->setEnabled(enabled);
        return action;
    };
    QAction* undoAction = entry(tr("Undo"), "Ctrl+Z", false);
    connect(this, &QTextEdit::undoAvailable, undoAction, &QAction::setEnabled);
    connect(undoAction, &QAction::triggered, this, &SpellTextEdit::undo);
    QAction* redoAction = entry(tr("Redo"), "Ctrl+Y", false);
    connect(this, &QTextEdit::redoAvailable, redoAction, &QAction::setEnabled);
    connect(redoAction, &QAction::triggered, this, &SpellTextEdit::redo);
    m_contextMenu->addSeparator();
    m_cutAction = entry(tr("Cut"), "Ctrl+X", false);
    connect(this, &QTextEdit::copyAvailable, m_cutAction, &QAction::setEnabled);
    connect(m_cutAction, &QAction::triggered, this, &QTextEdit::cut);
    m_copyAction = entry(tr("Copy"), "Ctrl+C", false);
    connect(this, &QTextEdit::copyAvailable, m_copyAction, &QAction::setEnabled);
    connect(m_copyAction, &QAction::triggered, this, &QTextEdit::copy);
    m_pasteAction = entry(tr("Paste"), "Ctrl+V", false);
    connect(m_pasteAction, &QAction::triggered, this, &QTextEdit::paste);
    m_clearAction = entry(tr("Clear"), nullptr, true);
    connect(m_clearAction, &QAction::triggered, this, &PlaceHolderTextEdit::clear);
    m_contextMenu->addSeparator();
    m_selectAllAction = entry(tr("Select All"), "Ctrl+A", false);
    connect(m_selectAllAction, &QAction::triggered, this, &QTextEdit::selectAll);

    // Kept out of the menu until there are suggestions, since only then is there a misspelled word
    // to ignore.
    m_ignoreAction = new QAction(tr("Ignore"), this);
    connect(m_ignoreAction, &QAction::triggered, this, &SpellTextEdit::slot_ignoreWord);
}

void SpellTextEdit::onCustomContextMenuRequested(const QPoint& pos)
{
    m_pasteAction->setEnabled(canPaste());
    const bool hasText = !toPlainText().isEmpty();
    const bool hasSelection = hasText && textCursor().hasSelection();
    m_cutAction->setEnabled(hasSelection);
    m_copyAction->setEnabled(hasSelection);
    m_selectAllAction->setEnabled(hasText);
    m_clearAction->setEnabled(hasText);

    // The suggestions and the ignore entry of the previous opening are taken out first; they are
    // added again below only if the new word needs them.
    for (QAction* action : qAsConst(m_suggestionActions)) {
        m_contextMenu->removeAction(action);
        action->setVisible(false);
    }
    m_contextMenu->removeAction(m_ignoreAction);

    // Stored before the lookup, which reads it. It has to outlast this method too: popup returns
    // at once, and the slots look the word up again when an entry is chosen.
    m_menuPosition = pos;
    const QString word = wordUnderMenu();
    const QStringList suggestions = word.isEmpty() ? QStringList() : getWordPropositions(word);
    if (!suggestions.isEmpty()) {
        m_contextMenu->addAction(m_ignoreAction);
        for (int i = 0; i < suggestions.size() && i < MaxSuggestions; ++i) {
            QAction* action = m_suggestionActions.at(i);
            const QString suggestion = suggestions.at(i).trimmed();
            // "&" would mark a shortcut letter in a menu entry's text.
            action->setText(QString(suggestion).replace(QLatin1Char('&'), QLatin1String("&&")));
            action->setData(suggestion);
            action->setVisible(true);
            m_contextMenu->addAction(action);
        }
    }
    QPoint global = viewport()->mapToGlobal(pos);
    if (!suggestions.isEmpty())
        global.ry() -= SuggestionMenuOffset;
    m_contextMenu->popup(global);
}

// Looks up the word at the stored menu position in the text as it is now. The start is counted
// within the block, so a caller adds both values: a block at 20 and a start of 4 give document
// position 24. Neither value is written when the result is empty, so callers test the word first.
QString SpellTextEdit::wordUnderMenu(int* blockPosition, int* start) const
{
    if (isPromptVisible())
        return QString();
    const QTextCursor cursor = cursorForPosition(m_menuPosition);
    const QTextBlock block = cursor.block();
    const QString text = block.text();
    const SpellingWords::Span span = SpellingWords::wordAt(text, cursor.positionInBlock());
    if (span.isEmpty())
        return QString();
    if (blockPosition)
        *blockPosition = block.position();
    if (start)
        *start = span.start;
    return text.mid(span.start, span.length);
}

bool SpellTextEdit::canPaste() const
{
    // Pictures and lists of links or files count as well, because insertFromMimeData handles them
    // itself.
    if (QTextEdit::canPaste())
        return true;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && (data->hasImage() || data->hasFormat(uriListFormat));
}

bool SpellTextEdit::isAccepted(const QString& word) const
{
    // Needs a loaded dictionary; getWordPropositions tests the pointer before it calls this.
    return m_acceptedWords.contains(word) || m_dictionary->spell(word);
}

QStringList SpellTextEdit::getWordPropositions(const QString& word) const
{
    // Loading on first need changes nothing the caller can see.
    const_cast<SpellTextEdit*>(this)->loadSpellChecker();
    // The words the highlighter leaves alone get no suggestions either.
    if (!m_dictionary || word.size() < 2 || word.startsWith(QLatin1Char('\\')) || isAccepted(word))
        return QStringList();
    return m_dictionary->suggest(word);
}

void SpellTextEdit::correctWord()
{
    // There is no sender when the slot is called directly, and then no suggestion to put in.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    int blockPosition = 0;
    int start = 0;
    const QString word = wordUnderMenu(&blockPosition, &start);
    if (word.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.setPosition(blockPosition + start);
    cursor.setPosition(blockPosition + start + word.size(), QTextCursor::KeepAnchor);
    // The insertion replaces the selected word as one undo step. The suggestion comes from the
    // action's data, because its text has every "&" doubled.
    cursor.insertText(action->data().toString());
    clearFocus();
    setFocus(Qt::OtherFocusReason);
}

void SpellTextEdit::acceptWord(const QString& word)
{
    // The word is kept twice: here for the menu's suggestions, and through the signal in the
    // highlighter, which then drops the underlines.
    m_acceptedWords.insert(word);
    emit addWord(word);
}

void SpellTextEdit::slot_ignoreWord()
{
    const QString word = wordUnderMenu();
    if (word.isEmpty())
        return;
    acceptWord(word);
    clearFocus();
    setFocus(Qt::OtherFocusReason);
}

void SpellTextEdit::slot_addWord()
{
    const QString word = wordUnderMenu();
    if (word.isEmpty())
        return;
    // Unlike an ignored word, an added one is also recorded in this list.
    m_wordsAdded.append(word);
    acceptWord(word);
}

void SpellTextEdit::promptShown(bool shown)
{
    // Before the dictionary is loaded there is no highlighter; loadSpellChecker reads the prompt's
    // state when it makes one.
    if (m_highlighter)
        m_highlighter->setSuspended(shown);
}

// --- Typing and the limit -----------------------------------------------------

void SpellTextEdit::undo()
{
    const QScopedValueRollback<bool> restoring(m_restoring, true);
    QTextEdit::undo();
}

void SpellTextEdit::redo()
{
    const QScopedValueRollback<bool> restoring(m_restoring, true);
    QTextEdit::redo();
}

void SpellTextEdit::keyPressEvent(QKeyEvent* event)
{
    // Qt handles these keys inside its own key handler without calling undo() or redo() of this
    // class, so the flag has to be set here as well.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        const QScopedValueRollback<bool> restoring(m_restoring, true);
        PlaceHolderTextEdit::keyPressEvent(event);
        return;
    }
    if (m_maxLength >= 0) {
        const QString text = event->text();
        // A key over a selection replaces it and may still go in.
        if (!text.isEmpty() && text.at(0).isPrint() && toPlainText().size() >= m_maxLength &&
            !textCursor().hasSelection()) {
            // Only printable keys are refused, so Backspace and the arrows still work at the
            // limit. Accepting the event keeps the refused key from travelling on to the parent
            // widget.
            beep();
            event->accept();
            return;
        }
    }
    PlaceHolderTextEdit::keyPressEvent(event);
}

void SpellTextEdit::onContentsChange(int position, int, int added)
{
    // Two characters typed at position 5 give an end of 7 and a count of 2. The number of removed
    // characters is not needed, since only added text is ever cut.
    m_lastChangeEnd = position + added;
    m_lastChangeAdded = added;
}

void SpellTextEdit::enforceMaxLength()
{
    // The cut below changes the text and so calls this method again, which m_cutting stops. Undo
    // and redo are left alone because a cut would be a new edit and would throw away the redo
    // history. The prompt is not the user's text and does not count.
    if (m_maxLength < 0 || m_cutting || m_restoring || isPromptVisible())
        return;
    // The document counts its closing paragraph mark as a character, so an empty one reports 1.
    const int length = document()->characterCount() - 1;
    const int excess = length - m_maxLength;
    if (excess <= 0)
        return;
    // Only what the change put in goes, from its end: text that was there
    // before stays.
    const int end = qMin(m_lastChangeEnd, length);
    // With a limit of 10, pasting 5 characters at position 2 of an 8-character text gives a length
    // of 13 and an excess of 3. The change ends at 7, so positions 4 to 7 go and the old text
    // behind them stays. If the change added less than the excess, only the added part goes.
    int start = qMax(end - qMin(excess, m_lastChangeAdded), 0);
    // Nothing was added, as when the user deletes from a text that is still over the limit; the
    // deletion stands.
    if (start >= end)
        return;
    // The cut would fall inside a surrogate pair and leave half a character, so the first half
    // goes too.
    if (start > 0 && document()->characterAt(start - 1).isHighSurrogate())
        --start;
    m_cutting = true;
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_cutting = false;
    beep();
}

// The selection counts as free room because a paste replaces it: with a limit of 10, 8 characters
// and 3 of them selected, 5 fit. The result is -1 without a limit and never negative otherwise.
int SpellTextEdit::roomLeft() const
{
    if (m_maxLength < 0)
        return -1;
    const QTextCursor cursor = textCursor();
    const int replaced = cursor.selectionEnd() - cursor.selectionStart();
    return qMax(0, m_maxLength - (toPlainText().size() - replaced));
}

// Returns the longest beginning of the text that fits and reports through cut whether anything was
// left out. With room for 3, "a", a CR LF and "bc" become "a", the CR LF and "b": four characters
// but three units. Surrogate pairs are stepped over whole, so none is split.
QString SpellTextEdit::fitted(const QString& text, bool* cut) const
{
    const int room = roomLeft();
    *cut = false;
    if (room < 0)
        return text;
    // A marker is one picture and a line end one break, whatever their length.
    int units = 0;
    int i = 0;
    while (i < text.size() && units < room) {
        int length = 1;
        if (text.midRef(i, KIVO_EMOTICON_MARKER.size()) == KIVO_EMOTICON_MARKER) {
            // A marker ends at its closing brace; without one, the rest of the text counts as a
            // single unit.
            const int close = text.indexOf(QLatin1Char('}'), i);
            length = close < 0 ? text.size() - i : close - i + 1;
        } else if (text.midRef(i, 2) == QLatin1String("\r\n") ||
                   (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())) {
            length = 2;
        }
        i += length;
        ++units;
    }
    *cut = i < text.size();
    return text.left(i);
}

// --- Paste -------------------------------------------------------------------

void SpellTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source)
        return;
    // Pictures come first because the same data may also offer links or text. With attachments
    // off, such data falls through to those forms.
    if (m_attachmentsEnabled && source->hasImage()) {
        pasteImage(source);
        return;
    }
    if (source->hasFormat(uriListFormat)) {
        const QList<QUrl> urls = source->urls();
        if (urls.isEmpty())
            return;
        // Only the first entry decides. A local file is announced, or ignored with attachments
        // off, but its path never lands in the text; other links go in as text.
        if (urls.first().isLocalFile()) {
            if (m_attachmentsEnabled)
                emit fileDropped(urls.first().toLocalFile());
            return;
        }
        if (source->hasText())
            pastePlainText(source->text());
        return;
    }
    if (source->hasText()) {
        pasteText(source->text());
        return;
    }
    if (!source->hasHtml()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    // HTML is used only when there is no plain text. The scratch document strips its markup, so no
    // foreign formatting gets in.
    QTextDocument scratch;
    scratch.setHtml(source->html());
    pastePlainText(scratch.toPlainText());
}

void SpellTextEdit::pastePlainText(const QString& text)
{
    // Shortening happens before insertion, so the beginning of a long paste is kept and the beep
    // sounds for what was left out.
    bool cut = false;
    insertPlainText(fitted(text, &cut));
    if (cut)
        beep();
}

void SpellTextEdit::pasteText(const QString& text)
{
    EmojiDataLoader* catalogue = EmojiDataLoader::instance();
    // Without an emoji catalogue, or when the text holds no emoticon, the paste goes the plain way
    // with its original text. Otherwise the marked text is shortened before it becomes HTML, where
    // cutting could break a tag.
    const QString marked = catalogue ? Emoticon::replaceEmoticonWithUnicodeMarker(text, catalogue) : text;
    if (!marked.contains(KIVO_EMOTICON_MARKER)) {
        pastePlainText(text);
        return;
    }
    bool cut = false;
    QString html =
        Emoticon::textToHtml(fitted(marked, &cut), EmojiSize, nullptr, Emoticon::PictureSources::Paths);
    // A line ends in CR LF, CR or LF: one break each.
    html.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
    // The pairs had to be replaced first; otherwise each CR LF would turn into two breaks here.
    html.replace(QLatin1Char('\r'), QLatin1String("<br/>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    insertHtml(html);
    if (cut)
        beep();
}

void SpellTextEdit::pasteImage(const QMimeData* source)
{
    const QImage image = qvariant_cast<QImage>(source->imageData());
    if (image.isNull()) {
        QLOG_ERROR() << "The pasted picture cannot be read";
        return;
    }
    // The session's attachment manager keeps the file until an attachment is
    // made of it or the session ends.
    auto* manager = core::connect::AttachmentManager::instance();
    if (!manager) {
        QLOG_ERROR() << "No session to attach the pasted picture to";
        return;
    }
    const QString folder = platform::processTempDirPath();
    if (folder.isEmpty()) {
        QLOG_ERROR() << "No private temporary folder for the pasted picture";
        return;
    }
    // The manager is the parent and so owns the file object, and the file on disk is removed along
    // with it.
    auto* file = new QTemporaryFile(folder + QStringLiteral("/clipboard-XXXXXX.jpg"), manager);
    file->setAutoRemove(true);
    if (!file->open()) {
        QLOG_ERROR() << "Cannot create a file for the pasted picture:" << file->errorString();
        // The manager has not been told of the file yet, so it can be deleted here. After the next
        // step it belongs to the manager, and a failed save leaves it there.
        delete file;
        return;
    }
    manager->addTemporaryAttachment(file);
    // JPEG has no transparency, hence the white background. The flush matters because the receiver
    // of fileDropped gets only a name: the bytes must be in the file before the signal goes out.
    if (!WidgetUtil::onWhite(image).save(file, "JPG", 90) || !file->flush()) {
        QLOG_ERROR() << "Cannot save the pasted picture";
        return;
    }
    emit fileDropped(file->fileName());
}

// --- Drag and drop -------------------------------------------------------------

bool SpellTextEdit::isOnSelection(const QPoint& at) const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return false;
    // Mouse positions are relative to the visible part, while the layout counts from the top of
    // the document, so the scroll offsets are added. The exact hit test gives -1 away from any
    // text, which lies outside every selection.
    const QPoint inDocument = at + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(inDocument, Qt::ExactHit);
    return position >= cursor.selectionStart() && position < cursor.selectionEnd();
}

// A press on the selection may start a drag: Qt's text control is not told,
// so it never holds a drag start of its own that a drag would leave pending.
// The press that follows a double click is the control's (a triple click).
void SpellTextEdit::mousePressEvent(QMouseEvent* event)
{
    m_pressOnSelection.reset();
    m_dragged = false;
    const bool tripleClick =
        m_sinceDoubleClick.isValid() && m_sinceDoubleClick.elapsed() < QApplication::doubleClickInterval();
    // Only the first press after a double click can make it a triple click, so the timer is used
    // up here.
    m_sinceDoubleClick.invalidate();
    // Presses with a modifier go to Qt, since Shift with a click, for instance, extends the
    // selection.
    if (!tripleClick && event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier &&
        isOnSelection(event->pos())) {
        m_pressOnSelection = event->pos();
        event->accept();
        return;
    }
    PlaceHolderTextEdit::mousePressEvent(event);
}

void SpellTextEdit::mouseMoveEvent(QMouseEvent* event)
{
    // The rest of a gesture whose drag ended (cancelled with the button
    // still held) selects nothing and scrolls nothing.
    if (m_dragged && (event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    m_dragged = false;
    if (!m_pressOnSelection) {
        PlaceHolderTextEdit::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // The button went up without a release reaching this edit, so the press is forgotten and no
    // drag starts.
    if (!(event->buttons() & Qt::LeftButton)) {
        m_pressOnSelection.reset();
        return;
    }
    if ((event->pos() - *m_pressOnSelection).manhattanLength() < QApplication::startDragDistance())
        return;
    // Both are set before the drag, which runs an event loop of its own: mouse events arriving
    // during it or after it must find the gesture already marked as a drag.
    m_pressOnSelection.reset();
    m_dragged = true;
    dragSelectionOut();
}

void SpellTextEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_pressOnSelection.reset();
    m_sinceDoubleClick.start();
    PlaceHolderTextEdit::mouseDoubleClickEvent(event);
}

void SpellTextEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // The release that ends a drag must not move the caret or drop the selection.
    if (std::exchange(m_dragged, false)) {
        event->accept();
        return;
    }
    if (!m_pressOnSelection) {
        PlaceHolderTextEdit::mouseReleaseEvent(event);
        return;
    }
    // A click on the selection: the caret goes where it was clicked, as anywhere else.
    m_pressOnSelection.reset();
    event->accept();
    // Qt never saw the press, so the caret is placed here; the new cursor has no selection, which
    // clears the old one.
    setTextCursor(cursorForPosition(event->pos()));
}

void SpellTextEdit::dragSelectionOut()
{
    // A copy: a move would take the draft out of the composer (into the
    // search field, say), and it is the message being written.
    auto* drag = new QDrag(viewport());
    drag->setMimeData(createMimeDataFromSelection());
    // An ending cancels it, as it cancels the drags of Qt's own widgets.
    const NestedLoop loop([] { QDrag::cancel(); });
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void SpellTextEdit::dragEnterEvent(QDragEnterEvent* event)
{
    // Text dragged here, even from this edit, is refused: files and pictures only.
    const QMimeData* data = event->mimeData();
    if (m_attachmentsEnabled && data && (data->hasFormat(uriListFormat) || data->hasImage()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SpellTextEdit::dragMoveEvent(QDragMoveEvent* event)
{
    // A drag that dragEnterEvent refused does not get this far. Qt's own handler is not called, so
    // it shows no drop caret.
    event->acceptProposedAction();
}

void SpellTextEdit::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTextEdit::dragLeaveEvent(event);
}

void SpellTextEdit::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data)
        return;
    // Picture data takes the same way as a paste and is preferred to any link that comes with it.
    if (data->hasImage()) {
        event->acceptProposedAction();
        insertFromMimeData(data);
        return;
    }
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    const QUrl& first = urls.first();
    if (first.isLocalFile()) {
        if (m_attachmentsEnabled)
            emit fileDropped(first.toLocalFile());
        return;
    }
    const QString text = first.toString();
    // The prompt stands in the document itself, so the link replaces it instead of being added
    // after it.
    if (isPromptVisible()) {
        setPlainText(text);
        return;
    }
    // A paragraph of its own at the end, as plain text: a link's text is no markup.
    QTextCursor cursor(document());
    // The drop position is not used, and the user's own caret stays where it is. The limit is
    // applied by enforceMaxLength when the text changes.
    cursor.movePosition(QTextCursor::End);
    if (!document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
}
