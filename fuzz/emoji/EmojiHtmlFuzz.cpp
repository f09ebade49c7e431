#include "FuzzTargets.h"

#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

namespace kivo::fuzz {

namespace {

QRegularExpression ownTagIn(const QString& folder);

// An emoticons folder of the fuzz run: a few single emoji, a skin tone, a
// joined family, a flag and a keycap, each with its picture, and a heart's
// picture without the variation selector its code carries.
struct Catalogue
{
    Catalogue()
    {
        require(dir.isValid(), "no temporary folder for the emoticons");
        const QString folder = dir.path() + QLatin1String("/emoticons/");
        require(QDir().mkpath(folder), "the emoticons folder cannot be made");
        Emoticon::overrideBaseEmoticonsDir(folder);
        QByteArray data = "[";
        for (const char* code : {"1F600", "1F44D", "1F3FB", "1F468", "1F469", "1F467", "1F468-200D-1F469-200D-1F467",
                                 "1F1FA-1F1F8", "2764-FE0F", "23-FE0F-20E3"}) {
            data += QByteArray(data.size() > 1 ? "," : "") + R"({"name": "E", "category": "Symbols", "unified": ")" +
                    code + "\"}";
            picture(folder, QLatin1String(code));
        }
        picture(folder, QStringLiteral("2764"));
        QFile file(folder + QLatin1String("emoji_data.json"));
        require(file.open(QIODevice::WriteOnly) && file.write(data + "]") > 0, "the catalogue cannot be written");
        file.close();
        loader.loadEmojiData();
        require(loader.containsCode(QStringLiteral("1F600")), "the catalogue did not load");
        EmojiDataLoader::setInstance(&loader);
        path = folder;
        url = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
        pathTag = ownTagIn(path);
        urlTag = ownTagIn(url);
    }

    static void picture(const QString& folder, const QString& code)
    {
        QFile file(folder + code + QLatin1String(".svg"));
        require(file.open(QIODevice::WriteOnly) && file.write("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") > 0,
                "a picture cannot be written");
    }

    QTemporaryDir dir;
    EmojiDataLoader loader;
    QString path;
    QString url;
    QRegularExpression pathTag;
    QRegularExpression urlTag;
};

Catalogue& catalogue()
{
    static Catalogue made;
    return made;
}

// The HTML holds only the picture tags the conversions write, with sources in
// `folder` and one of the three sizes, and text in which every markup
// character is an entity.
void requireOnlyOwnTags(const QString& html, const QRegularExpression& ownTag, int size, const char* what)
{
    static const QRegularExpression entity(QStringLiteral("&(amp|lt|gt|quot);"));
    QString text;
    int copied = 0;
    QRegularExpressionMatchIterator it = ownTag.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch tag = it.next();
        const int width = tag.capturedRef(1).toInt();
        require(width == size || width == 2 * size || width == 4 * size, what);
        text += html.midRef(copied, tag.capturedStart() - copied);
        copied = tag.capturedEnd();
    }
    text += html.midRef(copied);
    require(!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('>')) && !text.contains(QLatin1Char('"')),
            what);
    require(text.count(QLatin1Char('&')) == text.count(entity), what);
}

QRegularExpression ownTagIn(const QString& folder)
{
    return QRegularExpression(QStringLiteral("<img src=\"") + QRegularExpression::escape(folder) +
                              QStringLiteral("[0-9A-F]+(?:-[0-9A-F]+)*\\.svg\" width=(\\d+) height=\\1 "
                                             "style=\"vertical-align:middle;\"/>"));
}

} // namespace

int emojiTextToHtml(const uint8_t* data, size_t size)
{
    const Catalogue& emoji = catalogue();
    // The first byte picks the size of the pictures, the rest is a peer's text.
    if (size == 0)
        return 0;
    const int pictureSize = 8 + data[0] % 32;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1));

    bool only = false;
    requireOnlyOwnTags(Emoticon::textToHtml(text, pictureSize, &only), emoji.urlTag, pictureSize,
                       "the page's HTML of a text holds markup of its own");
    requireOnlyOwnTags(Emoticon::textToHtml(text, pictureSize, nullptr, Emoticon::PictureSources::Paths), emoji.pathTag,
                       pictureSize, "the composer's HTML of a text holds markup of its own");
    // The conversions of escaped HTML add nothing but their pictures either.
    const QString escaped = text.toHtmlEscaped();
    requireOnlyOwnTags(Emoticon::replaceEmoticonsWithImages(escaped, pictureSize), emoji.pathTag, pictureSize,
                       "markers of escaped text became markup");
    requireOnlyOwnTags(Emoticon::replaceUTFPairsWithImageTags(escaped, pictureSize), emoji.pathTag, pictureSize,
                       "emoji of escaped text became markup");
    // Where plain text is drawn, a marker gives no markup character either.
    const QString plain = Emoticon::replaceUnicodeMarkersWithUTF16(text);
    require(plain.count(QLatin1Char('<')) == text.count(QLatin1Char('<')) &&
                plain.count(QLatin1Char('&')) == text.count(QLatin1Char('&')),
            "a marker became a markup character of plain text");
    return 0;
}

} // namespace kivo::fuzz
