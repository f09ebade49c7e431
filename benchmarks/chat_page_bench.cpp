// A page of 50 messages of the chat pane: the fragments built, and the
// fragments built and put into a QtWebKit page with its layout done (what the
// user waits for when a conversation opens or a page of earlier messages
// comes). Runs offscreen.

#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatPageHtml.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>

namespace {

// Makes a conversation between "ME" and "B2" that mixes the cases a fragment can take. Every third
// message, from 0 to 48, is an own one (17 of 50), every fifth asks for an acknowledgement,
// priorities run from 0 to 3, and the last five have a read time of 0.
QList<core::connect::ChatMessage> fiftyMessages()
{
    // A static call, so the id is shared by all messages; it has to be the same "ME" that marks
    // the own messages below.
    core::connect::ChatMessage::setUserId(QStringLiteral("ME"));
    QList<core::connect::ChatMessage> messages;
    for (int i = 0; i < 50; ++i) {
        core::connect::ChatMessage m;
        const bool mine = i % 3 == 0;
        m.fromUserId = mine ? QStringLiteral("ME") : QStringLiteral("B2");
        m.toUserId = mine ? QStringLiteral("B2") : QStringLiteral("ME");
        m.metadata.uuid = QStringLiteral("bench-uuid-%1").arg(i);
        // Each arg() call replaces its marker in both places: message 23 reads "bed 3", "notes/23"
        // and "ward3". The address, the mail address, the tag and the line break are in every
        // text.
        m.text =
            QStringLiteral("Message %1: patient in bed %2 stable overnight, see www.example.org/notes/%1 "
                           "and write to ward%2@example.org <b>if</b> anything changes.\nSecond line.")
                .arg(i)
                .arg(i % 20);
        // One minute apart: message 49 falls at 1700002940, a minute before the fixed "now" of
        // context().
        m.timestamp = 1700000000 + static_cast<unsigned int>(i) * 60;
        m.deliveryStatus = mine ? 298 : 0;
        m.ackRequired = i % 5 == 0;
        m.priority = i % 4;
        m.readAt = i < 45 ? m.timestamp : 0;
        messages.append(m);
    }
    return messages;
}

// The name and avatar callbacks answer without any lookup, so their cost stays out of the figures,
// and the fixed time keeps the output independent of the clock. "stable" occurs in every message,
// so there is a highlight in each fragment.
ChatPageHtml::MessageContext context()
{
    ChatPageHtml::MessageContext c;
    c.conversationKivoId = QStringLiteral("B2");
    c.displayName = [](const QString& id) {
        return id == QLatin1String("B2") ? QStringLiteral("Baker, Bob") : id;
    };
    c.avatar = [](const QString&) { return QPixmap(); };
    c.highlightPattern = QStringLiteral("stable");
    c.now = QDateTime::fromSecsSinceEpoch(1700003000);
    return c;
}

QString render(const QList<core::connect::ChatMessage>& messages, const ChatPageHtml::MessageContext& c)
{
    QString html;
    for (const core::connect::ChatMessage& m : messages)
        html += ChatPageHtml::messageToHtml(m, c).html;
    return html;
}

void BM_BuildFiftyFragments(benchmark::State& state)
{
    const auto messages = fiftyMessages();
    const auto c = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(render(messages, c));
}
BENCHMARK(BM_BuildFiftyFragments)->Unit(benchmark::kMillisecond);

void BM_RenderPageOfFifty(benchmark::State& state)
{
    const auto messages = fiftyMessages();
    const auto c = context();
    QWebPage page;
    page.setViewportSize(QSize(700, 500));
    for (auto _ : state) {
        page.mainFrame()->setHtml(ChatPageHtml::emptyPage(0), QUrl());
        // setHtml() has replaced the document, so the container must be looked up again in each
        // iteration.
        QWebElement container = page.mainFrame()->findFirstElement(QStringLiteral("#messages"));
        container.prependInside(render(messages, c));
        // Asking for the size makes WebKit lay the page out.
        benchmark::DoNotOptimize(page.mainFrame()->contentsSize());
    }
}
BENCHMARK(BM_RenderPageOfFifty)->Unit(benchmark::kMillisecond);

// Only the insertion and layout, on a page that is already loaded.
void BM_InsertPageOfFiftyIntoLoadedPage(benchmark::State& state)
{
    const auto messages = fiftyMessages();
    const auto c = context();
    QWebPage page;
    page.setViewportSize(QSize(700, 500));
    page.mainFrame()->setHtml(ChatPageHtml::emptyPage(0), QUrl());
    for (auto _ : state) {
        QWebElement container = page.mainFrame()->findFirstElement(QStringLiteral("#messages"));
        // Without emptying the container the page would grow by 50 messages per iteration and each
        // layout would cost more than the last.
        container.setInnerXml(QString());
        container.prependInside(render(messages, c));
        benchmark::DoNotOptimize(page.mainFrame()->contentsSize());
    }
}
BENCHMARK(BM_InsertPageOfFiftyIntoLoadedPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, which chooses its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
