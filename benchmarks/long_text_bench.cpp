// A received text of a mebibyte (the SIP layer's body bound) beside an
// ordinary one of 200 characters, on every GUI-thread path that shows it: a
// row of the new-message popup, a row of the urgent list, a row of the
// recent list, the chat page's fragment (built, and put into a loaded page
// with its layout done) and the printed conversation's document (built and
// laid out into pages). Also the one cut every row runs, DisplayText::elided,
// on its own. Runs offscreen.

#include "QuietBenchmarkMain.h"
#include "ui/mainwindow/UrgentItemDelegate.h"
#include "ui/mainwindow/UrgentPopup.h"
#include "ui/mainwindow/chat/ChatPageHtml.h"
#include "ui/mainwindow/chat/ChatPrinter.h"
#include "ui/mainwindow/roster/RecentItemDelegate.h"
#include "widget/DisplayText.h"
#include "widget/NewMessageDelegate.h"
#include "widget/NewMessagePopup.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>

namespace {

// Words and line breaks, as a pasted report would be: `size` code units.
QString receivedText(int size)
{
    static const QString line =
        QStringLiteral("Patient in bed 12 stable overnight, see www.example.org/notes and call the ward.\n");
    QString text;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line;
    text.truncate(size);
    return text;
}

int sizeOf(const benchmark::State& state)
{
    return static_cast<int>(state.range(0));
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(200)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}

void BM_ElideToARow(benchmark::State& state)
{
    const QString text = receivedText(sizeOf(state));
    const QFontMetrics metrics(QApplication::font());
    for (auto _ : state)
        benchmark::DoNotOptimize(DisplayText::elided(text, metrics, 300));
}
BENCHMARK(BM_ElideToARow)->Apply(sizes);

void BM_PopupRowPaint(benchmark::State& state)
{
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("Baker, Bob"));
    item->setData(receivedText(sizeOf(state)), NewMessagePopup::TextRole);
    model.appendRow(item);
    NewMessageDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 360, NewMessageDelegate::RowHeight);
    option.font = QApplication::font();
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
    }
}
BENCHMARK(BM_PopupRowPaint)->Apply(sizes);

void BM_UrgentRowPaint(benchmark::State& state)
{
    QListWidget list;
    list.resize(360, 300);
    auto* item = new QListWidgetItem(QStringLiteral("Baker, Bob"), &list);
    item->setData(UrgentPopup::TextRole, receivedText(sizeOf(state)));
    item->setData(UrgentPopup::TimeRole, QDateTime::currentDateTime());
    UrgentItemDelegate delegate(&list);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 360, 60);
    option.font = QApplication::font();
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    const QModelIndex index = list.model()->index(0, 0);
    for (auto _ : state) {
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
    }
}
BENCHMARK(BM_UrgentRowPaint)->Apply(sizes);

// The recent list's preview line as its delegate draws it.
void BM_RecentRowPreview(benchmark::State& state)
{
    const QString text = receivedText(sizeOf(state));
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QImage image(300, 30, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        RecentItemDelegate::drawText(&painter, QRect(0, 0, 220, 20), text, font, Qt::black, false);
    }
}
BENCHMARK(BM_RecentRowPreview)->Apply(sizes);

core::connect::ChatMessage received(int size)
{
    core::connect::ChatMessage::setUserId(QStringLiteral("ME"));
    core::connect::ChatMessage m;
    m.fromUserId = QStringLiteral("B2");
    m.toUserId = QStringLiteral("ME");
    m.metadata.uuid = QStringLiteral("bench-long");
    m.text = receivedText(size);
    m.timestamp = 1700000000;
    return m;
}

ChatPageHtml::MessageContext context()
{
    ChatPageHtml::MessageContext c;
    c.conversationKivoId = QStringLiteral("B2");
    c.displayName = [](const QString&) { return QStringLiteral("Baker, Bob"); };
    c.avatar = [](const QString&) { return QPixmap(); };
    c.now = QDateTime::fromSecsSinceEpoch(1700003000);
    return c;
}

void BM_PageFragment(benchmark::State& state)
{
    const core::connect::ChatMessage m = received(sizeOf(state));
    const auto c = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatPageHtml::messageToHtml(m, c));
}
BENCHMARK(BM_PageFragment)->Apply(sizes);

void BM_PageFragmentIntoLoadedPage(benchmark::State& state)
{
    const core::connect::ChatMessage m = received(sizeOf(state));
    const auto c = context();
    QWebPage page;
    page.setViewportSize(QSize(700, 500));
    page.mainFrame()->setHtml(ChatPageHtml::emptyPage(0), QUrl());
    for (auto _ : state) {
        QWebElement container = page.mainFrame()->findFirstElement(QStringLiteral("#messages"));
        container.setInnerXml(QString());
        container.prependInside(ChatPageHtml::messageToHtml(m, c).html);
        benchmark::DoNotOptimize(page.mainFrame()->contentsSize());
    }
}
BENCHMARK(BM_PageFragmentIntoLoadedPage)->Apply(sizes);

// The conversation's document for the preview and the printer, laid out
// into pages as the preview does before it shows the first.
void BM_PrintDocument(benchmark::State& state)
{
    core::connect::ChatMessage m = received(sizeOf(state));
    const QList<core::connect::ChatMessage*> messages{&m};
    for (auto _ : state) {
        ChatPrinter printer;
        printer.conversationToHtml(QStringLiteral("Ward"), QStringLiteral("Me"), QStringLiteral("Bob"),
                                   messages);
        QTextDocument document;
        document.setHtml(printer.html());
        document.setPageSize(QSizeF(595, 842)); // A4 in points
        state.counters["pages"] = document.pageCount();
    }
}
BENCHMARK(BM_PrintDocument)->Apply(sizes)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly<QApplication>(argc, argv);
}
