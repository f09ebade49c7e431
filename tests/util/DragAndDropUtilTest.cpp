/*
 * Checks which local path is read from dragged data and how its suffix is tested. Two tests build
 * the data in this process with dragOf() and go through tables of URLs. The last one has a probe
 * process handle the event forms, on Qt's offscreen platform so that no display is needed.
 */
#include "util/DragAndDropUtil.h"
#include "ProbeProcess.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

using kivo::test::ProbeProcess;

namespace {

// The caller owns the data, and the tests lend out the bare pointer only for the length of a call.
// An empty list still sets an empty URL list.
std::unique_ptr<QMimeData> dragOf(const QStringList& urls)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QString& url : urls)
        list.append(QUrl(url));
    data->setUrls(list);
    return data;
}

TEST(DragAndDropUtilTest, LocalPathOfTheFirstDraggedUrl)
{
    const struct
    {
        QStringList urls;
        QString path;
    } cases[] = {
        {{QStringLiteral("file:///var/log/kivo/support.LOG")}, QStringLiteral("/var/log/kivo/support.LOG")},
        {{QStringLiteral("file:///tmp/with%20space/%C3%A9t%C3%A9.txt")},
         QString::fromUtf8("/tmp/with space/\xc3\xa9t\xc3\xa9.txt")},
        {{QStringLiteral("file://server/share/report.txt")}, QStringLiteral("//server/share/report.txt")},
        {{QStringLiteral("https://example.org/support.log")}, QString()},
        {{QStringLiteral("https://example.org/a.log"), QStringLiteral("file:///tmp/b.log")}, QString()},
        {{}, QString()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.urls.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(DragAndDropUtil::pathFromMimeData(dragOf(each.urls).get()), each.path);
    }
    QMimeData textOnly;
    // Plain text that looks like a path is not a dragged file.
    textOnly.setText(QStringLiteral("/etc/passwd"));
    EXPECT_TRUE(DragAndDropUtil::pathFromMimeData(&textOnly).isEmpty());
    EXPECT_TRUE(DragAndDropUtil::pathFromMimeData(nullptr).isEmpty());
}

TEST(DragAndDropUtilTest, SuffixTestsIgnoreLetterCase)
{
    // The list form takes suffixes without a dot, the single form below takes ".log" with it. Thus
    // "catalog" matches neither, and "support.log.gz" counts as gz.
    const QStringList logs{QStringLiteral("log"), QStringLiteral("txt")};
    const struct
    {
        QString url;
        bool inList;
        bool endsWithLog;
    } cases[] = {
        {QStringLiteral("file:///tmp/support.LOG"), true, true},
        {QStringLiteral("file:///tmp/notes.Txt"), true, false},
        {QStringLiteral("file:///tmp/support.log.gz"), false, false},
        {QStringLiteral("file:///tmp/catalog"), false, false},
        {QStringLiteral("file:///tmp/a.b/noext"), false, false},
        {QStringLiteral("https://example.org/support.log"), false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url.toStdString());
        const auto data = dragOf({each.url});
        EXPECT_EQ(DragAndDropUtil::isFileWithSuffix(data.get(), logs), each.inList);
        EXPECT_EQ(DragAndDropUtil::isFileWithSuffix(data.get(), QStringLiteral(".log")), each.endsWithLog);
    }
    // A drag without a local file has no suffix, not even an empty one.
    const auto web = dragOf({QStringLiteral("https://example.org/")});
    // An empty path also ends with an empty text, so a bare text comparison would wrongly say yes.
    EXPECT_FALSE(DragAndDropUtil::isFileWithSuffix(web.get(), QString()));
    EXPECT_FALSE(DragAndDropUtil::isFileWithSuffix(web.get(), QStringList{QString()}));
}

// The event forms, as the widgets call them, in a process with a GUI application.
TEST(DragAndDropUtilTest, DropAndDragEnterEvents)
{
    ProbeProcess probe;
    ASSERT_TRUE(probe.start(ProbeProcess::probePath(),
                            {QStringLiteral("drop"), QStringLiteral("file:///var/log/app/Support.LOG")}, -1,
                            {{"QT_QPA_PLATFORM", "offscreen"}}));
    EXPECT_EQ(probe.readAllLines(),
              (QList<QByteArray>{"path /var/log/app/Support.LOG", "log-suffix true", "db-suffix false"}));
}

} // namespace
