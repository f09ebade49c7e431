#include "Emoticon.h"

#include "EmojiDataLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>

const QString KIVO_EMOTICON_MARKER = QStringLiteral("{KIVO_EMOTICON_MARKER_");

namespace {

constexpr int MaxSequenceLength = 20;

QString& emoticonsDirOverride()
{
    static QString folder;
    return folder;
}

QString resolvedEmoticonsDir()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString besideProgram = appDir + QLatin1String("/emoticons/");
    if (QFileInfo(besideProgram).isDir())
        return besideProgram;
    // Installed: <prefix>/bin/kivoDesktop and <prefix>/share/kivoDesktop/emoticons.
    const QString installed =
        QDir::cleanPath(appDir + QLatin1String("/../share/kivoDesktop/emoticons")) + QLatin1Char('/');
    if (QFileInfo(installed).isDir())
        return installed;
    return besideProgram;
}

const QRegularExpression& markerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{KIVO_EMOTICON_MARKER_(.+)\\}"),
                                            QRegularExpression::InvertedGreedinessOption);
    return pattern;
}

const QRegularExpression& imageTagPattern()
{
    // The source stays inside its quotes and the tag inside its brackets, so an
    // image of another folder is never read together with the next tag.
    static const QRegularExpression pattern(QStringLiteral("<img src=\"([^\"]*)/emoticons/([^\"/]+)\\.svg\"[^>]*/>"));
    return pattern;
}

bool isValidCodePoint(uint codePoint)
{
    return codePoint > 0 && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// A code of the catalogue's form read back into characters; false when a part
// is not hexadecimal or not a code point that UTF-16 can hold.
bool codeToCharacters(const QStringRef& code, QString& characters)
{
    if (code.isEmpty())
        return false;
    for (const QStringRef& part : code.split(QLatin1Char('-'))) {
        if (part.isEmpty() || part.size() > 8)
            return false;
        uint codePoint = 0;
        for (const QChar c : part) {
            const int digit = c >= QLatin1Char('0') && c <= QLatin1Char('9')   ? c.unicode() - '0'
                              : c >= QLatin1Char('A') && c <= QLatin1Char('F') ? c.unicode() - 'A' + 10
                              : c >= QLatin1Char('a') && c <= QLatin1Char('f') ? c.unicode() - 'a' + 10
                                                                               : -1;
            if (digit < 0)
                return false;
            codePoint = codePoint * 16 + uint(digit);
        }
        if (!isValidCodePoint(codePoint))
            return false;
        const char32_t wide = codePoint;
        characters += QString::fromUcs4(&wide, 1);
    }
    return true;
}

// The marker of a picture whose source lies in the emoticons folder, else nothing.
bool emoticonCodeOfTag(const QRegularExpressionMatch& match, QString& code, QString& characters)
{
    const QString base = Emoticon::baseEmoticonsDir();
    QStringRef folder = match.capturedRef(1);
    if (folder.startsWith(QLatin1String("file://")))
        folder = folder.mid(7);
    // capture 1 runs to the last "/emoticons/" of the source; the folder must be ours.
    if (folder.size() + 11 != base.size() || !base.startsWith(folder) ||
        !base.endsWith(QLatin1String("/emoticons/")))
        return false;
    const QStringRef captured = match.capturedRef(2);
    if (!codeToCharacters(captured, characters))
        return false;
    code = captured.toString();
    return true;
}

template <typename Replace>
QString replaceImageTags(const QString& html, Replace replace)
{
    if (!html.contains(QLatin1String("<img"), Qt::CaseSensitive))
        return html;
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator it = imageTagPattern().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString code;
        QString characters;
        if (!emoticonCodeOfTag(match, code, characters))
            continue;
        result += html.midRef(copied, match.capturedStart() - copied);
        result += replace(code, characters);
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return html;
    result += html.midRef(copied);
    return result;
}

// The characters of a marker's code that has no picture: only emoji (code
// points of the emoji blocks, or a code of the installed catalogue), never a
// character that means something in markup; false leaves the marker as text.
bool markerCodeToCharacters(const QString& upperCaseCode, QString& characters)
{
    QString decoded;
    if (!codeToCharacters(QStringRef(&upperCaseCode), decoded))
        return false;
    const EmojiDataLoader* catalogue = EmojiDataLoader::instance();
    const QVector<uint> points = decoded.toUcs4();
    if (!(catalogue && catalogue->containsCode(upperCaseCode)) &&
        !std::all_of(points.begin(), points.end(), [](uint c) { return Emoticon::isEmoticonCode(c); }))
        return false;
    characters += decoded;
    return true;
}

// How the text around the markers arrives: already HTML (copied as it is) or
// plain text (escaped here, after every marker is resolved).
enum class Around
{
    Html,
    PlainText
};

// Qt's escape, the one RichText::escape is made of (this library sits below
// the widgets); characters made from codes pass it too, so that whatever a
// code names ends up as text.
QString escaped(const QStringRef& text)
{
    return text.toString().toHtmlEscaped();
}

// What a marker stands for: the picture of `pictureCode`, else emoji
// `characters`; neither, and the marker stays as it is written.
struct MarkerMeaning
{
    QString pictureCode;
    QString characters;

    bool isEmoji() const { return !pictureCode.isEmpty() || !characters.isEmpty(); }
};

MarkerMeaning meaningOf(const QStringRef& writtenCode)
{
    static const QRegularExpression hexCode(QStringLiteral("^[0-9A-F]+(-[0-9A-F]+)*$"));
    MarkerMeaning meaning;
    QString code = writtenCode.toString().toUpper();
    const int dash = code.indexOf(QLatin1Char('-'));
    const bool onePointAndSelector = dash > 0 && dash == code.size() - 5;
    if (onePointAndSelector && code.endsWith(QLatin1String("-FE0F"))) {
        code.truncate(dash);
    } else if (onePointAndSelector && code.endsWith(QLatin1String("-FE0E")) &&
               markerCodeToCharacters(code.left(dash), meaning.characters)) {
        return meaning;
    }
    // Only a code of hexadecimal code points names a file: a peer's text can
    // hold a marker of its own, and no path of it reaches the file system.
    if (hexCode.match(code).hasMatch() &&
        QFileInfo::exists(Emoticon::baseEmoticonsDir() + code + QLatin1String(".svg"))) {
        meaning.pictureCode = code;
        return meaning;
    }
    markerCodeToCharacters(code, meaning.characters);
    return meaning;
}

// Markers as pictures of `size` pixels whose sources start with
// `pictureFolder`, else as emoji characters, else as the marker's own text.
QString markersToHtml(const QString& text, int size, bool* onlyEmojis, Around around, const QString& pictureFolder)
{
    if (!text.contains(KIVO_EMOTICON_MARKER))
        return around == Around::Html ? text : escaped(QStringRef(&text));
    struct Marker
    {
        int start;
        int end;
        MarkerMeaning meaning;
    };
    QVector<Marker> markers;
    bool allEmoji = true;
    int markerLength = 0;
    QRegularExpressionMatchIterator it = markerPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        markers.append({match.capturedStart(), match.capturedEnd(), meaningOf(match.capturedRef(1))});
        allEmoji = allEmoji && markers.last().meaning.isEmoji();
        markerLength += match.capturedLength();
    }
    if (onlyEmojis && !markers.isEmpty() && allEmoji && markerLength == text.size()) {
        *onlyEmojis = true;
        size *= markers.size() == 1 ? 4 : 2;
    }
    const auto copy = [around](const QStringRef& piece) {
        return around == Around::Html ? piece.toString() : escaped(piece);
    };
    const QString sizeText = QString::number(size);
    QString result;
    int copied = 0;
    for (const Marker& marker : qAsConst(markers)) {
        result += copy(text.midRef(copied, marker.start - copied));
        copied = marker.end;
        if (!marker.meaning.pictureCode.isEmpty())
            result += QLatin1String("<img src=\"") + pictureFolder + marker.meaning.pictureCode +
                      QLatin1String(".svg\" width=") + sizeText + QLatin1String(" height=") + sizeText +
                      QLatin1String(" style=\"vertical-align:middle;\"/>");
        else if (!marker.meaning.characters.isEmpty())
            result += escaped(QStringRef(&marker.meaning.characters));
        else
            result += copy(text.midRef(marker.start, marker.end - marker.start));
    }
    result += copy(text.midRef(copied));
    return result;
}

QString fileUrlOfFolder(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
}

// One code point of the walk, at its position in the text.
struct CodePoint
{
    uint value;
    int position;
    int length;
};

QString codeOf(const CodePoint* first, int count)
{
    QString code;
    code.reserve(count * 6);
    for (int i = 0; i < count; ++i) {
        if (i)
            code += QLatin1Char('-');
        code += QString::number(first[i].value, 16).toUpper();
    }
    return code;
}

} // namespace

bool Emoticon::isEmoticonCode(uint c)
{
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F1E6 && c <= 0x1F1FF) ||
           (c >= 0x2600 && c <= 0x27BF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x200C && c <= 0x200D);
}

QString Emoticon::baseEmoticonsDir()
{
    if (!emoticonsDirOverride().isEmpty())
        return emoticonsDirOverride();
    static const QString folder = resolvedEmoticonsDir();
    return folder;
}

void Emoticon::overrideBaseEmoticonsDir(const QString& folder)
{
    emoticonsDirOverride() = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString Emoticon::replaceEmoticonWithUnicodeMarker(const QString& text, EmojiDataLoader* loader)
{
    if (!loader)
        loader = EmojiDataLoader::instance();
    Q_ASSERT(loader);
    if (!loader)
        return text;
    QString result = text;
    QVarLengthArray<CodePoint, 32> run;
    int i = text.size() - 1;
    while (i >= 0) {
        // Gather a run of emoji characters leftwards from i.
        run.clear();
        while (i >= 0) {
            CodePoint point{text.at(i).unicode(), i, 1};
            if (QChar::isLowSurrogate(point.value) && i > 0 && text.at(i - 1).isHighSurrogate()) {
                point.value = QChar::surrogateToUcs4(text.at(i - 1), text.at(i));
                point.position = i - 1;
                point.length = 2;
            }
            if (!isEmoticonCode(point.value))
                break;
            run.append(point);
            i = point.position - 1;
        }
        // Resolve it from its right end: the longest known sequence first.
        std::reverse(run.begin(), run.end());
        int end = run.size();
        while (end > 0) {
            int length = std::min(end, MaxSequenceLength);
            for (; length > 0; --length) {
                if (loader->containsCode(codeOf(run.data() + end - length, length)))
                    break;
            }
            if (length == 0) {
                --end;
                continue;
            }
            const CodePoint& first = run[end - length];
            const CodePoint& last = run[end - 1];
            result.replace(first.position, last.position + last.length - first.position,
                           KIVO_EMOTICON_MARKER + codeOf(run.data() + end - length, length) + QLatin1Char('}'));
            end -= length;
        }
        if (run.isEmpty())
            i -= (i >= 0 && text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()) ? 2 : 1;
    }
    return result;
}

QString Emoticon::replaceEmoticonsWithImages(const QString& html, int size, bool* onlyEmojis)
{
    return markersToHtml(html, size, onlyEmojis, Around::Html, baseEmoticonsDir());
}

QString Emoticon::replaceUnicodeMarkersWithUTF16(const QString& text)
{
    if (!text.contains(KIVO_EMOTICON_MARKER))
        return text;
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator it = markerPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(copied, match.capturedStart() - copied);
        copied = match.capturedEnd();
        if (!markerCodeToCharacters(match.captured(1).toUpper(), result))
            result += match.capturedRef(0);
    }
    result += text.midRef(copied);
    return result;
}

QString Emoticon::replaceUTFPairsWithImageTags(const QString& text, int size, EmojiDataLoader* loader,
                                               bool* onlyEmojis)
{
    const QString marked = replaceEmoticonWithUnicodeMarker(text, loader);
    if (!marked.contains(KIVO_EMOTICON_MARKER))
        return marked;
    return replaceEmoticonsWithImages(marked, size, onlyEmojis);
}

QString Emoticon::replaceImageTagWithUnicodeMarker(const QString& html)
{
    return replaceImageTags(html, [](const QString& code, const QString&) {
        return KIVO_EMOTICON_MARKER + code + QLatin1Char('}');
    });
}

QString Emoticon::replaceImageTagWithUTF16(const QString& html)
{
    return replaceImageTags(html, [](const QString&, const QString& characters) { return characters; });
}

QString Emoticon::textToHtml(const QString& text, int size, bool* onlyEmojis, PictureSources sources)
{
    EmojiDataLoader* catalogue = EmojiDataLoader::instance();
    if (!catalogue)
        return text.toHtmlEscaped();
    const QString folder =
        sources == PictureSources::FileUrls ? fileUrlOfFolder(baseEmoticonsDir()) : baseEmoticonsDir();
    return markersToHtml(replaceEmoticonWithUnicodeMarker(text, catalogue), size, onlyEmojis, Around::PlainText,
                         folder);
}
