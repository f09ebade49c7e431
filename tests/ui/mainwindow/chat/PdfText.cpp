/*
 * Reads the text back out of a PDF file. pdfText hands the file to an external tool when one is
 * found and otherwise calls pdfTextObjects, which indexes the file's objects by number, follows
 * each font name through its font object to its ToUnicode map, and then walks the streams that
 * draw text, turning glyph codes into characters. Regular expressions run over a Latin-1 copy with
 * one character per byte, so an offset found in the text is also an offset in the bytes. A file
 * that cannot be opened, or a tool run that fails, gives an empty string.
 */
#include "PdfText.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>

namespace kivo::test {

namespace {

// The bytes one to one as characters, NULs included (the QByteArray overload
// of fromLatin1 stops at the first NUL, and streams hold many).
QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

// zlib's stream as qUncompress takes it: a size hint first, grown as needed.
QByteArray inflate(const QByteArray& deflated)
{
    // qUncompress expects four big-endian bytes with the expected size ahead of the zlib data. The
    // hint is eight times the input plus 1024, so 100 deflated bytes announce 1824.
    QByteArray framed(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(deflated.size() * 8 + 1024),
                          reinterpret_cast<uchar*>(framed.data()));
    return qUncompress(framed + deflated);
}

// An object without a stream keeps its whole body as the dictionary.
struct PdfObject
{
    QByteArray dictionary;
    QByteArray stream;
};

// Finds objects by scanning for their headers instead of using the cross-reference table. The
// pattern accepts generation 0 alone, and a number met twice keeps the later body, because insert
// replaces.
QHash<int, PdfObject> readObjects(const QByteArray& file)
{
    QHash<int, PdfObject> objects;
    static const QRegularExpression start(QStringLiteral("(\\d+) 0 obj\\s*"));
    const QString text = latin1(file);
    QRegularExpressionMatchIterator it = start.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int begin = match.capturedEnd();
        const int end = file.indexOf("endobj", begin);
        if (end < 0)
            continue;
        const QByteArray body = file.mid(begin, end - begin);
        PdfObject object;
        // The first hit is the opening keyword, which stands before the data and before
        // "endstream"; its six letters are skipped below.
        const int streamAt = body.indexOf("stream");
        if (streamAt < 0) {
            object.dictionary = body;
        } else {
            object.dictionary = body.left(streamAt);
            int dataAt = streamAt + 6;
            // The line end after the keyword is not part of the data, and zlib could not read a
            // stream that began with it.
            if (body.mid(dataAt, 2) == "\r\n")
                dataAt += 2;
            else if (body.at(dataAt) == '\n')
                dataAt += 1;
            // Searched from the back, so the same letters occurring by chance inside binary data
            // do not cut the stream short.
            const int dataEnd = body.lastIndexOf("endstream");
            QByteArray data = body.mid(dataAt, dataEnd - dataAt);
            object.stream = object.dictionary.contains("/FlateDecode") ? inflate(data) : data;
        }
        objects.insert(match.captured(1).toInt(), object);
    }
    return objects;
}

// Glyph code to text, from a ToUnicode map's bfchar and bfrange sections.
QHash<uint, QString> readCMap(const QByteArray& cmap)
{
    QHash<uint, QString> map;
    // Targets are UTF-16 in groups of four hex digits: "D83DDE00" becomes two units, the surrogate
    // pair of one character. Fewer than four digits left over are dropped.
    const auto unicode = [](const QString& hex) {
        QString out;
        for (int i = 0; i + 4 <= hex.size(); i += 4)
            out += QChar(hex.mid(i, 4).toUShort(nullptr, 16));
        return out;
    };
    const QString text = latin1(cmap);
    // Sections span lines, so the dot must match line ends; the lazy quantifier stops each match
    // at its own end marker.
    static const QRegularExpression chars(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression pair(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
    for (auto it = chars.globalMatch(text); it.hasNext();)
        for (auto p = pair.globalMatch(it.next().captured(1)); p.hasNext();) {
            const QRegularExpressionMatch m = p.next();
            map.insert(m.captured(1).toUInt(nullptr, 16), unicode(m.captured(2)));
        }
    static const QRegularExpression ranges(QStringLiteral("beginbfrange(.*?)endbfrange"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression range(
        QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(\\[[^\\]]*\\]|<[0-9A-Fa-f]+>)"));
    static const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f]+)>"));
    for (auto it = ranges.globalMatch(text); it.hasNext();)
        for (auto r = range.globalMatch(it.next().captured(1)); r.hasNext();) {
            const QRegularExpressionMatch m = r.next();
            const uint low = m.captured(1).toUInt(nullptr, 16);
            const uint high = m.captured(2).toUInt(nullptr, 16);
            const QString target = m.captured(3);
            // A bracketed list names one target per code: <0003> <0005> [<0041> <0061> <007A>]
            // maps 3 to A, 4 to a and 5 to z. The loop ends with the shorter of list and range.
            if (target.startsWith(QLatin1Char('['))) {
                uint code = low;
                for (auto h = hex.globalMatch(target); h.hasNext() && code <= high; ++code)
                    map.insert(code, unicode(h.next().captured(1)));
            } else {
                const QString first = unicode(target.mid(1, target.size() - 2));
                // A single target counts up in its last unit: <0003> <0005> <0041> maps 3 to A, 4
                // to B and 5 to C. The check for an empty target guards first.back().
                for (uint code = low; code <= high && !first.isEmpty(); ++code)
                    map.insert(code, first.left(first.size() - 1) +
                                         QChar(first.back().unicode() + static_cast<ushort>(code - low)));
            }
        }
    return map;
}

} // namespace

QString pdfTextObjects(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QHash<int, PdfObject> objects = readObjects(file.readAll());

    // Font resource names to their ToUnicode maps.
    QHash<QString, QHash<uint, QString>> fonts;
    static const QRegularExpression fontRef(QStringLiteral("/(F\\d+) (\\d+) 0 R"));
    static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
    for (const PdfObject& object : objects) {
        // For example "/F7 12 0 R" leads to object 12, and its "/ToUnicode 15 0 R" to the map in
        // stream 15. An unknown number yields an empty object, so the chain ends without a map.
        for (auto it = fontRef.globalMatch(latin1(object.dictionary)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QRegularExpressionMatch map =
                toUnicode.match(latin1(objects.value(m.captured(2).toInt()).dictionary));
            if (map.hasMatch())
                fonts.insert(m.captured(1), readCMap(objects.value(map.captured(1).toInt()).stream));
        }
    }

    // "/F7 12 Tf" chooses the font, "<0001> Tj" draws glyphs, a Td that
    // moves down starts a line.
    static const QRegularExpression op(
        QStringLiteral("/(F\\d+)\\s+[\\d.]+\\s+Tf|([-\\d.]+)\\s+([-\\d.]+)\\s+Td|<([0-9A-Fa-f]+)>\\s*Tj|\\bET\\b"));
    QString text;
    for (const PdfObject& object : objects) {
        if (!object.stream.contains(" Tj"))
            continue;
        // Starts empty for each stream, so codes drawn before a font is chosen add nothing.
        QHash<uint, QString> font;
        for (auto it = op.globalMatch(latin1(object.stream)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // The alternatives of the pattern exclude each other, so the first non-empty capture
            // tells the operator. ET captures nothing and falls through.
            if (!m.captured(1).isEmpty()) {
                font = fonts.value(m.captured(1));
            } else if (!m.captured(2).isEmpty()) {
                // A non-zero second operand starts a line: "0 -14 Td" does, "30 0 Td" does not.
                // Moves in a row add a single line break.
                if (m.captured(3).toDouble() != 0 && !text.endsWith(QLatin1Char('\n')))
                    text += QLatin1Char('\n');
            } else if (!m.captured(4).isEmpty()) {
                const QString codes = m.captured(4);
                // Glyph codes are two bytes each, so "<00030004>" draws two glyphs. A code absent
                // from the map adds nothing.
                for (int i = 0; i + 4 <= codes.size(); i += 4)
                    text += font.value(codes.mid(i, 4).toUInt(nullptr, 16));
            }
        }
    }
    return text;
}

QString pdfText(const QString& path, bool* usedPdftotext)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // Set before the reading starts, so it names the way chosen even when the result is empty.
    if (usedPdftotext)
        *usedPdftotext = !tool.isEmpty();
    if (tool.isEmpty())
        return pdfTextObjects(path);
    QProcess process;
    process.start(tool, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // A tool that is found but fails or runs past 30 seconds gives an empty result; the file's own
    // objects are not tried then.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace kivo::test
