// A figure, not a check: how long a 20 MB file takes from being dropped on
// Alice's conversation to "Delivered" on her page, with Bob's program
// signed in beside hers. Disabled, so CTest never runs it; run it by hand on
// a quiet machine:
//   build/tests/application_tests --gtest_also_run_disabled_tests --gtest_filter='*TwentyMegabyte*'
// It prints the time to the send and to "Delivered".

#include "ProgramRoads.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace {

using kivo::test::processEventsUntil;
using kivo::test::statusShown;
using kivo::test::TwoPrograms;

TEST_F(TwoPrograms, DISABLED_TwentyMegabyteFileFromDropToDelivered)
{
    SignedInWindow alices;
    ASSERT_NO_FATAL_FAILURE(signInThroughTheLoginWindow(QStringLiteral("figure-alice"), &alices, QPoint(0, 0)));
    ChatWidget* chat = alices.chat;
    std::unique_ptr<kivo::test::HeadlessProcess> bobs = startBobsProgram();
    ASSERT_TRUE(bobs);
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("login %1 %2").arg(bob.email, bob.password),
                           QStringLiteral("logged-in"))))
        << bobs->transcript().toStdString();

    ASSERT_NO_FATAL_FAILURE(clickContactRow(alices.roster, bob.kivoId));
    QPushButton* start =
        chat->form()->newConversationFrame->findChild<QPushButton*>(QStringLiteral("newConversationButton"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(processEventsUntil([&] { return start->isVisible(); }, 10000));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return chat->form()->textEdit->isEnabled(); }, 10000));

    // Random bytes, so no compression anywhere makes the file smaller.
    const QString path = home.filePath(QStringLiteral("scan-20MB.bin"));
    {
        QByteArray bytes(20 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    QString uuid;
    QObject::connect(chat, &ChatWidget::chatMessageSent,
                     [&](const core::connect::ChatMessage& message) { uuid = message.metadata.uuid; });

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(dropFile(chat, path));
    QTest::mouseClick(chat->form()->sendButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !uuid.isEmpty(); }, 120000));
    const qint64 sent = clock.elapsed();
    QWebView* page = chat->form()->webView2;
    ASSERT_TRUE(processEventsUntil([&] { return statusShown(page, uuid) == QLatin1String("Delivered"); }, 300000))
        << statusShown(page, uuid).toStdString();
    const qint64 delivered = clock.elapsed();
    std::printf("figure: 20 MB dropped -> sent %lld ms -> \"Delivered\" %lld ms\n", static_cast<long long>(sent),
                static_cast<long long>(delivered));
    EXPECT_EQ(bobs->logout(30000), 0);
}

} // namespace
