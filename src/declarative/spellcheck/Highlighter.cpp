/*
 * Runs each text block Qt hands over through the word splitter and the dictionary, and gives every
 * rejected word the misspelled format. Both constructors and setDict go through useDictionary,
 * which decides whether checking is possible at all; checking stays on only with a usable
 * dictionary. Qt calls highlightBlock, which passes the block to spellCheck. A new dictionary, a
 * newly accepted word or a return to checking calls rehighlight, because blocks already marked
 * would otherwise keep their old look.
 */
#include "declarative/spellcheck/Highlighter.h"

#include "declarative/spellcheck/SpellingDictionary.h"
#include "declarative/spellcheck/SpellingWords.h"

#include <QTextBlock>
#include <QTextDocument>

namespace {

QTextCharFormat underlineFormat()
{
    QTextCharFormat format;
    format.setUnderlineColor(Qt::red);
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    return format;
}

} // namespace

Highlighter::Highlighter(QTextDocument* document, const QString& dictionaryPath, const QString& affixPath,
                         bool enabled, const QString& userWordListPath)
    : QSyntaxHighlighter(document), m_userWordListPath(userWordListPath),
      m_misspelledFormat(underlineFormat())
{
    // The dictionary goes in first, because the next line reads the flag that useDictionary sets.
    useDictionary(SpellingDictionary::load(dictionaryPath, affixPath, userWordListPath));
    m_checkingEnabled = enabled && !m_dictionaryUnusable;
}

Highlighter::Highlighter(std::shared_ptr<SpellingDictionary> dictionary, bool enabled,
                         QTextDocument* document)
    : QSyntaxHighlighter(document), m_misspelledFormat(underlineFormat())
{
    useDictionary(std::move(dictionary));
    m_checkingEnabled = enabled && !m_dictionaryUnusable;
}

Highlighter::~Highlighter() = default;

void Highlighter::useDictionary(std::shared_ptr<SpellingDictionary> dictionary)
{
    m_dictionary = std::move(dictionary);
    m_dictionaryUnusable = !m_dictionary || !m_dictionary->isUsable();
}

bool Highlighter::setDict(const QString& dictionaryPath)
{
    useDictionary(SpellingDictionary::load(dictionaryPath, SpellingDictionary::affixPathFor(dictionaryPath),
                                           m_userWordListPath));
    // Words accepted for the old dictionary go with it.
    m_addedWords.clear();
    m_misspelledFormat.setForeground(QBrush(Qt::red));
    // This can only switch checking off: a good dictionary does not turn it on for a user who had
    // it disabled.
    m_checkingEnabled = m_checkingEnabled && !m_dictionaryUnusable;
    rehighlight();
    return !m_dictionaryUnusable;
}

void Highlighter::enableSpellChecking(bool enabled)
{
    if (m_dictionaryUnusable || enabled == m_checkingEnabled)
        return;
    m_checkingEnabled = enabled;
    rehighlight();
}

void Highlighter::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    if (!suspended)
        rehighlight();
}

bool Highlighter::checkWord(const QString& word) const
{
    return m_addedWords.contains(word) || (m_dictionary && m_dictionary->spell(word));
}

void Highlighter::slot_addWord(const QString& word)
{
    if (word.isEmpty())
        return;
    m_addedWords.insert(word);
    rehighlight();
}

void Highlighter::highlightBlock(const QString& text)
{
    spellCheck(text);
}

void Highlighter::spellCheck(const QString& text)
{
    // Returning without setFormat leaves the block unmarked, since Qt starts each block with empty
    // formats.
    if (!m_checkingEnabled || m_suspended || text.trimmed().isEmpty())
        return;
    QVector<SpellingWords::Span> words = SpellingWords::words(text);
    // The last word of the last line may still be being typed; a line break
    // after a word ends it as a space does.
    if (SpellingWords::endsInWordBeingTyped(text) && !currentBlock().next().isValid() && !words.isEmpty())
        words.removeLast();
    // Each misspelled word is looked up and marked once per block. In "teh cat teh" the first
    // "teh" marks positions 0 and 8, and the second is then skipped.
    QSet<QString> marked;
    for (const SpellingWords::Span& span : qAsConst(words)) {
        // SpellTextEdit::getWordPropositions leaves out the same words; the two conditions have to
        // stay alike.
        if (span.length < 2 || text.at(span.start) == QLatin1Char('\\'))
            continue;
        const QString word = text.mid(span.start, span.length);
        if (marked.contains(word) || checkWord(word))
            continue;
        marked.insert(word);
        // Every occurrence, the word being typed included when it is one.
        QRegularExpressionMatchIterator it = SpellingWords::occurrencePattern(word).globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch hit = it.next();
            setFormat(hit.capturedStart(), hit.capturedLength(), m_misspelledFormat);
        }
    }
}
