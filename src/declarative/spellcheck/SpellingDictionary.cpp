/*
 * Loads hunspell dictionaries and keeps the loaded ones in a process-wide table, so a second
 * request for the same files gets the same object. load builds a key from the paths and the state
 * of the user's word list, looks it up, and on a miss constructs the checker, settles its codec
 * and adds the word list. spell and suggest then use that codec to convert between QString and the
 * dictionary's bytes. The table and the path override are plain statics without a lock, so the
 * calls have to stay on one thread.
 */
#include "declarative/spellcheck/SpellingDictionary.h"

#include "qslog/QsLog.h"

#include <hunspell/hunspell.hxx>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextCodec>

namespace {

// A changed user word list is a new dictionary: the key names its state.
QString cacheKey(const QString& dictionaryPath, const QString& affixPath, const QString& userWordListPath)
{
    QString key = dictionaryPath + QLatin1Char('\n') + affixPath;
    const QFileInfo userList(userWordListPath);
    // A list that is missing or unreadable adds nothing to the key, so such a load shares the
    // entry of a load without a list. Once the list can be read, or its size or time changes, the
    // key differs and the files are loaded afresh.
    if (!userWordListPath.isEmpty() && userList.isFile() && userList.isReadable())
        key += QLatin1Char('\n') + userList.absoluteFilePath() + QLatin1Char('\n') +
               QString::number(userList.size()) + QLatin1Char('\n') +
               QString::number(userList.lastModified().toMSecsSinceEpoch());
    return key;
}

QString& dictionaryPathOverride()
{
    static QString path;
    return path;
}

// Kept for the life of the process: a pane made again (a new session, a test)
// finds its dictionary loaded. Never destroyed: freeing a loaded dictionary
// word by word at exit costs the quit tens of milliseconds, for memory the
// system takes back anyway.
QHash<QString, std::shared_ptr<SpellingDictionary>>& loadedDictionaries()
{
    static auto& loaded = *new QHash<QString, std::shared_ptr<SpellingDictionary>>;
    return loaded;
}

bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

SpellingDictionary::~SpellingDictionary() = default;

QString SpellingDictionary::systemDictionaryPath()
{
    if (!dictionaryPathOverride().isEmpty())
        return dictionaryPathOverride();
    return QStringLiteral("/usr/share/hunspell/en_US.dic");
}

void SpellingDictionary::overrideSystemDictionaryPath(const QString& path)
{
    dictionaryPathOverride() = path;
}

QString SpellingDictionary::affixPathFor(const QString& dictionaryPath)
{
    QString base = dictionaryPath;
    // Just a trailing ".dic" is cut: "/x/en_US.dic" gives "/x/en_US.aff", while a path without it
    // gets ".aff" appended.
    if (base.endsWith(QLatin1String(".dic")))
        base.chop(4);
    return base + QLatin1String(".aff");
}

std::shared_ptr<SpellingDictionary> SpellingDictionary::load(const QString& dictionaryPath,
                                                             const QString& affixPath,
                                                             const QString& userWordListPath)
{
    if (dictionaryPath.isEmpty())
        return nullptr;
    auto& loaded = loadedDictionaries();
    const QString key = cacheKey(dictionaryPath, affixPath, userWordListPath);
    // value() yields a null pointer for an unknown key, which reads as a miss.
    if (const auto found = loaded.value(key))
        return found;

    std::shared_ptr<SpellingDictionary> dictionary(new SpellingDictionary);
    dictionary->m_dictionaryPath = dictionaryPath;
    dictionary->m_usable = isReadableFile(dictionaryPath) && isReadableFile(affixPath);
    // Paths in the file system's own encoding, whatever their characters.
    dictionary->m_checker = std::make_unique<Hunspell>(QFile::encodeName(affixPath).constData(),
                                                       QFile::encodeName(dictionaryPath).constData());
    const QByteArray encoding = dictionary->m_checker->get_dict_encoding().c_str();
    // codecForName returns null for a name Qt does not know; the fallback keeps m_codec valid for
    // spell and suggest, which use it unchecked. Qt owns the codec.
    dictionary->m_codec = encoding.isEmpty() ? nullptr : QTextCodec::codecForName(encoding);
    if (!dictionary->m_codec)
        dictionary->m_codec = QTextCodec::codecForName("UTF-8");
    if (dictionary->m_usable && isReadableFile(userWordListPath)) {
        QLOG_SUPPO() << "Adding user's dictionary";
        dictionary->m_checker->add_dic(QFile::encodeName(userWordListPath).constData());
    }
    // An unusable dictionary is stored as well, so asking for it again returns the same object.
    loaded.insert(key, dictionary);
    return dictionary;
}

int SpellingDictionary::loadedCount()
{
    return loadedDictionaries().size();
}

bool SpellingDictionary::spell(const QString& word) const
{
    // hunspell compares bytes in the dictionary's own encoding: UTF-8 bytes against an ISO-8859-1
    // dictionary would miss on accented letters.
    return m_checker->spell(m_codec->fromUnicode(word).toStdString());
}

QStringList SpellingDictionary::suggest(const QString& word) const
{
    QStringList suggestions;
    for (const std::string& suggestion : m_checker->suggest(m_codec->fromUnicode(word).toStdString()))
        suggestions.append(m_codec->toUnicode(suggestion.data(), int(suggestion.size())));
    return suggestions;
}
