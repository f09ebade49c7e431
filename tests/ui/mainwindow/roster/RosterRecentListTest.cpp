/*
 * Checks the list of recent conversations: how it fills and pages, what its rows say, how messages
 * move them, and how rows are muted, deleted and opened. Row 0 is "Show earlier conversations", so
 * the conversations start at row 1 and rows() is one more than their number. Conversations are
 * stored with an age in minutes and listed newest first. Tests store their data, build the roster,
 * then call its slots, send it mouse events or let the engine receive a message, and compare the
 * rows with the store. Questions the roster asks are collected in the fixture's questions and
 * answered by its answer flag.
 */
#include "RosterTestFixture.h"
#include "chat/SheetAnswers.h"

#include "dao/KivoGroupDao.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "models/KivoGroup.h"
#include "ui/mainwindow/roster/RecentItemDelegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSqlQuery>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using namespace kivo::test;

namespace {

class RosterRecentList : public RosterTest
{
protected:
    // Chooses the entry of the context menu that a right-click on the row
    // opens, once the menu is up; bounded. The entries' texts, in order.
    QStringList rightClickAndChoose(int row, const QString& entry)
    {
        // Sending the event does not return while the menu is open, so the work is done by a timer
        // that fires inside the menu's own event loop. The timer is local and has to be started
        // before the event is sent.
        QStringList entries;
        bool chosen = false;
        QTimer poll;
        QDeadlineTimer deadline(10000);
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu) {
                // Noted while the menu is still up, before the chosen action can change the rows
                // or the selection.
                selectedWhenMenuUp.clear();
                for (QListWidgetItem* item : list()->selectedItems())
                    selectedWhenMenuUp << item->data(ConversationIdRole).toInt();
                // The loop goes on after the match, so the caller gets the entries below the
                // chosen one too. actions() returns a copy of the list, which the triggered action
                // cannot change under the loop.
                for (QAction* action : menu->actions()) {
                    entries << action->text();
                    if (action->text() == entry && !chosen) {
                        chosen = true;
                        // Closed before the action runs, so that the menu is no longer the open
                        // popup when the action asks a question or removes the row.
                        menu->close();
                        action->trigger();
                    }
                }
                // Without a match the menu is closed all the same. Otherwise the event would never
                // return, and the test would hang where it should fail on the missing entry.
                if (!chosen)
                    menu->close();
                poll.stop();
            } else if (deadline.hasExpired()) {
                poll.stop();
            }
        });
        poll.start();
        // What the platform sends for a right-click; no press reaches the
        // list, so the selection stays where it was.
        const QPoint point = list()->visualItemRect(list()->item(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, list()->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(list()->viewport(), &event);
        EXPECT_TRUE(chosen) << entry.toStdString();
        return entries;
    }

    // The conversations whose rows were selected while the last menu was up. It is renewed only
    // when a menu opens, so it is worth reading only after a rightClickAndChoose() that found one.
    QList<int> selectedWhenMenuUp;

    void showRoster()
    {
        // Tests that click on rows need this and not just makeRoster(): the list must be laid out
        // at a real size for the rows' rectangles to be where a click lands. It ends on the recent
        // page, so conversations the first fill should list are stored before it.
        makeRoster();
        roster->setParent(window.get());
        roster->resize(420, 700);
        window->show();
        roster->show();
        roster->showRecent();
    }
};

// The first fill is the first page and every active conversation with an
// unread message, however far down: not every conversation between them,
// which made one peer's thousands of conversations a refill of seconds.
// "Show earlier conversations" then puts each older page in its place among
// the unread ones, listing none twice.
TEST_F(RosterRecentList, TheFirstFillListsTwentyAndEveryActiveUnreadConversation)
{
    // The conversation at index i is i minutes old, so the order of ids is also the order of the
    // list, and slices of ids can be compared with it directly.
    QList<int> ids;
    for (int i = 0; i < 45; ++i)
        ids << conversation(QStringLiteral("u101"), i, QStringLiteral("Topic %1").arg(i));
    makeRoster();
    EXPECT_EQ(rows(), 1 + RosterWidget::firstPageSize);
    EXPECT_EQ(list()->item(0), roster->showEarlierItem());
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("Show earlier conversations"));
    EXPECT_EQ(listedConversations(), ids.mid(0, 20));

    // Unread in the page, beyond it and at the very end.
    for (const int i : {3, 22, 30, 44})
        storedMessage(ids.at(i), QStringLiteral("u101"), QStringLiteral("still there?"));
    // Unread in a conversation that is deleted: never listed.
    const int gone = conversation(QStringLiteral("u102"), 100);
    storedMessage(gone, QStringLiteral("u102"), QStringLiteral("old news"));
    ASSERT_TRUE(ConversationDao::setStatus(gone, Conversation::Deleted, db()));
    // False fills the list from the start again, true adds the next older page to it.
    roster->populateRecentList(false);
    const QList<int> beyond{ids.at(22), ids.at(30), ids.at(44)};
    // Index 3 is already in the page and is not repeated, so 23 conversations are listed. Rows 1
    // to 20 are the page, and row 21, the first one marked as beyond it, is index 22.
    EXPECT_EQ(listedConversations(), ids.mid(0, 20) + beyond);
    EXPECT_EQ(data(21, UnreadCountRole).toInt(), 1);
    EXPECT_TRUE(data(21, BeyondPagesRole).toBool());
    EXPECT_FALSE(data(20, BeyondPagesRole).toBool());

    // The next page goes around the unread ones it reaches; the last stays
    // below it.
    roster->populateRecentList(true);
    // Now 0 to 39 are there as pages, with 44 after them in row 41. Index 22 is in row 23 and has
    // lost its mark, since a page covers it now.
    EXPECT_EQ(listedConversations(), ids.mid(0, 40) + ids.mid(44));
    EXPECT_FALSE(data(23, BeyondPagesRole).toBool());
    EXPECT_TRUE(data(41, BeyondPagesRole).toBool());

    // One that moves to the top is part of the first page: the next page
    // starts where the store's does, and lists it once.
    ASSERT_TRUE(
        ConversationDao::setLastUpdated(ids.at(44), QDateTime(QDate(2024, 3, 4), QTime(13, 0)), db()));
    // The date moves the conversation up in the store, the sent message moves it up in the list.
    // Both are needed, because the next page is right only while the two orders agree.
    roster->onChatMessageSent(unreadChatMessage(ids.at(44), QString::fromLatin1(me), QStringLiteral("u101"),
                                                QStringLiteral("here"), ChatMessage::Normal));
    ASSERT_EQ(listedConversations().value(0), ids.at(44));
    EXPECT_FALSE(data(1, BeyondPagesRole).toBool());
    // Before this call 41 conversations are listed: 44 and 0 to 39. The last page adds 40 to 43,
    // which makes 45 with none listed twice.
    roster->populateRecentList(true);
    EXPECT_EQ(listedConversations(), ids.mid(44) + ids.mid(0, 44));
    roster->populateRecentList(true);
    EXPECT_EQ(toast->text(), QStringLiteral("There are no earlier conversations"));
    EXPECT_EQ(rows(), 46);
}

TEST_F(RosterRecentList, ShowEarlierAddsTheNextPageAndSaysWhenThereIsNone)
{
    // 23 conversations are one full page of 20 and a rest of 3, so the rows go from 21 to 24. Only
    // the call after that finds nothing and says so.
    for (int i = 0; i < 23; ++i)
        conversation(QStringLiteral("u101"), i, QStringLiteral("Topic %1").arg(i));
    makeRoster();
    ASSERT_EQ(rows(), 21);
    roster->populateRecentList(true);
    EXPECT_EQ(rows(), 24);
    EXPECT_TRUE(toast->text().isEmpty() || !toast->isVisible());
    roster->populateRecentList(true);
    EXPECT_EQ(rows(), 24);
    EXPECT_EQ(toast->text(), QStringLiteral("There are no earlier conversations"));
}

TEST_F(RosterRecentList, TitlesSortTheNamesAndMarkBroadcastsAndMissingChats)
{
    kx::Multiparty chat;
    chat.kivoId = "mp-1";
    // The row's title is made from the participants' names and not from this name.
    chat.name = "Ward 3";
    // Given out of order, so that the sorted names and ids expected below cannot come from the
    // order of insertion. Alice's own id is among them and is shown like the others.
    for (const char* id : {"u103", "u100", "u102"})
        chat.participants.insert(kx::Multiparty::Participant(id, ""));
    ASSERT_TRUE(MultiPartyChatDao::storeChat(chat, MultiPartyChatDao::InsertOrUpdate));
    const int ward = conversation(QStringLiteral("mp-1"), 1);
    const int broadcast = conversation(QStringLiteral("u101"), 2, QStringLiteral("All"), Conversation::SentBroadcast);
    KivoGroup cardiology;
    cardiology.kivoId = QStringLiteral("g-card");
    cardiology.name = QStringLiteral("Cardiology");
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(cardiology, db()));
    storeContact(QStringLiteral("g-card"), SipContact::Group);
    // Only the contact is stored, with no chat behind it. The row is still listed, with an error
    // text for its title.
    storeContact(QStringLiteral("mp-gone"), SipContact::Multiparty);
    const int missing = conversation(QStringLiteral("mp-gone"), 3);
    const int group = conversation(QStringLiteral("g-card"), 4);
    makeRoster();

    ASSERT_EQ(listedConversations(), (QList<int>{ward, broadcast, missing, group}));
    EXPECT_EQ(list()->item(1)->text(), QStringLiteral("Archer, Alice; Brooks, Ben; Gale, Gus"));
    EXPECT_EQ(data(1, ParticipantIdsRole).toStringList(), (QStringList{"u100", "u102", "u103"}));
    EXPECT_EQ(list()->item(2)->text(), QStringLiteral("Baker, Bob (Broadcast)"));
    EXPECT_EQ(list()->item(3)->text(), QStringLiteral("<Error: missing MP>"));
    EXPECT_EQ(list()->item(4)->text(), QStringLiteral("Cardiology"));
    EXPECT_EQ(data(4, ContactTypeRole).toInt(), 2);
    // An id and a type that lead to no participants still give a list with one text in it, so that
    // a title is never empty here.
    EXPECT_EQ(roster->displayName(QStringLiteral("x"), 7, nullptr),
              (QStringList{"<Error: unknown participants>"}));

    // The refreshed title joins the same names with commas, where the first fill put semicolons
    // between them.
    roster->onConversationParticipantsChanged(ward);
    EXPECT_EQ(list()->item(1)->text(), QStringLiteral("Archer, Alice, Brooks, Ben, Gale, Gus"));
}

TEST_F(RosterRecentList, PreviewsShowRecallsAttachmentNamesAndMarkupAsText)
{
    // The recalled message still holds its text, and the preview has to replace it, not add to it.
    ChatMessage recalled = unreadChatMessage(1, "u101", me, "secret", ChatMessage::Normal);
    recalled.recallStatus = 2;
    EXPECT_EQ(RosterWidget::previewOf(recalled), QStringLiteral("(recalled)"));

    // With no text of its own, the message is previewed by the name of its attachment.
    ChatMessage file = unreadChatMessage(1, "u101", me, QString(), ChatMessage::Normal);
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->fileName = QStringLiteral("x-ray.png");
    file.addAttachment(attachment);
    EXPECT_EQ(RosterWidget::previewOf(file), QStringLiteral("x-ray.png"));

    // Flagged, but the attachment rows are gone: nothing to show, no crash.
    ChatMessage lost = unreadChatMessage(1, "u101", me, QString(), ChatMessage::Normal);
    lost.hasAttachment = true;
    EXPECT_EQ(RosterWidget::previewOf(lost), QString());

    const int id = conversation(QStringLiteral("u101"), 1);
    const QString markup = QStringLiteral("<b>x</b> & <img src=x>");
    storedMessage(id, QStringLiteral("u101"), markup);
    makeRoster();
    ASSERT_EQ(rows(), 2);
    // The role keeps the text exactly as it was sent; it is turned into HTML only when the row is
    // drawn.
    EXPECT_EQ(data(1, LastMessageTextRole).toString(), markup);
    QTextDocument shown;
    // Reading the HTML back as plain text proves the escaping: if html() let the tags through, the
    // document would take them as formatting and they would be gone from the text.
    shown.setHtml(RecentItemDelegate::html(data(1, LastMessageTextRole).toString(), Qt::black, false));
    EXPECT_EQ(shown.toPlainText(), markup);
}

// The acceptance path: a message the engine receives moves its conversation
// to the top with its text and a fresh unread count.
TEST_F(RosterRecentList, AReceivedMessageMovesItsConversationToTheTopWithTheNewPreview)
{
    const int ben = conversation(QStringLiteral("u102"), 1);
    const int bob = conversation(QStringLiteral("u101"), 5);
    // The last argument keeps this message out of the unread count, so the count of 1 expected
    // below is the new message's alone.
    storedMessage(bob, QStringLiteral("u101"), QStringLiteral("earlier"), true);
    showRoster();
    ASSERT_EQ(listedConversations(), (QList<int>{ben, bob}));
    // Row 1 is Ben's. When Bob's row goes above it, Ben's becomes row 2 and has to take the
    // selection along.
    list()->setCurrentRow(1);

    receive(QStringLiteral("u101"), QStringLiteral("Bed <4> & 5 are free"));
    // receive() goes through the engine, so the row moves only once events have been processed.
    // The wait ends as soon as Bob is on top.
    ASSERT_TRUE(processEventsUntil([&] { return listedConversations().value(0) == bob; }, 10000));
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));
    EXPECT_EQ(data(1, LastMessageTextRole).toString(), QStringLiteral("Bed <4> & 5 are free"));
    EXPECT_EQ(data(1, UnreadCountRole).toInt(), 1);
    // The row selected before stays selected.
    EXPECT_TRUE(list()->item(2)->isSelected());

    // A conversation that was not listed yet gets a row at the top.
    receive(QStringLiteral("u103"), QStringLiteral("new here"), QStringLiteral("Night"));
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 4; }, 10000));
    EXPECT_EQ(data(1, ContactKivoIdRole).toString(), QStringLiteral("u103"));
    EXPECT_EQ(data(1, LastMessageTextRole).toString(), QStringLiteral("new here"));
}

// The messages the server kept come as a dump at sign-in: the list is moved
// once at the dump's end, each conversation by its newest message in the
// order they came, not once per message.
TEST_F(RosterRecentList, AMessageDumpMovesTheListOnceAtItsEnd)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    const int ben = conversation(QStringLiteral("u102"), 5);
    showRoster();
    ASSERT_EQ(listedConversations(), (QList<int>{bob, ben}));

    // Far more messages are announced than the 20 that follow, so the dump cannot end by its count
    // being reached, only by the call that finishes it.
    sip->setPendingMessagesCountFromSipThread(1000);
    for (int i = 0; i < 20; ++i) {
        // Even numbers are Bob's and odd ones Ben's, so Bob's newest is "kept 18" and Ben's is
        // "kept 19".
        const bool fromBen = i % 2 == 1;
        roster->onChatMessageReceived(storedMessage(fromBen ? ben : bob,
                                                    fromBen ? QStringLiteral("u102") : QStringLiteral("u101"),
                                                    QStringLiteral("kept %1").arg(i)));
    }
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben})) << "moved during the dump";
    EXPECT_EQ(roster->recentListUpdatesForDumps(), 0);

    sip->onMessageDumpFinishedFromSipThread(false);
    ASSERT_TRUE(processEventsUntil([&] { return roster->recentListUpdatesForDumps() == 1; }, 5000));
    // Ben's "kept 19" came last: his row is on top, each with its newest text.
    EXPECT_EQ(listedConversations(), (QList<int>{ben, bob}));
    EXPECT_EQ(data(1, LastMessageTextRole).toString(), QStringLiteral("kept 19"));
    EXPECT_EQ(data(2, LastMessageTextRole).toString(), QStringLiteral("kept 18"));

    // After the dump, a message moves its row at once.
    roster->onChatMessageReceived(storedMessage(bob, QStringLiteral("u101"), QStringLiteral("after")));
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));
    // The counter covers moves made for dumps only, so the message that came after it does not
    // raise it.
    EXPECT_EQ(roster->recentListUpdatesForDumps(), 1);
}

TEST_F(RosterRecentList, WhileSearchingOrForACareChannelInConversationModeTheListStays)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    const int ben = conversation(QStringLiteral("u102"), 5);
    showRoster();
    ASSERT_EQ(listedConversations(), (QList<int>{bob, ben}));

    auto* search = roster->findChild<QLineEdit*>(QStringLiteral("searchLineEdit"));
    // Any text in the search field holds the list still, so that results do not shift while the
    // user looks at them. Clearing it does not make up for the move: Ben is still below Bob at the
    // end.
    search->setText(QStringLiteral("bo"));
    ChatMessage m = storedMessage(ben, QStringLiteral("u102"), QStringLiteral("found you"));
    roster->onChatMessageReceived(m);
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));
    search->clear();

    // Stored after the roster was built and newer than both others, so it would stand on top if
    // the list took it in. Its first message only brings up the button of its category.
    const int care = conversation(QStringLiteral("u103"), 0);
    makeCareChannel(care);
    auto* careButton = roster->findChild<QWidget*>(QStringLiteral("careChannelsCategoryButton"));
    EXPECT_FALSE(careButton->isVisible());
    roster->onChatMessageReceived(storedMessage(care, QStringLiteral("u103"), QStringLiteral("vitals")));
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));
    EXPECT_TRUE(careButton->isVisible());
}

// A care channel's row shows its patient from the stored encounter, also
// after a new message.
TEST_F(RosterRecentList, ACareChannelsRowShowsItsPatient)
{
    const int care = conversation(QStringLiteral("u103"), 2);
    storedMessage(care, QStringLiteral("u103"), QStringLiteral("vitals"));
    // The encounter is found by the conversation's uuid, so the resource has to carry exactly that
    // as its id.
    const QString uuid = ConversationDao::selectOneBy(ConversationDao::Id, care, db()).conversationUuid;
    // The patient is reached through the reference "#p1" to the contained resource, and floor and
    // room by the ids of the two locations. The second given name is cut to its initial, which
    // makes "Doe, John Q.", and "male" becomes "M".
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(
        R"({"resourceType":"Encounter","id":")" + uuid.toStdString() +
        R"(","patient":{"reference":"#p1"},"contained":[{"resourceType":"Patient","id":"p1","gender":"male",)"
        R"("name":[{"given":["John","Quinn"],"family":["Doe"]}]},)"
        R"({"resourceType":"Location","id":"location-floor","name":"3"},)"
        R"({"resourceType":"Location","id":"location-room","name":"12"}]})"));
    showRoster();
    roster->onRecentCategoryCareChannelsClicked();
    ASSERT_EQ(listedConversations(), (QList<int>{care}));
    // For a care channel this role holds the patient's name, not the text "vitals" of its last
    // message.
    EXPECT_EQ(data(1, LastMessageTextRole).toString(), QStringLiteral("Doe, John Q."));
    EXPECT_EQ(data(1, SubjectRole).toString(), QStringLiteral("M, Floor 3, Room 12"));
    EXPECT_EQ(data(1, RoomRole).toString(), QStringLiteral("Room 12"));
    // The encounter names no picture, and the row has one to draw all the same.
    EXPECT_FALSE(data(1, PatientAvatarRole).value<QPixmap>().isNull());

    roster->onChatMessageReceived(storedMessage(care, QStringLiteral("u103"), QStringLiteral("labs back")));
    EXPECT_EQ(data(1, LastMessageTextRole).toString(), QStringLiteral("Doe, John Q."));
}

TEST_F(RosterRecentList, MuteAndDeleteActOnTheRowUnderThePointer)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    const int ben = conversation(QStringLiteral("u102"), 5);
    showRoster();
    ASSERT_EQ(listedConversations(), (QList<int>{bob, ben}));
    // Bob's row is selected and Ben's is the one pointed at, so an entry that went by the
    // selection would act on the wrong conversation.
    list()->setCurrentRow(1);
    ASSERT_TRUE(list()->item(1)->isSelected());

    EXPECT_EQ(rightClickAndChoose(2, QStringLiteral("Mute")),
              (QStringList{"Mute", "Delete", "Delete All"}));
    EXPECT_EQ(selectedWhenMenuUp, (QList<int>{bob}));
    // The mark on the row may come later than the click, so it is waited for. The store is read
    // only after that.
    ASSERT_TRUE(processEventsUntil([&] { return data(2, MutedRole).toBool(); }, 10000));
    EXPECT_TRUE(ConversationDao::muted(ben, db()));
    EXPECT_FALSE(ConversationDao::muted(bob, db()));
    EXPECT_FALSE(data(1, MutedRole).toBool());
    // The entry is labelled from the pointed row.
    EXPECT_EQ(rightClickAndChoose(2, QStringLiteral("Unmute")).value(0), QStringLiteral("Unmute"));
    ASSERT_TRUE(processEventsUntil([&] { return !data(2, MutedRole).toBool(); }, 10000));

    list()->setCurrentRow(1);
    // The question is answered with no: it is asked once, and the row stays.
    answer = false;
    rightClickAndChoose(2, QStringLiteral("Delete"));
    EXPECT_EQ(questions, (QStringList{"Delete conversation?"}));
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));

    answer = true;
    rightClickAndChoose(2, QStringLiteral("Delete"));
    EXPECT_EQ(selectedWhenMenuUp, (QList<int>{bob}));
    EXPECT_EQ(listedConversations(), (QList<int>{bob}));
    // A deleted conversation keeps its record and is only marked, which is why it can still be
    // read from the store here.
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, ben, db()).status, Conversation::Deleted);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, bob, db()).status, Conversation::Active);
}

TEST_F(RosterRecentList, TheChatViewsDeleteRemovesTheOpenConversationAndAsksItToClose)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    const int ben = conversation(QStringLiteral("u102"), 5);
    showRoster();
    list()->setCurrentRow(1);
    roster->onConversationOpen(ben);
    // Bob's row is made current again after Ben's conversation was opened, so that the selected
    // row and the open conversation differ. The deletion has to go by the open one.
    list()->setCurrentRow(1);
    QList<int> closed;
    QObject::connect(roster.get(), &RosterWidget::closeConversationRequested, [&](int id) { closed << id; });
    roster->deleteOpenConversation();
    EXPECT_EQ(closed, (QList<int>{ben}));
    EXPECT_EQ(listedConversations(), (QList<int>{bob}));
}

TEST_F(RosterRecentList, DeleteAllLeavesOnlyTheShowEarlierRowOfTheModeShown)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    conversation(QStringLiteral("u102"), 5);
    const int care = conversation(QStringLiteral("u103"), 2);
    makeCareChannel(care);
    showRoster();
    roster->onRecentCategoryCareChannelsClicked();
    ASSERT_EQ(listedConversations(), (QList<int>{care}));
    // Deletes only what the tab in front lists. Bob's conversation, which belongs to the other
    // tab, must still be active afterwards.
    roster->deleteAllConversation();
    EXPECT_EQ(questions.value(0),
              QStringLiteral("<html>Are you sure you want to <strong>delete all</strong> Care Channels?</html>"));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, bob, db()).status, Conversation::Active);

    roster->onRecentCategoryConversationsClicked();
    // The "Show earlier conversations" row, Bob and Ben: neither was touched by the deletion in
    // the other tab.
    ASSERT_EQ(rows(), 3);
    roster->deleteAllConversation();
    EXPECT_EQ(questions.value(1),
              QStringLiteral("<html>Are you sure you want to <strong>delete all</strong> conversations?</html>"));
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, -1, 0, db()).isEmpty());
}

// The store refuses the deletion (a trigger stands for a full disk): the
// row stays, the user is told, and nothing of the conversation changed, its
// messages' marks included; once the store takes it, the row goes. "Delete
// All" keeps what it could not delete the same way.
TEST_F(RosterRecentList, ADeletionTheStoreRefusesKeepsTheRowAndIsTold)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    const int ben = conversation(QStringLiteral("u102"), 5);
    storedMessage(ben, QStringLiteral("u102"), QStringLiteral("labs back"));
    showRoster();
    // The trigger refuses changes of status for Ben's conversation alone, so Bob's can still be
    // deleted while it is in place. ABORT makes the statement fail and undoes what it had changed.
    ASSERT_TRUE(QSqlQuery(db()).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF status ON "
                                                    "conversation WHEN OLD.id = %1 BEGIN SELECT "
                                                    "RAISE(ABORT, 'refused'); END")
                                         .arg(ben)));
    // Answers each warning by its main button and keeps its text, so that no sheet stays open and
    // the texts can be compared in order.
    SheetAnswers warnings([](PopupSheet* sheet) { sheet->performPrimaryAction(); });
    rightClickAndChoose(2, QStringLiteral("Delete"));
    ASSERT_TRUE(processEventsUntil([&] { return !warnings.texts.isEmpty(); }, 10000));
    EXPECT_EQ(warnings.texts, QStringList{QStringLiteral("The conversation could not be deleted. Please try again.")});
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, ben, db()).status, Conversation::Active);
    // Deleting a conversation marks its messages as well. None may keep such a mark when the
    // conversation itself stays.
    QSqlQuery marks(db());
    ASSERT_TRUE(marks.exec(QStringLiteral("SELECT COUNT(*) FROM message WHERE deleted != 0")) && marks.next());
    EXPECT_EQ(marks.value(0).toInt(), 0);

    // Bob goes and Ben stays, so the warning counts one failure, and the one that failed does not
    // hold up the other.
    roster->deleteAllConversation();
    ASSERT_TRUE(processEventsUntil([&] { return warnings.texts.size() == 2; }, 10000));
    EXPECT_EQ(warnings.texts.at(1), QStringLiteral("1 of the conversations could not be deleted. Please try again."));
    EXPECT_EQ(listedConversations(), (QList<int>{ben}));
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, bob, db()).status, Conversation::Deleted);

    ASSERT_TRUE(QSqlQuery(db()).exec(QStringLiteral("DROP TRIGGER refuse")));
    // Bob's row is gone, so Ben's has moved up to row 1.
    rightClickAndChoose(1, QStringLiteral("Delete"));
    EXPECT_TRUE(listedConversations().isEmpty());
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, ben, db()).status, Conversation::Deleted);
}

TEST_F(RosterRecentList, WithoutTheEngineDeleteLeavesTheRowAndAsksNothing)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    makeRoster();
    // With null set here the deletion has to stop before the question: the user is not asked about
    // something that cannot be carried out.
    roster->setRiruDodevar(nullptr);
    roster->onConversationOpen(bob);
    roster->deleteOpenConversation();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(listedConversations(), (QList<int>{bob}));
}

TEST_F(RosterRecentList, PickingARowOpensItsConversationOnce)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    showRoster();
    QList<int> opened;
    QObject::connect(roster.get(), &RosterWidget::conversationClicked, [&](int id) { opened << id; });
    // A click presses and releases the button and also makes the row current. All that together
    // must announce the conversation once.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list()->visualItemRect(list()->item(1)).center());
    EXPECT_EQ(opened, (QList<int>{bob}));
    EXPECT_EQ(roster->openConversationId(), bob);
    // The chat view says so; making the row current again tells it nothing new.
    roster->onConversationOpen(bob);
    EXPECT_EQ(opened, (QList<int>{bob}));
    // Clicking "Show earlier conversations" opens nothing.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list()->visualItemRect(list()->item(0)).center());
    EXPECT_EQ(opened, (QList<int>{bob}));
}

} // namespace
