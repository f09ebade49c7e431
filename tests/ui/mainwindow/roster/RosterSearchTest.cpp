// The roster's search field on the recent page: the three sections and their
// headers, the options, the text taken literally by the participants
// pattern, the full-text queries and the chat highlight, and the hand-over
// of a picked hit; on the contacts page, the list filter.
#include "EventLoopWait.h"
#include "RosterTestFixture.h"
#include "StatementCosts.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"

#include "db/DatabaseHelper.h"
#include "db/DatabaseThread.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/RecentSearch.h"
#include "ui/models/BaseMediaFileListModel.h"
#include "widget/SearchLineEdit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace kivo::test;

namespace {

// Drives the search through real key presses and mouse clicks on the roster's own widgets, then
// reads the result back from the rows of its list. Typing and reading are kept apart: type() and
// retype() only start a search, while header(), headers() and messageHits() first call settle(),
// which runs the event loop until the search has answered. A test that wants the state before the
// answer has to read the header item's text itself.
class RosterSearch : public RosterTest
{
protected:
    // The tests store their conversations and messages before calling this. The roster is a
    // top-level widget of its own, as makeRoster() gives it no parent, so it is sized and shown
    // separately from the window.
    void showRoster()
    {
        makeRoster();
        roster->resize(420, 700);
        window->show();
        roster->show();
        roster->showRecent();
    }

    // What a person types, one key at a time (each emits textEdited).
    void type(const QString& text) { QTest::keyClicks(roster->searchLineEdit(), text); }
    void retype(const QString& text)
    {
        // QLineEdit::clear() emits textChanged but not textEdited, which is the signal typing
        // gives, so the recent page's filter is reset by hand on the next line. With an empty text
        // nothing is typed afterwards and the field stays empty.
        roster->searchLineEdit()->clear();
        roster->setRecentFilter(QString(), true);
        type(text);
    }

    // The search answers from the database thread: what the list shows once
    // every answer has come (bounded).
    void settle() const
    {
        // The wait runs events instead of sleeping, so answers queued from the other thread can be
        // delivered meanwhile. A timeout is recorded by EXPECT without ending the test, and the
        // checks that follow then report what the list holds at that moment.
        EXPECT_TRUE(processEventsUntil([this] { return !roster->recentSearch()->isSearching(); }))
            << "the search did not answer";
    }
    QString header(QListWidgetItem* item) const
    {
        settle();
        return item ? item->text() : QStringLiteral("<none>");
    }
    QStringList headers() const
    {
        // Waiting here, before the three getters run, means the items are looked up only once the
        // answers are in.
        settle();
        return {header(roster->participantsHeaderItem()), header(roster->topicsHeaderItem()),
                header(roster->messagesHeaderItem())};
    }

    // Finds a widget below the roster by type and object name, and gives null when there is none.
    // The names the tests pass are therefore tied to the object names set on the roster's widgets
    // and have to change with them.
    template <typename T> T* child(const char* name) const
    {
        return roster->findChild<T*>(QLatin1String(name));
    }
    QCheckBox* box(const char* name) const { return child<QCheckBox>(name); }
    QRadioButton* radio(const char* name) const { return child<QRadioButton>(name); }
    bool allBoxesChecked() const
    {
        return box("searchParticipantsCheckBox")->isChecked() && box("searchSubjectsCheckBox")->isChecked() &&
               box("searchMessagesCheckBox")->isChecked();
    }

    // The shown rows after the messages header: the message hits.
    QList<QListWidgetItem*> messageHits() const
    {
        settle();
        QList<QListWidgetItem*> hits;
        bool after = false;
        for (int row = 0; row < rows(); ++row) {
            QListWidgetItem* item = list()->item(row);
            if (after && !item->isHidden())
                hits << item;
            // The flag is raised after the row has been judged, so the header itself is not
            // counted as a hit. Without a messages header it stays false for every row and the
            // result is empty.
            after = after || item == roster->messagesHeaderItem();
        }
        return hits;
    }
    // Collects the participant hits: the visible rows above the topics header whose MatchKindRole
    // is 1. Conversations hidden by the search are passed over. Unlike messageHits() this does not
    // wait for the database thread, so a test that needs the answers first has to settle
    // beforehand.
    QList<QListWidgetItem*> shownParticipantRows() const
    {
        QList<QListWidgetItem*> shown;
        for (int row = 0; row < rows(); ++row) {
            QListWidgetItem* item = list()->item(row);
            // Later sections are cut off here. When there is no topics header, the loop runs to
            // the end of the list and the match kind alone decides.
            if (item == roster->topicsHeaderItem())
                break;
            if (!item->isHidden() && item->data(MatchKindRole).toInt() == 1)
                shown << item;
        }
        return shown;
    }
};

TEST_F(RosterSearch, FoundCountsAreSingularAtOneAndEndInAColonWhenSomethingWasFound)
{
    // Zero takes the plural and no colon, since no rows follow. One takes the singular and 20 the
    // plural, both with the colon that leads into the hits.
    EXPECT_EQ(RosterWidget::formatFoundCountLabel(QStringLiteral("topic"), 0),
              QStringLiteral("Found 0 topics"));
    EXPECT_EQ(RosterWidget::formatFoundCountLabel(QStringLiteral("patient"), 1),
              QStringLiteral("Found 1 patient:"));
    EXPECT_EQ(RosterWidget::formatFoundCountLabel(QStringLiteral("unread message"), 20),
              QStringLiteral("Found 20 unread messages:"));
}

TEST_F(RosterSearch, TwoLettersSearchParticipantsOnlyAndAskForAThird)
{
    conversation(QStringLiteral("u101"), 1);
    conversation(QStringLiteral("u102"), 2);
    conversation(QStringLiteral("u103"), 3);
    showRoster();
    type(QStringLiteral("ba"));
    EXPECT_FALSE(roster->searchOptionsWidget()->isHidden());
    // "Baker, Bob" and "Brooks, Ben"? Only the word that starts with "ba".
    EXPECT_EQ(header(roster->participantsHeaderItem()),
              QStringLiteral("Found 1 conversation with participants:"));
    EXPECT_EQ(header(roster->topicsHeaderItem()), QStringLiteral("Type 3 letters to search for messages"));
    // Below three letters there is no messages header at all; the topics header's row carries the
    // hint for both kinds of search.
    EXPECT_EQ(roster->messagesHeaderItem(), nullptr);
    ASSERT_EQ(shownParticipantRows().size(), 1);
    EXPECT_EQ(shownParticipantRows()[0]->data(ContactKivoIdRole).toString(), QStringLiteral("u101"));

    // Deleting back to nothing brings the list back and keeps the options up.
    QTest::keyClick(roster->searchLineEdit(), Qt::Key_Backspace);
    // The second backspace empties the field. The participants header must then be gone, and since
    // listedConversations() counts every row after the first, a size of 3 also shows that no
    // header or hit was left behind.
    QTest::keyClick(roster->searchLineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(roster->participantsHeaderItem(), nullptr);
    EXPECT_EQ(listedConversations().size(), 3);
    EXPECT_FALSE(roster->searchOptionsWidget()->isHidden());

    // The clear button ends the search and hides them.
    type(QStringLiteral("gal"));
    // Three letters also start the search for topics and messages, and nothing waits for it here,
    // so the clear signal may come while answers are still outstanding. The signal is emitted
    // directly in place of a click on the button.
    EXPECT_NE(roster->participantsHeaderItem(), nullptr);
    emit roster->searchLineEdit()->clearButtonClicked();
    EXPECT_EQ(roster->participantsHeaderItem(), nullptr);
    EXPECT_TRUE(roster->searchOptionsWidget()->isHidden());
    EXPECT_EQ(listedConversations().size(), 3);
}

// Full words match a title that is the text; Starts with, any word of the
// title starting with it. Pattern characters are text.
TEST_F(RosterSearch, ParticipantsMatchWordStartsOrWholeTitlesAndTakeTheTextLiterally)
{
    conversation(QStringLiteral("u101"), 1);
    conversation(QStringLiteral("u102"), 2);
    showRoster();
    // The first conversation is a minute newer than the second and so comes first, at row 1; row 0
    // is not a conversation. Its title is taken from the list so that the full-words case can use
    // the exact text, upper-cased to show that case does not matter.
    const QString bob = list()->item(1)->text();
    // "b" finds both titles by their word starts and "bo" only one. "bo" as full words finds none,
    // because no whole title is "bo". "Baker, B" shows that the typed text may run across a word
    // boundary. Read as patterns, "b.*" and "[a-z]" would match both titles, and "(" and a lone
    // backslash would not even compile; as plain text each finds nothing.
    const struct
    {
        QString text;
        bool fullWords;
        int found;
    } cases[] = {
        {"bo", false, 1}, {"b", false, 2},   {"bo", true, 0},     {bob.toUpper(), true, 1}, {"b+", false, 0},
        {"(", false, 0},  {"b.*", false, 0}, {"[a-z]", false, 0}, {"Baker, B", false, 1},   {"\\", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        roster->searchLineEdit()->clear();
        // The steps of retype() are written out because the radio button has to be set between the
        // reset and the typing, so that the text is searched in the mode of its own case. The
        // roster is shared by all cases and keeps the last mode, hence each case sets one.
        roster->setRecentFilter(QString(), true);
        (c.fullWords ? radio("matchFullWordsRadioButton") : radio("matchStartsWithRadioButton"))
            ->setChecked(true);
        type(c.text);
        EXPECT_EQ(shownParticipantRows().size(), c.found);
    }
}

TEST_F(RosterSearch, UnreadListsUnreadMessagesWithoutTextAndTypingLeavesIt)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    const int gus = conversation(QStringLiteral("u103"), 2);
    storedMessage(bob, QStringLiteral("u101"), QStringLiteral("one"));
    storedMessage(gus, QStringLiteral("u103"), QStringLiteral("two"));
    // The third message is stored as read, so the expected count is 2 and not 3.
    storedMessage(gus, QStringLiteral("u103"), QStringLiteral("seen"), true);
    showRoster();
    roster->searchLineEdit()->setFocus();
    // With the field empty, the click alone starts the listing. The roster itself unchecks the
    // participants and topics boxes, as the checks below show.
    QTest::mouseClick(radio("matchUnreadRadioButton"), Qt::LeftButton);
    EXPECT_EQ(headers(), (QStringList{"Not searching participants", "Not searching topics",
                                      "Found 2 unread messages:"}));
    EXPECT_FALSE(box("searchParticipantsCheckBox")->isChecked());
    EXPECT_FALSE(box("searchSubjectsCheckBox")->isChecked());
    EXPECT_TRUE(box("searchMessagesCheckBox")->isChecked());
    EXPECT_EQ(messageHits().size(), 2);
    // Header, "Show earlier", the two conversations hidden, two headers, two hits.
    EXPECT_EQ(rows(), 8);

    // A received message does not move rows while results are shown.
    receive(QStringLiteral("u102"), QStringLiteral("hello"));
    // The message travels from the SIP signal through the engine to the roster's slot, yet the
    // hits shown must stay the two found when unread was chosen, although a third unread message
    // has come in.
    EXPECT_EQ(messageHits().size(), 2);

    // One letter is enough to go back to Starts with and to check all three boxes again. No name
    // among the contacts has a word starting with "t", so the participants header counts 0.
    type(QStringLiteral("t"));
    EXPECT_TRUE(radio("matchStartsWithRadioButton")->isChecked());
    EXPECT_TRUE(allBoxesChecked());
    EXPECT_EQ(header(roster->participantsHeaderItem()),
              QStringLiteral("Found 0 conversations with participants"));

    // A box clicked while unread is chosen leaves unread mode as well.
    retype(QString());
    QTest::mouseClick(radio("matchUnreadRadioButton"), Qt::LeftButton);
    // The topics box was unchecked by unread mode, so the click checks it; the participants box
    // must come back with it although it was not clicked.
    QTest::mouseClick(box("searchSubjectsCheckBox"), Qt::LeftButton);
    EXPECT_TRUE(radio("matchStartsWithRadioButton")->isChecked());
    EXPECT_TRUE(allBoxesChecked());
}

TEST_F(RosterSearch, UncheckedSectionsSayTheyAreNotSearchedAndCareChannelsSayPatients)
{
    const int ward = conversation(QStringLiteral("u101"), 1, QStringLiteral("Ward round"));
    storedMessage(ward, QStringLiteral("u101"), QStringLiteral("ward is quiet"));
    showRoster();
    // The word is in the topic and in the message but in no participant's name, so each section's
    // count shows what it looked at.
    type(QStringLiteral("ward"));
    EXPECT_EQ(headers(),
              (QStringList{"Found 0 conversations with participants", "Found 1 topic:", "Found 1 message:"}));
    // The text stays in the field while the boxes change. Each click has to renew the search by
    // itself, and the headers stay in place with a text of their own instead of disappearing.
    QTest::mouseClick(box("searchSubjectsCheckBox"), Qt::LeftButton);
    QTest::mouseClick(box("searchMessagesCheckBox"), Qt::LeftButton);
    QTest::mouseClick(box("searchParticipantsCheckBox"), Qt::LeftButton);
    EXPECT_EQ(headers(),
              (QStringList{"Not searching participants", "Not searching topics", "Not searching messages"}));

    roster->onRecentCategoryCareChannelsClicked();
    // Changing the category renames the box but keeps its state: it was unchecked as topics and is
    // still unchecked as patients, which the header below confirms.
    EXPECT_EQ(box("searchSubjectsCheckBox")->text(), QStringLiteral("Patients"));
    roster->setRecentFilter(QStringLiteral("ward"), true);
    EXPECT_EQ(header(roster->topicsHeaderItem()), QStringLiteral("Not searching patients"));
    // Two boxes are switched back on and the messages box is left off. The stored conversation has
    // no encounter, so it is not a care channel and both searched sections count 0, although its
    // topic holds "ward".
    QTest::mouseClick(box("searchSubjectsCheckBox"), Qt::LeftButton);
    QTest::mouseClick(box("searchParticipantsCheckBox"), Qt::LeftButton);
    EXPECT_EQ(headers(), (QStringList{"Found 0 care channels with participants", "Found 0 patients",
                                      "Not searching messages"}));
}

// A care channel's topic hit shows its patient and opens the channel, not a message.
TEST_F(RosterSearch, ACareChannelsTopicHitShowsItsPatient)
{
    const int care = conversation(QStringLiteral("u103"), 1, QStringLiteral("Doe admission"));
    storedMessage(care, QStringLiteral("u103"), QStringLiteral("vitals"));
    // A conversation counts as a care channel when an encounter has the same uuid, so the stored
    // uuid is read back and written into the resource as its id.
    const QString uuid = ConversationDao::selectOneBy(ConversationDao::Id, care, db()).conversationUuid;
    ASSERT_TRUE(FhirProcessor::processFhirAttachment(
        R"({"resourceType":"Encounter","id":")" + uuid.toStdString() +
        R"(","patient":{"reference":"#p1"},"contained":[{"resourceType":"Patient","id":"p1","gender":"female",)"
        R"("name":[{"given":["Jane"],"family":["Doe"]}]},)"
        R"({"resourceType":"Location","id":"location-room","name":"7"}]})"));
    showRoster();
    roster->onRecentCategoryCareChannelsClicked();
    type(QStringLiteral("admission"));
    ASSERT_EQ(header(roster->topicsHeaderItem()), QStringLiteral("Found 1 patient:"));
    // The first hit follows the topics header directly. The ASSERT on that header before this line
    // makes sure that the row exists.
    const QListWidgetItem* hit = list()->item(list()->row(roster->topicsHeaderItem()) + 1);
    // The row shows the patient where a conversation row has its last message, and "F, Room 7" in
    // place of the topic, put together from the gender "female" and the name "7" of the contained
    // location.
    EXPECT_EQ(hit->data(LastMessageTextRole).toString(), QStringLiteral("Doe, Jane"));
    EXPECT_EQ(hit->data(SubjectRole).toString(), QStringLiteral("F, Room 7"));
    EXPECT_TRUE(hit->data(CareChannelRole).toBool());
    EXPECT_FALSE(hit->data(MessageHitRole).toBool());
    EXPECT_EQ(hit->data(ConversationIdRole).toInt(), care);
}

// Quotes, brackets, plus signs and FTS operators are searched as words: no
// SQL error, and the message that holds them is found with its words marked.
TEST_F(RosterSearch, OperatorsAndQuotesAreSearchedLiterallyAndTheHitsAreMarked)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    storedMessage(bob, QStringLiteral("u101"),
                  QStringLiteral("Bed and breakfast (ICU) +1 \"urgent\" NOT later OR NEAR noon col:umn"),
                  true);
    storedMessage(bob, QStringLiteral("u101"), QStringLiteral("nothing to see"), true);
    showRoster();
    // Each text is a piece of the message or of query syntax. "AND" is found because the message
    // holds the word "and", in any case. "(((" and the three quotes contain no word, so they give
    // 0. "NEAR(bed" gives 0 although both words occur: in the message "near" is followed by
    // "noon", not by "bed". "'; DROP" has a word the message lacks.
    const struct
    {
        const char* text;
        int hits;
    } cases[] = {
        {"(ICU", 1},    {"(+1)", 1},      {"\"urgent", 1}, {"\"urgent\"", 1}, {"NOT later", 1},
        {"OR NEAR", 1}, {"bed AND", 1}, {"col:umn", 1},  {"noon*", 1},      {"(((", 0},
        {"\"\"\"", 0},      {"AND", 1},     {"NEAR(bed", 0}, {"'; DROP", 0},    {"^bed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        retype(QString::fromUtf8(c.text));
        // The expected text comes from the roster's own formatter, so the table needs only the
        // number. A search that ended in an error instead of a count would not match, not even
        // where 0 is expected.
        EXPECT_EQ(header(roster->messagesHeaderItem()),
                  RosterWidget::formatFoundCountLabel(QStringLiteral("message"), c.hits));
        // This must be an ASSERT: the size it confirms is what makes taking the first hit below
        // valid.
        ASSERT_EQ(messageHits().size(), c.hits);
        if (c.hits > 0) {
            EXPECT_TRUE(messageHits()[0]
                            ->data(LastMessageTextRole)
                            .toString()
                            .contains(RecentListWidget::delegateBeginHighlightMarker()));
        }
    }
}

// The search answers from the database thread: right after a keystroke the
// sections say they are searching, the GUI thread's connection runs none of
// the search's statements, and the page of hits comes newest first.
TEST_F(RosterSearch, TheSearchRunsOnTheDatabaseThreadAndAnswersNewestFirst)
{
    // Without the thread object the rest would prove nothing about where the search runs.
    ASSERT_NE(DatabaseThread::instance(), nullptr);
    const int bob = conversation(QStringLiteral("u101"), 1, QStringLiteral("Ward"));
    // Each id is prepended, so the list runs from note 29 down to note 0.
    QList<int> newestFirst;
    for (int i = 0; i < 30; ++i)
        newestFirst.prepend(
            storedMessage(bob, QStringLiteral("u101"), QStringLiteral("ward note %1").arg(i), true).id);
    showRoster();
    // Attached after the roster is shown, so that the statements which load the list are not
    // recorded, and before the typing, so that those of the search would be. It watches only the
    // connection of the GUI thread.
    StatementCosts guiConnection(DatabaseHelper::sqliteHandle(db()));
    type(QStringLiteral("ward"));
    // The text is read straight from the items because header() would wait for the answer and miss
    // this state. No events may be processed between the typing and these two lines.
    EXPECT_EQ(roster->topicsHeaderItem()->text(), QStringLiteral("Searching topics..."));
    EXPECT_EQ(roster->messagesHeaderItem()->text(), QStringLiteral("Searching messages..."));
    EXPECT_EQ(headers(), (QStringList{"Found 0 conversations with participants",
                                      "Found 1 topic:", "Found 20 messages:"}));
    QList<int> shown;
    for (QListWidgetItem* hit : messageHits())
        shown << hit->data(MessageIdRole).toInt();
    // Of the 30 matches the first page holds 20, which are notes 29 down to 10 in that order.
    EXPECT_EQ(shown, newestFirst.mid(0, 20));
    for (const std::string& sql : guiConnection.statements()) {
        EXPECT_EQ(sql.find("chat_message_fts"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("conversation_fts"), std::string::npos) << sql;
        // A prefix's messages are matched without the index; their snippets
        // are made in the search's own table.
        EXPECT_EQ(sql.find("message_search_page"), std::string::npos) << sql;
    }
}

TEST_F(RosterSearch, PickingAHitHandsTheChatViewEveryHitAndTheLiteralPattern)
{
    const int bob = conversation(QStringLiteral("u101"), 1, QStringLiteral("rounds (icu)"));
    const int gus = conversation(QStringLiteral("u103"), 2);
    const ChatMessage first =
        storedMessage(bob, QStringLiteral("u101"), QStringLiteral("icu bed free"), true);
    const ChatMessage second =
        storedMessage(gus, QStringLiteral("u103"), QStringLiteral("icu is full"), true);
    showRoster();
    // The three spies are attached before the typing and tell the outcomes apart: picking a
    // message hit has to emit messageClicked and not conversationClicked.
    QSignalSpy highlight(roster.get(), &RosterWidget::chatHighlightChanged);
    QSignalSpy message(roster.get(), &RosterWidget::messageClicked);
    QSignalSpy opened(roster.get(), &RosterWidget::conversationClicked);
    type(QStringLiteral("icu"));
    ASSERT_EQ(messageHits().size(), 2);
    // Typing may already have emitted highlights, so they are dropped here and the count of 1
    // below belongs to the pick alone.
    highlight.clear();
    // Making the row current is what picks it, with no click. Either hit would do, as the uuids
    // handed over cover all hits and not just the picked one.
    list()->setCurrentItem(messageHits()[1]);
    ASSERT_EQ(message.count(), 1);
    ASSERT_EQ(highlight.count(), 1);
    // The pattern is \bicu: a word boundary in front and none behind, because Starts with also has
    // to mark longer words.
    EXPECT_EQ(highlight[0][0].toString(), QStringLiteral("\\bicu"));
    QVector<QString> uuids = highlight[0][1].value<QVector<QString>>();
    // Both sides are sorted, so the test fixes which uuids are handed over and how often, but not
    // their order. The first message is expected twice, once as a message hit and once through its
    // conversation's topic "rounds (icu)".
    std::sort(uuids.begin(), uuids.end());
    // The topic hit of Bob's conversation carries its newest message too.
    QVector<QString> expected{first.metadata.uuid, first.metadata.uuid, second.metadata.uuid};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(uuids, expected);
    EXPECT_EQ(opened.count(), 0);

    // Full words, and a text holding pattern characters, reach the chat view escaped.
    retype(QStringLiteral("icu)"));
    // Changing the mode with the text in place is enough. The bracket gets a backslash and a
    // second \b closes the word, giving \bicu\)\b.
    QTest::mouseClick(radio("matchFullWordsRadioButton"), Qt::LeftButton);
    EXPECT_EQ(roster->adjustedHighlightPatternForChat(), QStringLiteral("\\bicu\\)\\b"));
    // With messages no longer searched there is nothing to mark in the chat, and the pattern is
    // empty although the field still holds text.
    QTest::mouseClick(box("searchMessagesCheckBox"), Qt::LeftButton);
    EXPECT_EQ(roster->adjustedHighlightPatternForChat(), QString());
}

// The acceptance fixture: 10,000 messages; the three sections come back,
// each limited to 20 hits, with the matched words marked.
TEST_F(RosterSearch, TenThousandMessagesGiveThreeSectionsWithMarkedHits)
{
    const QStringList words{QStringLiteral("rounds"), QStringLiteral("bed"), QStringLiteral("labs"),
                            QStringLiteral("handover"), QStringLiteral("discharge")};
    // Ten conversations alternate between two contacts. Only number 3 has a topic starting with
    // "disch", which gives the single topic hit.
    QList<int> conversations;
    for (int i = 0; i < 10; ++i)
        conversations << conversation(i % 2 ? QStringLiteral("u101") : QStringLiteral("u103"), i,
                                      i == 3 ? QStringLiteral("Discharge planning") : QStringLiteral("Ward"));
    // One transaction around all the inserts; otherwise SQLite would commit each of the 10,000
    // messages by itself, which is far slower.
    ASSERT_TRUE(db().transaction());
    // The conversation is i modulo 10 and the sender depends on whether i is even, so the sender
    // is always that conversation's contact. Message 4 reads discharge note 4 ("rounds") and
    // message 3 reads handover note 3 ("discharge"). Two of every five messages thus hold
    // "discharge", 4,000 in all, well above the limit of 20.
    for (int i = 0; i < 10000; ++i) {
        storedMessage(
            conversations[i % conversations.size()], i % 2 ? QStringLiteral("u101") : QStringLiteral("u103"),
            QStringLiteral("%1 note %2 (\"%3\")").arg(words[i % words.size()]).arg(i).arg(words[(i + 1) % 5]),
            true);
    }
    ASSERT_TRUE(db().commit());
    showRoster();
    type(QStringLiteral("disch"));
    EXPECT_EQ(headers(), (QStringList{"Found 0 conversations with participants",
                                      "Found 1 topic:", "Found 20 messages:"}));
    ASSERT_EQ(messageHits().size(), 20);
    for (QListWidgetItem* hit : messageHits()) {
        // The marker must stand directly in front of the matched letters, so a hit marked
        // elsewhere in its text fails.
        EXPECT_TRUE(hit->data(LastMessageTextRole)
                        .toString()
                        .contains(RecentListWidget::delegateBeginHighlightMarker() + QStringLiteral("disch")))
            << hit->data(LastMessageTextRole).toString().toStdString();
    }
    retype(QStringLiteral("\"labs\" +note (rounds"));
    // Only the beginning is compared: quotes, a plus sign and an open bracket must still lead to a
    // count, whatever its number, and not to an error or an endless search.
    EXPECT_EQ(header(roster->messagesHeaderItem()).left(6), QStringLiteral("Found "));
}

TEST_F(RosterSearch, OnTheContactsPageTheTextFiltersTheListShown)
{
    makeRoster();
    roster->show();
    roster->showContacts();
    auto* view = roster->findChild<ContactListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    const int all = view->model()->rowCount();
    // At least three rows are needed so that the one row left after typing shows real filtering.
    ASSERT_GE(all, 3);
    type(QStringLiteral("gal"));
    // The count is read right after the typing, without settle(), so this filter has to work at
    // once and not through the database thread. The search options belong to the recent page and
    // stay hidden.
    EXPECT_EQ(view->model()->rowCount(), 1);
    EXPECT_TRUE(roster->searchOptionsWidget()->isHidden());
    EXPECT_EQ(roster->participantsHeaderItem(), nullptr);
    roster->searchLineEdit()->clear();
    // clear() does not emit textEdited, so the slot is called by hand with the empty text to bring
    // back the full list.
    roster->onSearchTextEdited(QString());
    EXPECT_EQ(view->model()->rowCount(), all);
}

// On the media page the text narrows the media browser's list by file name;
// leaving the page and coming back starts without it.
TEST_F(RosterSearch, OnTheMediaPageTheTextFiltersTheMediaBrowser)
{
    makeRoster();
    roster->show();
    roster->showMediaFiles();
    MediaFilesWidget* browser = roster->mediaFilesWidget();
    ASSERT_TRUE(browser && browser->isVisible());
    type(QStringLiteral("scan"));
    // The text is held in two places, the browser and its model, and both are checked: the browser
    // could remember it without passing it on.
    EXPECT_EQ(browser->searchFilter(), QStringLiteral("scan"));
    ASSERT_TRUE(browser->model());
    EXPECT_EQ(browser->model()->searchFilter(), QStringLiteral("scan"));
    EXPECT_TRUE(roster->searchOptionsWidget()->isHidden());
    roster->showContacts();
    // Going to the contacts and back must empty the search field, the browser's filter and the
    // model's filter together. If just one kept "scan", the list would be narrowed with nothing in
    // the field to show why.
    roster->showMediaFiles();
    EXPECT_TRUE(roster->searchLineEdit()->text().isEmpty());
    EXPECT_TRUE(browser->searchFilter().isEmpty());
    EXPECT_TRUE(browser->model()->searchFilter().isEmpty());
}

} // namespace
