/*
 * Writes a small Hunspell dictionary into a temporary folder and hands out its paths, so spelling
 * tests get the same results on every machine. Constructing the object creates both files; a test
 * then passes dictionaryPath() to SpellingDictionary before making what reads it. The object must
 * live as long as anything may still load from that folder.
 */
#pragma once

#include "SpellingUnderlines.h"

#include "declarative/spellcheck/SpellingDictionary.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace kivo::test {

// A small dictionary of the tests' own, so what is underlined and suggested
// does not hang on the installed word list. "zat" has nine suggestions that
// differ in one letter; "Paris" is right only with its capital.
class SpellingDictionaryFiles
{
public:
    SpellingDictionaryFiles()
    {
        const QStringList words = {
            QStringLiteral("this"),     QStringLiteral("is"),    QStringLiteral("a"),
            QStringLiteral("test"),     QStringLiteral("the"),   QStringLiteral("my"),
            QStringLiteral("toy"),      QStringLiteral("and"),   QStringLiteral("here"),
            QStringLiteral("hospital"), QStringLiteral("Paris"), QStringLiteral("don't"),
            QStringLiteral("isn't"),    QStringLiteral("cat"),   QStringLiteral("cat's"),
            QStringLiteral("bat"),      QStringLiteral("hat"),   QStringLiteral("mat"),
            QStringLiteral("rat"),      QStringLiteral("sat"),   QStringLiteral("fat"),
            QStringLiteral("pat"),      QStringLiteral("vat"),   QStringLiteral("bed"),
            QStringLiteral("for"),      QStringLiteral("I"),     QStringLiteral("café"),
        };
        // TRY lists the characters the library tries when it builds suggestions.
        write(QStringLiteral("fixture.aff"),
              "SET UTF-8\nTRY abcdefghijklmnopqrstuvwxyz'\nWORDCHARS 0123456789'\n");
        // The first line is the word count, 27 here, taken from the list so the two cannot drift
        // apart. The bytes are UTF-8, as the affix file declares, which "café" needs.
        write(QStringLiteral("fixture.dic"), (QString::number(words.size()) + QLatin1Char('\n') +
                                              words.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                                                 .toUtf8());
    }

    QString dictionaryPath() const { return m_dir.filePath(QStringLiteral("fixture.dic")); }
    QString affixPath() const { return m_dir.filePath(QStringLiteral("fixture.aff")); }
    QString folder() const { return m_dir.path(); }

    void write(const QString& name, const QByteArray& content) const
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private:
    // Deletes the folder with its files when the object goes.
    QTemporaryDir m_dir;
};

} // namespace kivo::test
