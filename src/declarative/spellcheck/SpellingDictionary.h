#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Hunspell;
class QTextCodec;

// One hunspell dictionary read from its files, with the user's word list added
// to it. Loading en_US takes a quarter of a second and 8 MB, so every checker of
// the process that names the same files shares one loaded copy; it is only read
// after loading, and words a user ignores live beside it in each checker, never
// in it. GUI thread only (hunspell's checker is not thread-safe).
class SpellingDictionary
{
public:
    ~SpellingDictionary();
    SpellingDictionary(const SpellingDictionary&) = delete;
    SpellingDictionary& operator=(const SpellingDictionary&) = delete;

    // Debian's en_US dictionary (package hunspell-en-us), read in place.
    static QString systemDictionaryPath();
    // Tests point it at a dictionary of their own; empty is Debian's again.
    static void overrideSystemDictionaryPath(const QString& path);
    // The affix file of a dictionary: its path with ".aff" for ".dic".
    static QString affixPathFor(const QString& dictionaryPath);

    // The dictionary of these files, loaded on first use; the user's word list
    // (hunspell's dictionary format) is added when it is readable. Null for an
    // empty dictionary path. A dictionary whose file is missing or unreadable
    // is returned all the same, unusable.
    static std::shared_ptr<SpellingDictionary> load(const QString& dictionaryPath, const QString& affixPath,
                                                    const QString& userWordListPath = QString());
    // How many dictionaries the process has loaded: tests tell by it that
    // nothing was loaded that nobody needed.
    static int loadedCount();

    // Whether the dictionary file could be read.
    bool isUsable() const { return m_usable; }
    QString dictionaryPath() const { return m_dictionaryPath; }
    // The codec of the dictionary's declared encoding, UTF-8 when it names
    // none that Qt knows; never null.
    QTextCodec* codec() const { return m_codec; }

    bool spell(const QString& word) const;
    // hunspell's suggestions, in its order.
    QStringList suggest(const QString& word) const;
    Hunspell* checker() const { return m_checker.get(); }

private:
    SpellingDictionary() = default;

    std::unique_ptr<Hunspell> m_checker;
    QTextCodec* m_codec = nullptr;
    QString m_dictionaryPath;
    bool m_usable = false;
};
