// The recipient side of the pane offscreen: Done and Cancel with their
// checks, applying a participant change, changes of a multiparty chat, and
// contacts or groups dragged onto the pane.
#include "ChatPaneFixture.h"

#include "SheetRecorder.h"

#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "duvoz/duvoz/model/KxMultiparty.h"
#include "widget/AvatarWidget.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

// Adds to the base fixture, with its contact B2 and open-able conversationId, the user's own
// record, a second user C3 and a group G1. Tests compare what the pane has applied, recipients(),
// with what the field shows, chipIds().
class ChatRecipientsTest : public ChatPaneFixture
{
protected:
    void SetUp() override
    {
        ChatPaneFixture::SetUp();
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(myId, QStringLiteral("Me"), QStringLiteral("Myself")), db()));
        // C3 gets a contact row and, below, a user record. Both are needed for a name: U7 in the
        // naming test has just the row and is shown as unknown. The wrapper is there because a
        // failed ASSERT in a helper leaves only that helper.
        ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(
            user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole")), db()));
        ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G1"), QStringLiteral("Ward 4")));
    }

    // Types into the participants field as the user would, without chips.
    void typeParticipants(const QString& text)
    {
        // Setting the text makes no chip, so Done has to work out by itself what was typed.
        ui().participantsEdit->lineEdit()->setText(text);
    }

    // The recipients the pane has applied. They come from a set, which has no order, so they are
    // sorted for comparison.
    QStringList recipients() const
    {
        QStringList ids = pane->selectedContactIds().values();
        ids.sort();
        return ids;
    }

    // The ids of the chips in the field. During an edit they may differ from recipients(), until
    // Done applies them or Cancel puts them back.
    QStringList chipIds() const
    {
        QStringList ids = ui().participantsEdit->kivoIds().values();
        ids.sort();
        return ids;
    }

    // Returns nothing because ASSERT_TRUE can stand only in a void function; callers wrap it so
    // that a failure ends the test too.
    void addUser(const QString& kivoId, const QString& first, const QString& last)
    {
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(kivoId, first, last), db()));
    }

    // Plays a drag in its two steps, entering and dropping. The result tells whether the drop was
    // accepted, not whether anything changed: an unknown id is accepted and ignored.
    bool drop(const QString& format, const QByteArray& id)
    {
        QMimeData data;
        data.setData(format, id);
        // The events keep a pointer to the data, which is on the stack. That works because
        // sendEvent() handles them before it returns.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.get(), &enter);
        // A drag refused on entering gets no drop, as in a real drag.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.get(), &dropped);
        return dropped.isAccepted();
    }
};

TEST_F(ChatRecipientsTest, DoneRefusesWhatCannotBeARecipientWithTheRightWarning)
{
    struct Case
    {
        const char* typed;
        bool existingConversation;
        const char* warning;
    };
    // Text without "@" that made no chip counts as no participant. Two addresses are refused
    // whether a comma, a semicolon or a blank divides them, with or without one at the end. A
    // single address is then checked for its form, and for whether the conversation already
    // exists.
    const Case cases[] = {
        {"", false, "You need to specify at least one participant or an e-mail address"},
        {"nobody", false, "You need to specify at least one participant or an e-mail address"},
        {"a@b.com, c@d.com", false, "Only one e-mail address is allowed"},
        {"a@b.com;c@d.com", false, "Only one e-mail address is allowed"},
        {"a@b.com c@d.com", false, "Only one e-mail address is allowed"},
        {"a@b.com;c@d.com;", false, "Only one e-mail address is allowed"},
        {"nobody;", false, "You need to specify at least one participant or an e-mail address"},
        {"a@b", false, "Not a valid e-mail address"},
        {"new.person@example.org", true, "An e-mail address can be used only to create a new conversation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.existingConversation) {
            pane->openConversation(conversationId);
            pane->editParticipantsAndTopic(false);
            // The chip of the conversation's contact is taken away first.
            ui().participantsEdit->clear();
        } else {
            pane->startNewConversation();
        }
        typeParticipants(QLatin1String(c.typed));
        // A new recorder for each case, made just before Done, so the list holds that one warning.
        SheetRecorder sheets;
        EXPECT_FALSE(pane->onDoneEditParticipantsClicked());
        EXPECT_EQ(sheets.texts, QStringList{QLatin1String(c.warning)});
        // A refusal applies nothing: in the existing conversation B2 is still the recipient
        // although its chip was cleared, and a new one still has none.
        EXPECT_EQ(recipients(), c.existingConversation ? QStringList{QStringLiteral("B2")} : QStringList());
        // The edit stays open to be put right: the field and Done are there,
        // and an address keeps what was typed, without a separator added.
        EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
        EXPECT_FALSE(ui().doneParticipantsEditButton->isHidden());
        EXPECT_FALSE(ui().participantsEdit->isReadOnly());
        const QString kept = ui().participantsEdit->lineEdit()->text();
        // Whether the text is kept is checked for addresses alone; the entries without "@" are
        // left out here.
        if (QByteArray(c.typed).contains('@')) {
            EXPECT_EQ(kept, QString::fromLatin1(c.typed).trimmed().remove(QRegularExpression(QStringLiteral("[;, ]+$"))));
            // Done again says the same and adds nothing to the field.
            EXPECT_FALSE(pane->onDoneEditParticipantsClicked());
            EXPECT_EQ(ui().participantsEdit->lineEdit()->text(), kept);
            // The recorder still holds the first warning, so the second Done makes two.
            EXPECT_EQ(sheets.texts.size(), 2);
        }
        // Closing gives the next case a pane without the text and recipients of this one.
        pane->closeConversation();
    }
}

// The field's hint asks for ";" between names: one address typed with it
// is that address.
TEST_F(ChatRecipientsTest, OneAddressEndedByTheSeparatorIsThatAddress)
{
    // A semicolon, a semicolon between blanks and a comma must each be dropped from the end. Left
    // in, they would make the address invalid or look like the start of a second one.
    for (const char* typed : {"carol@example.test;", "carol@example.test ; ", "carol@example.test,"}) {
        SCOPED_TRACE(typed);
        pane->startNewConversation();
        typeParticipants(QLatin1String(typed));
        SheetRecorder sheets;
        EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
        EXPECT_TRUE(sheets.texts.isEmpty()) << sheets.texts.join(QLatin1Char('|')).toStdString();
        // The address belongs to the stored user C3, so the recipient is her id and not the text
        // typed.
        EXPECT_EQ(recipients(), QStringList{QStringLiteral("C3")});
        pane->closeConversation();
    }
    // No stored user has this address, so the address itself, without the semicolon, becomes the
    // recipient's id.
    pane->startNewConversation();
    typeParticipants(QStringLiteral("new.person@example.org;"));
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("new.person@example.org")});
}

TEST_F(ChatRecipientsTest, DoneTakesAMembersAddressAsTheMemberAndAStrangersAsAnInvitation)
{
    pane->startNewConversation();
    typeParticipants(QStringLiteral("carol@example.test"));
    SheetRecorder sheets;
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("C3")});
    // The field agrees with the recipients: the typed address has turned into the member's chip.
    EXPECT_EQ(chipIds(), QStringList{QStringLiteral("C3")});

    // Starting again drops C3, so the second half expects the new address alone.
    pane->startNewConversation();
    typeParticipants(QStringLiteral("new.person@example.org"));
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("new.person@example.org")});
    // The recorder was made before the first Done, so this covers both.
    EXPECT_TRUE(sheets.texts.isEmpty()) << sheets.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatRecipientsTest, AddingAUserToAOneToOneConversationAsksAndCreateNewLeavesIt)
{
    pane->openConversation(conversationId);
    // Made after the conversation was opened, so it catches just the signals that the edit causes.
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    pane->editParticipantsAndTopic(false);
    // The chip alone changes no recipient; the pane compares chips and recipients when Done is
    // clicked.
    ui().participantsEdit->addContact(KivoContact(
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    // The reply the recorder gives to the question. True picks the new conversation here; in the
    // next test it is left unset and the question counts as cancelled.
    sheets.answer = true;
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral(
                                "Do you want to modify the existing conversation or create a new one?")});
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    // The new conversation is not stored yet: its id is 0, and the signal reports it as -1. The
    // existing one is left as it was.
    EXPECT_EQ(pane->currentConversation().id, 0);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.last().at(0).toInt(), -1);

    // Done again without a change asks nothing.
    sheets.texts.clear();
    // The chips now equal the recipients, so Done finds no change and has nothing to ask.
    pane->editParticipantsAndTopic(false);
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_TRUE(sheets.texts.isEmpty());
}

TEST_F(ChatRecipientsTest, CancelPutsTheChipsBackAndAnsweringCancelKeepsTheConversation)
{
    pane->openConversation(conversationId);
    pane->editParticipantsAndTopic(false);
    // Clears the chips alone. The recipients still hold B2, which is what Cancel restores from.
    ui().participantsEdit->clear();
    QTest::mouseClick(ui().cancelParticipantsEditButton, Qt::LeftButton);
    EXPECT_EQ(pane->state(), ChatWidget::StateChating);
    EXPECT_EQ(chipIds(), QStringList{QStringLiteral("B2")});
    EXPECT_EQ(pane->currentConversation().id, conversationId);

    // "Cancel" in the question undoes the edit as the Cancel button does.
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->addContact(KivoContact(
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    // True although the question was cancelled: the edit is over and undone. False is for a
    // refusal, which keeps the edit open.
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(sheets.texts.size(), 1);
    EXPECT_EQ(chipIds(), QStringList{QStringLiteral("B2")});
    EXPECT_EQ(pane->currentConversation().id, conversationId);
}

TEST_F(ChatRecipientsTest, AGroupConversationTakesNoUsersBesideTheGroup)
{
    const int groupConversation = conversation(QStringLiteral("G1"), QStringLiteral("Ward news"), 2000);
    pane->openConversation(groupConversation);
    // A group conversation has the group's id as its one recipient, not the ids of its members.
    ASSERT_EQ(recipients(), QStringList{QStringLiteral("G1")});
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->addContact(KivoContact(
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    // The mix is refused before any question about modifying or creating is asked, so the warning
    // is the one sheet shown.
    EXPECT_FALSE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(sheets.texts,
              QStringList{QStringLiteral("Participants list cannot contain a group and users at the same time.")});
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("G1")});
}

TEST_F(ChatRecipientsTest, ModifyOperationsAddFirstThenRemoveInIdOrder)
{
    // Writes each operation as a sign and an id, so one list comparison checks kind and order
    // together. The role must be empty in each.
    const auto ops = [](const QSet<QString>& baseline, const QSet<QString>& wanted) {
        QStringList out;
        for (const ModifyMultipartyOperation& op : ChatWidget::modifyOperations(baseline, wanted)) {
            out << (op.isRemove() ? QStringLiteral("-") : QStringLiteral("+")) + op.kivoId;
            EXPECT_TRUE(op.role.isEmpty());
        }
        return out;
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C"), d = QStringLiteral("D");
    // B is in both sets and needs no operation. C is new and comes first, A is gone and follows,
    // although A sorts before C.
    EXPECT_EQ(ops({a, b}, {b, c}), (QStringList{QStringLiteral("+C"), QStringLiteral("-A")}));
    EXPECT_EQ(ops({a, b}, {b, a}), QStringList());
    // A set has no order of its own, so {D, C} must come out sorted for the result to be the same
    // on each run.
    EXPECT_EQ(ops({}, {d, c}), (QStringList{QStringLiteral("+C"), QStringLiteral("+D")}));
    EXPECT_EQ(ops({d, a, c}, {}), (QStringList{QStringLiteral("-A"), QStringLiteral("-C"), QStringLiteral("-D")}));
}

TEST_F(ChatRecipientsTest, AChangeReplyAboutAnotherChatOnlyGivesThePaneBack)
{
    pane->openConversation(conversationId);
    // Disabled by hand, as the pane would be while it waits for the reply.
    pane->setEnabled(false);
    ui().textEdit->setPlainText(QStringLiteral(" "));
    QSignalSpy changed(pane.get(), &ChatWidget::conversationParticipantsChanged);
    // A reply about some other chat only gives the pane back.
    pane->onModifyMultipartyChatFinished(7, QStringLiteral("OTHER"), QString());
    EXPECT_TRUE(pane->isEnabled());
    // The reply names a chat that is not the open one, so the participants are neither changed nor
    // reported as changed.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("B2")});
}

TEST_F(ChatRecipientsTest, UnknownIdsAreNoRecipientsButAnAddressIs)
{
    pane->startNewConversation();
    // The result tells whether a recipient was added. An id that is neither stored nor an address
    // is turned down and leaves no chip.
    EXPECT_FALSE(pane->addContact(QStringLiteral("NOBODY")));
    EXPECT_TRUE(recipients().isEmpty());
    EXPECT_TRUE(chipIds().isEmpty());
    EXPECT_TRUE(pane->addContact(QStringLiteral("C3")));
    // Already a recipient, so nothing is added and the answer is false.
    EXPECT_FALSE(pane->addContact(QStringLiteral("C3")));
    // A group is accepted beside a user here; the rule against mixing them is applied by Done, not
    // by addContact().
    EXPECT_TRUE(pane->addContact(QStringLiteral("G1")));
    EXPECT_TRUE(pane->addContact(QStringLiteral("x@example.org")));
    EXPECT_EQ(recipients(),
              (QStringList{QStringLiteral("C3"), QStringLiteral("G1"), QStringLiteral("x@example.org")}));
    EXPECT_TRUE(pane->hasContact(QStringLiteral("G1")));
    pane->removeContact(QStringLiteral("G1"));
    EXPECT_FALSE(pane->hasContact(QStringLiteral("G1")));
}

TEST_F(ChatRecipientsTest, AContactDroppedOnAOneToOneConversationPreparesANewOne)
{
    pane->openConversation(conversationId);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    // The payload is "C3", a zero byte and further bytes. The id ends at the zero; read whole, it
    // would match no contact.
    QByteArray id("C3");
    // The zero is appended as a character, since inside a string literal it would end the text.
    id.append('\0').append("garbage");
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), id));
    // B2 stays and C3 joins, in a new conversation with id 0. Unlike Done after an edit, the drop
    // needs no answer to a question.
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_EQ(pane->currentConversation().id, 0);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.last().at(0).toInt(), -1);

    // The same contact again, or one nobody knows, changes nothing.
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), "C3"));
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), "NOBODY"));
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(ChatRecipientsTest, ADroppedGroupBecomesTheOnlyRecipientOfAGroupChat)
{
    pane->openConversation(conversationId);
    ASSERT_TRUE(drop(QStringLiteral("application/group"), "G1"));
    // The group takes B2's place instead of joining it, since a group and users cannot share a
    // conversation.
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("G1")});
    EXPECT_EQ(pane->chatType(), ChatWidget::ChatTypeGroup);
    EXPECT_EQ(pane->currentConversation().id, 0);

    // A group not stored here changes nothing; other drags are not taken.
    ASSERT_TRUE(drop(QStringLiteral("application/group"), "G404"));
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("G1")});
    // The id is a known group, but the format decides: plain text is refused on entering.
    EXPECT_FALSE(drop(QStringLiteral("text/plain"), "G1"));
}

TEST_F(ChatRecipientsTest, OwnMessagesSentInTheBackgroundCountAsSent)
{
    // The engine has no connection; the test emits its signals by hand to play what happens in the
    // background.
    core::connect::RiruDodevar& engine = attachOfflineEngine();
    // Both messages are stored and differ in their sender: the user's own id here, the default one
    // in the next line.
    const int mine = addChat(QStringLiteral("sent for me"), myId);
    const int theirs = addChat(QStringLiteral("from Bob"));
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    // Three ids are reported: the user's own message, one from the contact, and one that is not
    // stored. Only the first may be passed on.
    emit engine.chatMessageSentByBackend(mine, conversationId);
    emit engine.chatMessageSentByBackend(theirs, conversationId);
    emit engine.chatMessageSentByBackend(999999, conversationId);
    ASSERT_EQ(sent.count(), 1);
    // The engine's signal gives just an id; the pane's signal carries the whole message.
    EXPECT_EQ(sent.at(0).at(0).value<core::connect::ChatMessage>().text, QStringLiteral("sent for me"));
}

// The five ways a participant is named: the user, a contact of the open
// conversation, a stored user beside it, a group by its own name without the
// parent's acronym, and an id nobody stores.
TEST_F(ChatRecipientsTest, ParticipantsAreNamedTheFiveWays)
{
    ASSERT_NO_FATAL_FAILURE(addUser(QStringLiteral("D4"), QStringLiteral("Dan"), QStringLiteral("Dole")));
    // Stored before the conversation is opened, so the pane can find the participants of MP1.
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"ME", ""}, {"B2", ""}, {"D4", ""}}));
    KivoGroup parent;
    parent.kivoId = QStringLiteral("H0");
    parent.name = QStringLiteral("Saint Mary");
    parent.acronym = QStringLiteral("SMH");
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(parent, db()));
    // Read back, changed and stored again, so that giving the group a parent keeps its other
    // values.
    KivoGroup ward = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
    ward.parentKivoId = parent.kivoId;
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(ward, db()));
    // A contact row without a user record, unlike C3, which has both.
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("U7"), SipContact::User));

    pane->openConversation(conversation(QStringLiteral("MP1"), QStringLiteral("Handover"), 2000));
    ASSERT_EQ(pane->currentConversation().kivoId, QStringLiteral("MP1"));

    // Users are shown as last name, then first name. U7 and NOBODY end alike, with the id in
    // brackets, though one of them has a contact row.
    const std::pair<const char*, const char*> cases[] = {
        {"ME", "Myself, Me"},
        {"D4", "Dole, Dan"},
        {"B2", "Baker, Bob"},
        {"C3", "Cole, Carol"},
        {"G1", "Ward 4"},
        {"NOBODY", "Unknown contact name (NOBODY)"},
        // A key row of a user whose record is gone.
        {"U7", "Unknown contact name (U7)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pane->displayName(QLatin1String(c.first)), QLatin1String(c.second)) << c.first;
    // The group itself does put the parent's acronym in front, so the plain "Ward 4" above is the
    // pane's own choice.
    EXPECT_EQ(ward.displayName(db()), QStringLiteral("SMH \u00B7 Ward 4"));
}

// Chips are named in byte order, capitals first; participants are sorted
// without regard to case, groups after the users.
TEST_F(ChatRecipientsTest, ContactNamesSortWithCaseAndParticipantsWithout)
{
    ASSERT_NO_FATAL_FAILURE(addUser(QStringLiteral("Z5"), QStringLiteral("Zed"), QStringLiteral("Zulu")));
    ASSERT_NO_FATAL_FAILURE(addUser(QStringLiteral("A6"), QStringLiteral("amy"), QStringLiteral("adams")));
    pane->startNewConversation();
    // Added in an order that is neither of the two expected ones, so the result cannot come from
    // the order of adding.
    for (const char* id : {"A6", "Z5", "C3", "new.person@example.org"})
        ASSERT_TRUE(pane->addContact(QLatin1String(id))) << id;
    // Capitals come before small letters in byte order, so "adams" follows "Zulu". The invited
    // address is a recipient but is not among the names.
    EXPECT_EQ(pane->contactNames(QStringLiteral(", ")), QStringLiteral("Cole, Carol, Zulu, Zed, adams, amy"));
    EXPECT_EQ(pane->contactNames(QStringLiteral("|")), QStringLiteral("Cole, Carol|Zulu, Zed|adams, amy"));

    // Opening a conversation lists its participants in that order.
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP2", {{"ME", ""}, {"Z5", ""}, {"A6", ""}, {"C3", ""}}));
    pane->openConversation(conversation(QStringLiteral("MP2"), QStringLiteral("Night"), 2000));
    QStringList shown;
    for (const AvatarWidget* chip : ui().participantsEdit->chips())
        shown << chip->kivoId();
    // Without regard to case the names run adams, Cole, Myself, Zulu, which gives A6, C3, ME, Z5.
    // In byte order A6 would come last.
    EXPECT_EQ(shown, (QStringList{"A6", "C3", "ME", "Z5"}));
}

// The service's copy of the open multiparty chat replaces the recipients
// when it differs; a copy of another chat only tells that its conversation
// changed; a copy without the user (105) leaves the user out.
TEST_F(ChatRecipientsTest, TheServicesCopyOfTheOpenChatReplacesItsParticipants)
{
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"ME", ""}, {"B2", ""}}));
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP2", {{"ME", ""}, {"C3", ""}}));
    const int first = conversation(QStringLiteral("MP1"), QStringLiteral("Handover"), 2000);
    const int second = conversation(QStringLiteral("MP2"), QStringLiteral("Night"), 2100);
    pane->openConversation(first);
    ASSERT_EQ(recipients(), (QStringList{"B2", "ME"}));
    // Made after the opening, so the counts below begin at zero.
    QSignalSpy changed(pane.get(), &ChatWidget::conversationParticipantsChanged);

    // Changes the stored copy alone. The pane goes on showing the old participants until it is
    // told that the copy has arrived.
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"ME", ""}, {"B2", ""}, {"C3", "Charge nurse"}}));
    // An error of another kind changes nothing.
    pane->onGetMultipartyChatFinished(QStringLiteral("MP1"), 103, QStringLiteral("No such chat"));
    EXPECT_EQ(recipients(), (QStringList{"B2", "ME"}));
    pane->onGetMultipartyChatFinished(QStringLiteral("MP1"), 0, QString());
    EXPECT_EQ(recipients(), (QStringList{"B2", "C3", "ME"}));
    EXPECT_EQ(chipIds(), (QStringList{"B2", "C3", "ME"}));
    // The open conversation's own set of participants must follow too, beside the recipients and
    // the chips.
    EXPECT_EQ(pane->currentConversation().participantIds, (QSet<QString>{"B2", "C3", "ME"}));
    // The role the service gave stands under the chip made anew.
    QString carolsRole;
    for (const AvatarWidget* chip : ui().participantsEdit->chips())
        if (chip->kivoId() == QStringLiteral("C3"))
            carolsRole = chip->profession();
    EXPECT_EQ(carolsRole, QStringLiteral("Charge nurse"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), first);
    // The same copy again: nothing to tell.
    pane->onGetMultipartyChatFinished(QStringLiteral("MP1"), 0, QString());
    EXPECT_EQ(changed.count(), 1);

    // MP2 is not open: its conversation's id is reported, while the recipients of MP1 stay.
    pane->onGetMultipartyChatFinished(QStringLiteral("MP2"), 0, QString());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), second);
    EXPECT_EQ(recipients(), (QStringList{"B2", "C3", "ME"}));

    // While the user edits, the chips stay as she left them.
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"ME", ""}, {"B2", ""}}));
    // The copy without C3 arrives during the edit. Replacing the chips now would throw away what
    // the user is doing, so C3 stays and no change is reported.
    pane->editParticipantsAndTopic(false);
    pane->onGetMultipartyChatFinished(QStringLiteral("MP1"), 0, QString());
    EXPECT_EQ(chipIds(), (QStringList{"B2", "C3", "ME"}));
    EXPECT_EQ(changed.count(), 2);
    // Leaves the edit, so that the next copy is taken over again.
    pane->onCancelEditParticipantsClicked();

    // The web client took the user out of the stored copy.
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"B2", "Doctor"}, {"C3", "Charge nurse"}}));
    // This error differs from 103 above: the stored copy, which lacks the user, is still applied
    // and reported as a change.
    pane->onGetMultipartyChatFinished(QStringLiteral("MP1"), 105, QStringLiteral("Not a participant"));
    EXPECT_EQ(recipients(), (QStringList{"B2", "C3"}));
    EXPECT_EQ(changed.count(), 3);
    // Made only now, so the list holds just the answer to the attempt to edit.
    SheetRecorder sheets;
    pane->onEditParticipantsClicked();
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("You are no longer a participant of this conversation")});
    // The attempt is answered with the message and goes no further: a user who is not in the chat
    // cannot change its participants.
    EXPECT_NE(pane->state(), ChatWidget::StateEditing);
}

// Participants the service left out of a change are named, sorted, and taken
// off the chips; the change is asked for again without them.
TEST_F(ChatRecipientsTest, ParticipantsTheServiceLeftOutAreNamedAndDropped)
{
    ASSERT_NO_FATAL_FAILURE(addUser(QStringLiteral("D4"), QStringLiteral("Dan"), QStringLiteral("Dole")));
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"ME", ""}, {"B2", ""}, {"C3", ""}, {"D4", ""}}));
    pane->openConversation(conversation(QStringLiteral("MP1"), QStringLiteral("Handover"), 2000));
    ASSERT_EQ(recipients(), (QStringList{"B2", "C3", "D4", "ME"}));

    SheetRecorder sheets;
    // B2 takes part in the open chat too, but the reply is about MP9, so nothing is shown or
    // removed.
    pane->onNoContactParticipantsRemovedFromMultipartyChat(QStringLiteral("MP9"), {QStringLiteral("B2")});
    EXPECT_TRUE(sheets.texts.isEmpty());
    EXPECT_EQ(recipients(), (QStringList{"B2", "C3", "D4", "ME"}));

    // X9 is no participant and not stored, D4 is both. They are handed over out of order to show
    // that the names are sorted.
    pane->onNoContactParticipantsRemovedFromMultipartyChat(QStringLiteral("MP1"),
                                                           {QStringLiteral("X9"), QStringLiteral("D4")});
    // D4 appears by name and X9, which has none, by its bare id, each on a line of its own: "Dole,
    // Dan" before "X9".
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral(
                                "Following participants were removed as they were not among your contacts:"
                                "\nDole, Dan\nX9")});
    // D4 is gone from the recipients and from the chips, so a later Done would not bring it back.
    EXPECT_EQ(recipients(), (QStringList{"B2", "C3", "ME"}));
    EXPECT_EQ(chipIds(), (QStringList{"B2", "C3", "ME"}));
    // Without a chat engine the change cannot be asked for; the pane is usable.
    EXPECT_TRUE(pane->isEnabled());
}

} // namespace
} // namespace kivo::test
