#pragma once

#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <memory>

class SpellingDictionary;
class QTextDocument;

// Underlines the misspelled words of a document in red. Qt hands it each block
// that changed; it checks that block's words and marks every whole-word
// occurrence of one the dictionary rejects. The word still being typed at the
// end of the text waits until something follows it. It changes how the text
// looks, never the text. GUI thread only, like its document.
class Highlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    // The dictionary at these paths (with the user's word list, when given);
    // an empty dictionary path leaves the highlighter unusable and off.
    Highlighter(QTextDocument* document, const QString& dictionaryPath, const QString& affixPath,
                bool enabled, const QString& userWordListPath = QString());
    // A dictionary loaded already (shared, never changed by the highlighter).
    Highlighter(std::shared_ptr<SpellingDictionary> dictionary, bool enabled, QTextDocument* document);
    ~Highlighter() override;

    // Another dictionary, its affix file beside it; the document is checked
    // again. False when the file cannot be read: checking is then off for good.
    bool setDict(const QString& dictionaryPath);
    // Does nothing once the dictionary is unusable.
    void enableSpellChecking(bool enabled);
    bool isSpellCheckingEnabled() const { return m_checkingEnabled; }
    bool isDictionaryUnusable() const { return m_dictionaryUnusable; }
    // While the document holds a prompt rather than the user's text, nothing is
    // checked; back to checking, the whole document is checked again.
    void setSuspended(bool suspended);

    bool checkWord(const QString& word) const;
    SpellingDictionary* checker() const { return m_dictionary.get(); }
    QTextCharFormat misspelledFormat() const { return m_misspelledFormat; }

public slots:
    // A word the user accepted, for the life of the highlighter; its
    // underlines go at once.
    void slot_addWord(const QString& word);

protected:
    void highlightBlock(const QString& text) override;
    void spellCheck(const QString& text);

private:
    void useDictionary(std::shared_ptr<SpellingDictionary> dictionary);

    std::shared_ptr<SpellingDictionary> m_dictionary;
    QString m_userWordListPath;
    QSet<QString> m_addedWords;
    QTextCharFormat m_misspelledFormat;
    bool m_checkingEnabled = false;
    bool m_dictionaryUnusable = true;
    bool m_suspended = false;
};
