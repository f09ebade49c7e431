#pragma once

#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace kivo::test {

// The emoticons folder of a test process: a temporary folder that the
// conversions and the catalogue read in place of the one beside the program.
// Each test writes the data file and the (tiny) pictures it needs.
class EmojiFolder
{
public:
    static EmojiFolder& instance()
    {
        static EmojiFolder folder;
        Emoticon::overrideBaseEmoticonsDir(folder.path());
        return folder;
    }

    // Named as the program's folder is: only pictures in such a folder are emoji.
    QString path() const { return m_dir.path() + QLatin1String("/emoticons/"); }

    void clear()
    {
        QDir dir(path());
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }

    void writeData(const QByteArray& json) const { write(QStringLiteral("emoji_data.json"), json); }

    void addPictures(const QStringList& codes) const
    {
        for (const QString& code : codes)
            write(code + QLatin1String(".svg"),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><rect width=\"2\" height=\"2\" "
                  "fill=\"#fc0\"/></svg>");
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path() + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

private:
    EmojiFolder() { QDir(m_dir.path()).mkdir(QStringLiteral("emoticons")); }
    QTemporaryDir m_dir;
};

// A catalogue of the emoji folder with the given codes (each with its
// picture, named after its code), installed while it lives.
class InstalledEmoji
{
public:
    explicit InstalledEmoji(const QStringList& codes = {QStringLiteral("1F600")})
    {
        EmojiFolder& folder = EmojiFolder::instance();
        folder.clear();
        QStringList elements;
        for (const QString& code : codes)
            elements << QStringLiteral(R"({"name": "E %1", "unified": "%1", "category": "Smileys & Emotion"})").arg(code);
        folder.writeData(QStringLiteral("[%1]").arg(elements.join(QLatin1Char(','))).toUtf8());
        folder.addPictures(codes);
        catalogue.loadEmojiData();
        EmojiDataLoader::setInstance(&catalogue);
    }
    ~InstalledEmoji() { EmojiDataLoader::setInstance(nullptr); }
    InstalledEmoji(const InstalledEmoji&) = delete;
    InstalledEmoji& operator=(const InstalledEmoji&) = delete;

    QString path() const { return EmojiFolder::instance().path(); }

    EmojiDataLoader catalogue;
};

} // namespace kivo::test
