// Every place in the program that turns bytes or a file into a picture goes
// through BoundedImageReader, or decodes the program's own pictures: the
// sources are read for Qt's decoders and the picture libraries' own, and each
// one found outside the reader is a picture of our resources or a row below
// saying why it is no one else's bytes. Outside the reader, a reader is made
// only where it runs off the GUI thread, each such place a row saying where.
// A new decode of outside bytes fails here.
#include "SourceScan.h"
#include "KivoTestPaths.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace kivo::test {
namespace {

// The first argument of a call's argument text.
QString firstArgument(const QString& arguments)
{
    int depth = 0;
    for (int i = 0; i < arguments.size(); ++i) {
        const QChar c = arguments.at(i);
        if (c == QLatin1Char('"')) {
            for (++i; i < arguments.size() && arguments.at(i) != QLatin1Char('"'); ++i)
                if (arguments.at(i) == QLatin1Char('\\'))
                    ++i;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('<')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char('}') || c == QLatin1Char('>')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            return arguments.left(i).trimmed();
        }
    }
    return arguments.trimmed();
}

// A picture of the program's own: a resource path written where it is used,
// through any helpers.
bool isResourceLiteral(const QString& argument)
{
    static const QRegularExpression resource(
        QStringLiteral(R"(^(?:[\w:]+\s*\(\s*)*"(?::|qrc:)/)"));
    return resource.match(argument).hasMatch();
}

// What a picture type is built from: a file name or bytes decode, a size, a
// picture or nothing draws. Sizes and pictures have no quotes and none of
// these names.
bool namesAFileOrBytes(const QString& argument)
{
    static const QRegularExpression textual(
        QStringLiteral(R"("|QString|QLatin1String|QByteArray|readAll|[Pp]ath|[Ff]ile|[Ii]con\b|[Uu]rl|[Ss]ource|[Dd]ata)"));
    static const QRegularExpression declaration(QStringLiteral(R"(^(?:const\s|[\w:]+(?:\s*[*&])?\s+\w+$))"));
    return textual.match(argument).hasMatch() && !declaration.match(argument).hasMatch();
}

// Decoders outside the reader, each with the reason its bytes are the program's own.
const std::vector<AllowedSite>& allowedDecoders()
{
    static const std::vector<AllowedSite> allowed = {
        {"ui/mainwindow/MainWindow.cpp", "QIcon(QLatin1String(urgentIcon))", "one of two resource paths"},
        {"ui/mainwindow/ContactInfoWidget.cpp", "QIcon(QLatin1String(favorite ? starFull : starEmpty))",
         "one of two resource paths"},
        {"ui/mainwindow/emoticons/EmoticonDelegate.cpp", "QSvgRenderer renderer(file.readAll())",
         "an emoji picture of the program's folder, named by the program's catalogue"},
        {"ui/mainwindow/roster/ProfileButton.cpp", "QIcon(AvatarProvider::presencePixmapPath(",
         "the presence indicators are resources"},
        {"ui/mainwindow/roster/OnCallCalendarWidget.cpp", "QPixmap(QString::fromLatin1(path))",
         "a table of resource paths"},
        {"ui/mainwindow/chat/ChatWidgetForm.cpp", "QIcon(QString::fromLatin1(icon))", "a table of resource paths"},
        {"ui/mainwindow/chat/ChatWidget.cpp", "QIcon(QString::fromLatin1(icon))", "a table of resource paths"},
        {"ui/mainwindow/chat/ChatWidgetActions.cpp", "QIcon(Actions::muteActionIcon(muted))",
         "one of two resource paths"},
        {"ui/settings/SupportEmailDialog.cpp", "QMovie(QLatin1String(busyAnimation)", "a resource animation"},
        {"ui/invite/InviteDialog.cpp", "QMovie(QLatin1String(busyAnimation)", "a resource animation"},
        {"ui/models/ContactListViewDelegate.cpp", "QPixmap(QString::fromLatin1(path))",
         "called with resource paths only"},
        {"ui/models/BaseMediaFileListModel.cpp", "QPixmap(QString::fromLatin1(icon))", "a table of resource paths"},
        {"ui/fhir/FhirPatientWidget.cpp", "QIcon(AddPhotoIcon)", "a resource path"},
        {"widget/DateEdit.cpp", "QIcon(QLatin1String(icon))", "a resource path"},
        {"core/connect/AttachmentManager.cpp", "QIcon(fallbackIconPath())", "a resource path"},
        {"core/connect/AttachmentManager.cpp", "QIcon(icon)", "a copy of the desktop's icon for a file type"},
        {"declarative/spellcheck/SpellTextEdit.cpp", "imageData()",
         "a picture the user pasted, decoded by Qt's platform layer from the user's own clipboard; it is "
         "sent as a file, and every receiver decodes it through the reader"},
    };
    return allowed;
}

TEST(PictureDecodeSites, EveryDecodeOutsideTheReaderIsOfTheProgramsOwnPictures)
{
    // Qt's ways from bytes or a file name to pixels.
    static const QRegularExpression decoders(QStringLiteral(
        R"(\bQImageReader\b|\b(?:QImage|QPixmap|QBitmap)::fromData\s*\(|\.loadFromData\s*\(|)"
        R"(\.load\s*\((?!\s*\)|\s*std::memory_order)|\bimageData\s*\(|)"
        R"(\b(?:QImage|QPixmap|QBitmap|QIcon|QMovie|QSvgRenderer|QImageIOHandler)\s*(?:[A-Za-z_]\w*\s*)?\()"));
    const QString root = QStringLiteral(KIVO_SOURCE_TREE);
    const QVector<SourceCall> calls = sourceCalls(root, decoders);
    ASSERT_GT(calls.size(), 50) << "the scan sees the program's pictures";
    std::vector<const AllowedSite*> used;
    int resources = 0;
    for (const SourceCall& call : calls) {
        if (call.file.startsWith(QLatin1String("util/picture/")))
            continue; // the reader itself
        const QString first = firstArgument(call.arguments);
        static const QRegularExpression construction(
            QStringLiteral(R"(^(?:QImage|QPixmap|QBitmap|QIcon|QMovie|QSvgRenderer|QImageIOHandler)\s*\w*\s*\()"));
        const bool constructs = construction.match(call.call).hasMatch();
        if (constructs && (first.isEmpty() || !namesAFileOrBytes(first)))
            continue; // drawn here: a size, a picture, nothing
        if (isResourceLiteral(first)) {
            ++resources;
            continue;
        }
        const AllowedSite* allowed = allowedFor(call, allowedDecoders());
        EXPECT_TRUE(allowed) << call.file.toStdString() << ":" << call.line << ": " << call.call.toStdString()
                             << "\n  decodes a picture outside BoundedImageReader (from " << first.toStdString() << ")";
        if (allowed)
            used.push_back(allowed);
    }
    EXPECT_GT(resources, 20) << "the program's resource pictures are seen";
    for (const AllowedSite& site : allowedDecoders())
        EXPECT_NE(std::find(used.begin(), used.end(), &site), used.end())
            << site.file << ": " << site.code << " is no longer there: remove its row";
}

// The libraries that decode pictures are called in the reader alone, where
// every byte they allocate is counted.
TEST(PictureDecodeSites, ThePictureLibrariesAreCalledInTheReaderAlone)
{
    static const QRegularExpression libraries(QStringLiteral(
        R"(\b(?:png_create_read_struct\w*|png_image_begin_read\w*|jpeg_create_decompress|jpeg_CreateDecompress|)"
        R"(tjInitDecompress|tj3Init|DGifOpen\w*|DGifSlurp|WebPDecode\w*)\s*\()"));
    const QVector<SourceCall> calls = sourceCalls(QStringLiteral(KIVO_SOURCE_TREE), libraries);
    int inReader = 0;
    for (const SourceCall& call : calls) {
        if (call.file.startsWith(QLatin1String("util/picture/")))
            ++inReader;
        else
            ADD_FAILURE() << call.file.toStdString() << ":" << call.line << ": " << call.call.toStdString()
                          << "\n  decodes a picture outside BoundedImageReader";
    }
    EXPECT_GE(inReader, 3) << "the reader's PNG, JPEG and GIF decoders are seen";
}

// Readers made outside the reader's own folder, each with where it runs: a
// read on the GUI thread is refused (and the GUI thread waits for nothing),
// so every other way in asks PictureCache or BoundedImageReader::readFileWaiting.
const std::vector<AllowedSite>& readersOffTheGuiThread()
{
    static const std::vector<AllowedSite> allowed = {
        {"ui/mainwindow/media/viewers/ImageMediaFileViewer.cpp", "BoundedImageReader reader(",
         "decodeImage runs as a job of BoundedImageReader::pool() (loadImageAsync)"},
        {"gui/connect/models/AvatarProvider.cpp", "BoundedImageReader reader(",
         "readAvatarImage runs as a job of BoundedImageReader::pool() (decodeThen)"},
    };
    return allowed;
}

TEST(PictureDecodeSites, EveryReaderOutsideTheReaderRunsOffTheGuiThread)
{
    static const QRegularExpression readers(QStringLiteral(
        R"(\bBoundedImageReader\s+\w+\s*[({]|\bBoundedImageReader\s*[({]\s*BoundedImageReader::)"));
    const QVector<SourceCall> calls = sourceCalls(QStringLiteral(KIVO_SOURCE_TREE), readers);
    std::vector<const AllowedSite*> used;
    for (const SourceCall& call : calls) {
        if (call.file.startsWith(QLatin1String("util/picture/")))
            continue;
        const AllowedSite* allowed = allowedFor(call, readersOffTheGuiThread());
        EXPECT_TRUE(allowed)
            << call.file.toStdString() << ":" << call.line << ": " << call.call.toStdString()
            << "\n  reads a picture: say where it runs off the GUI thread, or ask PictureCache "
               "or BoundedImageReader::readFileWaiting";
        if (allowed)
            used.push_back(allowed);
    }
    for (const AllowedSite& site : readersOffTheGuiThread())
        EXPECT_NE(std::find(used.begin(), used.end(), &site), used.end())
            << site.file << ": " << site.code << " is no longer there: remove its row";
}

} // namespace
} // namespace kivo::test
