// The main road through the program on an X display of the test's own
// (Xvfb): Alice signs in through the login window, Bob (a kivo-headless
// session) writes to her, the conversation tops her recent list, she opens
// it from Bob's row among her contacts, answers through the composer and gets Bob's answer on the
// chat page; the window closed keeps the program running and comes back
// when the program is activated; the logout leads back to the login window.
// Each step leaves a picture of the display in build/screenshots/e2e/.

#include "ProgramRoads.h"
#include "SystemTrayHost.h"

namespace {

using kivo::test::conversationRow;
using kivo::test::pageTexts;
using kivo::test::pickFromMenuWhenShown;
using kivo::test::popupRowFrom;
using kivo::test::processEventsUntil;
using kivo::test::statusShown;

using kivo::test::MainRoad;
using kivo::test::TwoPrograms;

TEST_F(MainRoad, SignInOpenFromTheRosterExchangeMessagesCloseToTheTrayRestoreAndLogOut)
{
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    SignedInWindow alices;
    ASSERT_NO_FATAL_FAILURE(signInThroughTheLoginWindow(QStringLiteral("01-login-window"), &alices));
    MainWindow* window = alices.window;
    RosterWidget* roster = alices.roster;
    ChatWidget* chat = alices.chat;
    shoot(QStringLiteral("02-main-window"));

    // Bob writes first; the conversation appears on the roster's recent page.
    // Bob's session marks what it receives as read at once.
    bobSession = startSession(bob, 0, {QStringLiteral("--mark-read")});
    ASSERT_TRUE(bobSession);
    const QString first = QStringLiteral("Bed 4 needs a review ") + tag;
    send(*bobSession, alice.kivoId, first);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(first); }, 30000))
        << bobSession->transcript().toStdString();
    auto* recentTab = roster->findChild<QPushButton*>(QStringLiteral("recentButton"));
    ASSERT_TRUE(recentTab);
    QTest::mouseClick(recentTab, Qt::LeftButton);
    QListWidgetItem* row = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return roster->currentPage() == RosterWidget::RecentPage && (row = conversationRow(roster)); }, 10000));
    EXPECT_EQ(row->data(LastMessageTextRole).toString(), first);
    EXPECT_TRUE(processEventsUntil([&] { return popupRowFrom(bob.kivoId) >= 0; }, 10000));
    shoot(QStringLiteral("03-recent-list-and-popup"));

    // Opened from Bob's row among her contacts: the page about him offers the
    // conversation he started, and a click on it shows his message.
    const int conversationId = row->data(ConversationIdRole).toInt();
    ASSERT_NO_FATAL_FAILURE(clickContactRow(roster, bob.kivoId));
    QLabel* offered = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (offered = conversationOffered(chat, conversationId)); }, 10000));
    shoot(QStringLiteral("04-bob-from-the-contacts"));
    ASSERT_TRUE(clickLink(offered));
    QWebView* page = chat->form()->webView2;
    ASSERT_TRUE(processEventsUntil(
        [&] { return chat->isVisible() && pageTexts(page).contains(first); }, 20000))
        << pageTexts(page).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(chat->currentConversation().id, conversationId);
    shoot(QStringLiteral("05-conversation-open"));

    // Alice answers through the composer; Bob's session gets it and reads
    // it, and her page says so.
    const QString reply = QStringLiteral("On my way, labs at 10 ") + tag;
    QString replyUuid;
    QObject::connect(chat, &ChatWidget::chatMessageSent, [&](const core::connect::ChatMessage& message) {
        replyUuid = message.metadata.uuid;
    });
    SpellTextEdit* input = chat->form()->textEdit;
    input->setFocus();
    QTest::keyClicks(input, reply);
    shoot(QStringLiteral("06-reply-typed"));
    QTest::keyClick(input, Qt::Key_Return, ChatWidget::sendKeyOption() == ChatWidget::SendOnEnter
                                               ? Qt::NoModifier
                                               : Qt::ShiftModifier);
    EXPECT_EQ(input->toPlainText(), QString());
    EXPECT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withText(reply), 30000)
                     .isEmpty())
        << bobSession->transcript().toStdString();
    ASSERT_FALSE(replyUuid.isEmpty());
    EXPECT_TRUE(processEventsUntil([&] { return statusShown(page, replyUuid) == QLatin1String("Read"); }, 30000))
        << statusShown(page, replyUuid).toStdString();

    // Bob's answer reaches the open conversation.
    const QString answer = QStringLiteral("Thanks, see you at 10 ") + tag;
    send(*bobSession, alice.kivoId, answer);
    ASSERT_TRUE(processEventsUntil([&] { return pageTexts(page).contains(answer); }, 30000))
        << pageTexts(page).join(QLatin1Char('|')).toStdString();
    const QStringList shown = pageTexts(page);
    EXPECT_LT(shown.indexOf(first), shown.indexOf(reply));
    EXPECT_LT(shown.indexOf(reply), shown.indexOf(answer));
    shoot(QStringLiteral("07-answer-received"));

    // Closed by the user: asked, kept running, the choice remembered. With
    // no tray on this display it is minimised rather than hidden beyond reach.
    bool asked = false;
    answerCloseQuestion(QStringLiteral("Keep it running in the background"), true, &asked);
    userClose(window);
    EXPECT_TRUE(asked);
    ASSERT_TRUE(processEventsUntil([&] { return window->isMinimized(); }, 10000));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
    shoot(QStringLiteral("09-closed-minimised"));
    // What a second start of the program asks of the running one.
    emit application->messageReceived(QStringLiteral("activate"));
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible() && !window->isMinimized(); }, 10000));
    shoot(QStringLiteral("10-restored"));

    // Where a tray exists the window goes to it, without asking again.
    window->setTrayAvailableCheck([] { return true; });
    bool askedAgain = false;
    answerCloseQuestion(QStringLiteral("Cancel"), false, &askedAgain);
    userClose(window);
    EXPECT_FALSE(askedAgain);
    ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }, 10000));
    // A message while the window is away: the popup tells of it, and the
    // conversation's row (at the top) shows it.
    const QString away = QStringLiteral("Are you still on the ward? ") + tag;
    const qint64 earlierRow = popupRowFrom(bob.kivoId);
    send(*bobSession, alice.kivoId, away);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(away); }, 30000));
    EXPECT_TRUE(processEventsUntil(
        [&] { return popupRowFrom(bob.kivoId) >= 0 && popupRowFrom(bob.kivoId) != earlierRow; }, 10000));
    EXPECT_TRUE(processEventsUntil([&] {
        QListWidgetItem* top = conversationRow(roster);
        return top && top->data(LastMessageTextRole).toString() == away;
    }, 10000));
    shoot(QStringLiteral("11-closed-to-the-tray-message-arrives"));
    emit application->messageReceived(QStringLiteral("activate"));
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }, 10000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    shoot(QStringLiteral("12-restored-from-the-tray"));
    // What came while it was away is on the page.
    EXPECT_TRUE(processEventsUntil([&] { return pageTexts(page).contains(away); }, 10000));

    // The logout ends in the login window; Bob's session ends cleanly.
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil(
        [&] { return application->loginState() == KivoApplication::LoggedOut && dialog() && dialog()->isVisible(); },
        20000));
    EXPECT_FALSE(application->mainWindow());
    shoot(QStringLiteral("13-logged-out"));
    EXPECT_EQ(bobSession->logout(), 0);
}


TEST_F(TwoPrograms, AWritesFromTheRosterBOpensItAndASeesReadARecallsItBothLogOutAndQuit)
{
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    // Both sign in through their login windows; Alice left, Bob right.
    SignedInWindow alices;
    ASSERT_NO_FATAL_FAILURE(
        signInThroughTheLoginWindow(QStringLiteral("01-alice-login-window"), &alices, QPoint(0, 0)));
    MainWindow* window = alices.window;
    RosterWidget* roster = alices.roster;
    ChatWidget* chat = alices.chat;

    std::unique_ptr<kivo::test::HeadlessProcess> bobs = startBobsProgram();
    ASSERT_TRUE(bobs);
    const QJsonObject signedIn = perform(*bobs, QStringLiteral("login %1 %2").arg(bob.email, bob.password),
                                         QStringLiteral("logged-in"));
    ASSERT_TRUE(ok(signedIn)) << bobs->transcript().toStdString() << bobs->standardError().toStdString();
    EXPECT_EQ(signedIn.value(QStringLiteral("kivo_id")).toString(), bob.kivoId);
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("place 1300 0"), QStringLiteral("placed"))));
    shoot(QStringLiteral("02-both-signed-in"));

    // Alice opens a conversation with Bob from her roster: his row, then
    // "Start New Conversation" on the page it shows.
    ASSERT_NO_FATAL_FAILURE(clickContactRow(roster, bob.kivoId));
    QPushButton* start = chat->form()->newConversationFrame->findChild<QPushButton*>(QStringLiteral("newConversationButton"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(processEventsUntil([&] { return start->isVisible(); }, 10000));
    shoot(QStringLiteral("03-alice-opened-bob-from-the-roster"));
    QTest::mouseClick(start, Qt::LeftButton);
    SpellTextEdit* input = chat->form()->textEdit;
    ASSERT_TRUE(processEventsUntil([&] { return chat->isVisible() && input->isVisible() && input->isEnabled(); }, 10000));

    // She types and sends with the send key.
    const QString text = QStringLiteral("Patient in bed 7 asks for you ") + tag;
    QString uuid;
    QObject::connect(chat, &ChatWidget::chatMessageSent,
                     [&](const core::connect::ChatMessage& message) { uuid = message.metadata.uuid; });
    input->setFocus();
    QTest::keyClicks(input, text);
    shoot(QStringLiteral("04-alice-typed"));
    QTest::keyClick(input, Qt::Key_Return,
                    ChatWidget::sendKeyOption() == ChatWidget::SendOnEnter ? Qt::NoModifier : Qt::ShiftModifier);
    ASSERT_TRUE(processEventsUntil([&] { return !uuid.isEmpty(); }, 10000));
    QWebView* page = chat->form()->webView2;
    EXPECT_TRUE(processEventsUntil([&] { return pageTexts(page).contains(text); }, 10000));

    // Bob's program: the popup tells of it and the conversation tops his recent list.
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("popup-from %1").arg(alice.kivoId), QStringLiteral("popup"))))
        << bobs->transcript().toStdString();
    const QJsonObject top = perform(*bobs, QStringLiteral("recent-top %1").arg(text), QStringLiteral("recent-top"));
    EXPECT_TRUE(ok(top)) << bobs->transcript().toStdString();
    shoot(QStringLiteral("05-bob-popup-and-recent-list"));

    // Bob brings his window to the front and opens it; Alice's page says it was read.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("activate"), QStringLiteral("active"))));
    const QJsonObject opened = perform(*bobs, QStringLiteral("open-top"), QStringLiteral("opened"));
    EXPECT_TRUE(ok(opened)) << bobs->transcript().toStdString();
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("page-has %1").arg(text), QStringLiteral("page"))))
        << bobs->transcript().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return statusShown(page, uuid) == QLatin1String("Read"); }, 30000))
        << statusShown(page, uuid).toStdString();
    shoot(QStringLiteral("06-bob-opened-alice-sees-read"));

    // Alice recalls it from her page: a right click on her message, "Recall"
    // in its menu, "Yes" to the question. Bob's page shows it recalled.
    const std::shared_ptr<bool> picked =
        pickFromMenuWhenShown(QStringLiteral("Recall"), [&] { shoot(QStringLiteral("07-alice-message-menu")); });
    bool answered = false;
    kivo::test::whenReady([&] { return readyQuestion(window); },
                          [&] {
                              PopupSheet* question = readyQuestion(window);
                              shoot(QStringLiteral("08-alice-recall-question"));
                              answered = true;
                              kivo::test::clickPageItem(question, QStringLiteral("primaryOptionButton"));
                          },
                          30000);
    rightClickMessage(window, page, uuid);
    EXPECT_TRUE(processEventsUntil([&] { return answered; }, 30000)) << "menu entry picked: " << *picked;
    EXPECT_TRUE(*picked);
    EXPECT_TRUE(processEventsUntil([&] { return kivo::test::shownRecalled(page, uuid); }, 10000))
        << kivo::test::bubbleClasses(page, uuid).toStdString();
    const QJsonObject recalled =
        perform(*bobs, QStringLiteral("page-recalled %1").arg(uuid), QStringLiteral("recalled"));
    EXPECT_TRUE(ok(recalled)) << bobs->transcript().toStdString();
    const QJsonArray bobsTexts = recalled.value(QStringLiteral("texts")).toArray();
    EXPECT_FALSE(bobsTexts.contains(text)) << bobs->transcript().toStdString();
    EXPECT_TRUE(bobsTexts.contains(QStringLiteral("Message recalled by the sender"))) << bobs->transcript().toStdString();
    // Nor does his new-message popup go on showing it.
    EXPECT_FALSE(recalled.value(QStringLiteral("popup_texts")).toArray().contains(text))
        << bobs->transcript().toStdString();
    shoot(QStringLiteral("09-alice-recalled-bob-sees-it-recalled"));

    // Both log out and quit with the main menu's "Quit": Bob's program ends
    // with exit code 0; Alice's event loop, run here as the program runs it,
    // ends once her logout is through.
    EXPECT_EQ(bobs->logout(30000), 0) << bobs->transcript().toStdString() << bobs->standardError().toStdString();
    shoot(QStringLiteral("10-bob-quit"));
    bool quitPicked = false;
    bool windowOutlivedTheMenu = false;
    QTimer::singleShot(0, application.get(), [&] {
        quitPicked = kivo::test::chooseFromMainMenu(roster, QStringLiteral("Quit"));
        // The logout, which deletes the window and its menu, waits for the menu's click to end.
        windowOutlivedTheMenu = application->mainWindow() == window;
    });
    // Bounded: a quit that never comes ends the loop with a code of its own.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    EXPECT_EQ(application->exec(), 0);
    guard.stop();
    EXPECT_TRUE(quitPicked);
    EXPECT_TRUE(windowOutlivedTheMenu);
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    EXPECT_FALSE(application->mainWindow() && application->mainWindow()->isVisible());
    EXPECT_FALSE(dialog() && dialog()->isVisible());
    shoot(QStringLiteral("11-both-quit"));
}

// With a system tray on the display, as real desktops have one, the program
// quits cleanly through each of its quit paths: the tray icon's menu, the
// main menu, and the window's close answered "Quit the app". Each time the
// process ends with code 0, on no signal.
TEST_F(TwoPrograms, WithASystemTrayEveryQuitPathEndsTheProgramCleanly)
{
    kivo::test::SystemTrayHost tray(display);
    ASSERT_TRUE(tray.start()) << "wmdocker did not start (scripts/setup installs it): "
                              << tray.output().toStdString();

    for (const QString& command : {QStringLiteral("tray-quit"), QStringLiteral("logout"), QStringLiteral("close-quit")}) {
        SCOPED_TRACE(command.toStdString());
        std::unique_ptr<kivo::test::HeadlessProcess> bobs = startBobsProgram();
        ASSERT_TRUE(bobs);
        const QJsonObject signedIn = perform(*bobs, QStringLiteral("login %1 %2").arg(bob.email, bob.password),
                                             QStringLiteral("logged-in"));
        ASSERT_TRUE(ok(signedIn)) << bobs->transcript().toStdString() << bobs->standardError().toStdString();
        EXPECT_TRUE(signedIn.value(QStringLiteral("tray")).toBool()) << "no system tray on the display";
        const QJsonObject quitting = perform(*bobs, command, QStringLiteral("quitting"));
        EXPECT_FALSE(quitting.isEmpty()) << bobs->transcript().toStdString();
        EXPECT_EQ(bobs->waitForExit(30000), 0) << bobs->transcript().toStdString() << "\n"
                                              << bobs->standardError().right(20000).toStdString();
    }
}

} // namespace
