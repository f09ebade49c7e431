// Messages to several people through the test service as the demo runs it:
// its HTTPS side and its SIP side serving it, with no member lists handed in
// by whoever started it. Alice is the program here, Bob a kivo-headless
// session. A conversation started from Alice's personal group, and a care
// channel she makes with the wizard, each carry a message from her to Bob
// and one from Bob back to her. And the colleague her Away message forwards
// to stays chosen after "Sync Contacts".

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "SheetEnding.h"

#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/fhir/FhirEncounterDialog.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "ui/mainwindow/roster/SetAwayMessagewidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUuid>

namespace {

using kivo::test::processEventsUntil;

// Drives the signed-in program through its own widgets against a test service and checks the
// results on the far side: in the service's state, in Bob's headless session and in Alice's local
// database. The two messaging tests sign Alice in, start Bob's session, get a chat created from
// the user interface, then look that chat up in the service so that Bob can answer in it. The
// third test needs no session for Bob, just his id. Steps are joined by waits that run the event
// loop until a condition holds, so each action has to follow the wait that makes it possible.
class GroupMessagesInTheProgram : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        // The flag goes into the service's record of Alice before she logs in, so the wizard test
        // finds it already in place.
        service.withState([this](kivo::test::ServiceState& state) {
            state.userById(alice.kivoId)->features.insert(QStringLiteral("care_channels"), true);
        });
    }

    // Carol, a third colleague in Alice's and Bob's lists: a personal group of
    // one other member starts a conversation with that one person alone.
    void adjustPeers(kivo::test::MessagingPeers::Options* options) override
    {
        kivo::test::TestUser carol =
            kivo::test::MessagingPeers::person(carolId, QStringLiteral("Carol"), QStringLiteral("Carol-pw-3"));
        carol.groups = QStringList{QStringLiteral("g1")};
        carol.contacts = QStringList{alice.kivoId, bob.kivoId};
        options->service.state.addUser(carol);
        // Each user has a contact list of their own, so naming Alice and Bob in Carol's does not
        // put her in theirs.
        options->service.state.userById(alice.kivoId)->contacts << carolId;
        options->service.state.userById(bob.kivoId)->contacts << carolId;
    }

    void TearDown() override
    {
        // A failed assertion leaves a test at once, perhaps with a sheet still open, so sheets are
        // ended before the base class takes its part down.
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    // Alice must be registered before Bob's session starts. A failed ASSERT leaves just this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void signInWithBobOnline()
    {
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        bobSession = startSession(bob);
        ASSERT_TRUE(bobSession);
    }

    void clickRoster(const char* name)
    {
        auto* button = roster()->findChild<QAbstractButton*>(QLatin1String(name));
        // Qt drops clicks on a disabled button without a word; checking first makes the failure
        // name the button instead of showing up as a later timeout.
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Types the text into the open conversation's composer and sends it.
    void sendFromTheComposer(const QString& text)
    {
        SpellTextEdit* composer = chat()->form()->textEdit;
        // Key events sent before the composer is ready would be lost, and the conversation may
        // still be opening when this is called.
        ASSERT_TRUE(processEventsUntil([&] { return composer->isVisible() && composer->isEnabled(); }, 10000));
        composer->setFocus();
        QTest::keyClicks(composer, text);
        QTest::mouseClick(chat()->form()->sendButton, Qt::LeftButton);
    }

    void expectBobReceives(const QString& text)
    {
        // An empty result means 30 seconds passed without the message; the transcript then shows
        // what Bob's session did get.
        EXPECT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withText(text), 30000).isEmpty())
            << bobSession->transcript().toStdString();
    }

    // The chat the service holds for exactly these people; empty while none.
    QString chatOf(const QStringList& people)
    {
        // Comparing sets ignores the order of participants but still asks for an exact match:
        // looking for Alice and Bob does not find a chat that also holds Carol.
        const QSet<QString> wanted(people.begin(), people.end());
        return service.withState([&](kivo::test::ServiceState& state) {
            for (const kivo::test::TestMultiparty& chat : qAsConst(state.chats.multiparties))
                if (QSet<QString>(chat.participants.begin(), chat.participants.end()) == wanted)
                    return chat.kivoId;
            return QString();
        });
    }

    const QString carolId = QStringLiteral("u3");
    // Eight characters of a fresh UUID end the typed messages, so a wait cannot be satisfied by
    // the same sentence from another test.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    // Null until signInWithBobOnline. As a member of the derived fixture it outlives TearDown but
    // is destroyed before the base class's members.
    std::unique_ptr<kivo::test::HeadlessProcess> bobSession;
};

TEST_F(GroupMessagesInTheProgram, AConversationFromAPersonalGroupCarriesMessagesBothWays)
{
    ASSERT_NO_FATAL_FAILURE(signInWithBobOnline());
    kx::PersonalGroup group;
    group.name = "Night shift";
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        // The insert has to come first, since updateMembers files the members under group.id. The
        // block gives the connection back before the windows are driven.
        ASSERT_TRUE(KxBaseDao<kx::PersonalGroup>::insert(&group, *connection));
        ASSERT_TRUE(kx::PersonalGroupDao::updateMembers(
            group.id, {bob.kivoId.toStdString(), carolId.toStdString()}, *connection));
    }
    // The clicks go from the outer category to the inner one, and clickRoster fails on a button
    // that is not showing yet.
    ASSERT_NO_FATAL_FAILURE(clickRoster("contactsButton"));
    ASSERT_NO_FATAL_FAILURE(clickRoster("groupsCategoryButton"));
    ASSERT_NO_FATAL_FAILURE(clickRoster("personalGroupsPushButton"));
    auto* list = roster()->findChild<ContactListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    QModelIndex row;
    // The condition stores the index it finds, so the row clicked below is the one from the last,
    // successful look.
    ASSERT_TRUE(processEventsUntil(
        [&] { return (row = kivo::test::contactRow(roster(), QString::number(group.id))).isValid(); }, 10000));
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(row).center());
    ASSERT_TRUE(processEventsUntil([&] { return roster()->currentCategory() == RosterWidget::SinglePersonalGroupCategory; },
                                   10000));
    ASSERT_NO_FATAL_FAILURE(clickRoster("groupChatButton"));
    auto* start = chat()->form()->newConversationFrame->findChild<QPushButton*>(QStringLiteral("newConversationButton"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(processEventsUntil([&] { return start->isVisible(); }, 10000));
    QTest::mouseClick(start, Qt::LeftButton);

    const QString toBob = QStringLiteral("Handover at 7 for the night shift ") + tag;
    ASSERT_NO_FATAL_FAILURE(sendFromTheComposer(toBob));
    QString chatId;
    // Filled in by the wait itself. Carol has to be among the participants: a chat of Alice and
    // Bob alone would leave the id empty until the 20 seconds run out.
    ASSERT_TRUE(processEventsUntil(
        [&] { return !(chatId = chatOf({alice.kivoId, bob.kivoId, carolId})).isEmpty(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(expectBobReceives(toBob));

    // Bob answers in the chat; the service hands it to Alice.
    const QString toAlice = QStringLiteral("Got it, see you at 7 ") + tag;
    send(*bobSession, chatId, toAlice);
    EXPECT_TRUE(processEventsUntil([&] { return received.contains(toAlice); }, 30000))
        << bobSession->transcript().toStdString();
}

TEST_F(GroupMessagesInTheProgram, TheWizardsEncounterOpensACareChannelOnBothSidesThatCarriesMessagesBothWays)
{
    ASSERT_NO_FATAL_FAILURE(signInWithBobOnline());
    // These watchers and the walk below are set up before the menu entry is chosen, because the
    // wizard is modal and has to be filled in while it is open.
    const auto created = kivo::test::closeSheetWhenShown(QStringLiteral("Care Channel created"));
    const auto refused = kivo::test::closeSheetWhenShown(QStringLiteral("Cannot create Care Channel"));
    const auto walked = kivo::test::whenShown<FhirEncounterDialog>(
        [&](FhirEncounterDialog* dialog) {
            // Each page is filled before its click on Next: patient, then room, then participants.
            // The third click is the last one, after which one of the two sheets is expected.
            const FhirEncounterDialog::Form& f = dialog->form();
            QTest::mouseClick(f.newPatientButton, Qt::LeftButton);
            f.patientWidget->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("Jane"));
            f.patientWidget->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Roe"));
            f.patientWidget->setDob(QDate(1970, 3, 4));
            f.patientWidget->setMrn(QStringLiteral("MR-9"));
            QTest::mouseClick(f.nextButton, Qt::LeftButton);
            f.roomLineEdit->setText(QStringLiteral("12"));
            QTest::mouseClick(f.nextButton, Qt::LeftButton);
            // Bob alone is added here, yet the chat is later looked up with Alice in it too: as
            // the channel's maker she belongs to it without a row.
            f.participantsWidget->appendParticipantRow(bob.kivoId, QStringLiteral("Attending Physician"), false);
            QTest::mouseClick(f.nextButton, Qt::LeftButton);
        },
        [](FhirEncounterDialog* dialog) { return QApplication::activeModalWidget() == dialog; });
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("New Care Channel")));
    // Waiting for either sheet lets a refusal fail on the next line at once rather than after the
    // full 30 seconds.
    ASSERT_TRUE(processEventsUntil([&] { return *created || *refused; }, 30000));
    ASSERT_TRUE(*created) << "the post was refused";
    ASSERT_TRUE(*walked);
    const QStringList encounters =
        service.withState([](kivo::test::ServiceState& state) { return state.encounters.keys(); });
    ASSERT_EQ(encounters.size(), 1);
    const QString encounterId = encounters.first();

    // Nobody hands the service anything more: the channel reaches both.
    int conversationId = 0;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The service's encounter id is the conversation's uuid in Alice's database, and an id
            // above 0 means the conversation has arrived there.
            conversationId = ConversationDao::conversationIdWithUuid(encounterId, QSqlDatabase::database());
            return conversationId > 0;
        },
        30000));
    EXPECT_FALSE(bobSession->waitFor(QStringLiteral("message-received"), withText(QStringLiteral("Care channel opened")),
                                     30000)
                     .isEmpty())
        << bobSession->transcript().toStdString();
    const QString chatId = chatOf({alice.kivoId, bob.kivoId});
    ASSERT_FALSE(chatId.isEmpty());

    // The channel goes by two ids here: conversationId is for Alice's own window, chatId is what
    // Bob's session sends to.
    chat()->openConversation(conversationId);
    ASSERT_TRUE(processEventsUntil([&] { return chat()->isVisible() && chat()->careChannelMode(); }, 20000));
    const QString toBob = QStringLiteral("Labs for Jane Roe are back ") + tag;
    ASSERT_NO_FATAL_FAILURE(sendFromTheComposer(toBob));
    ASSERT_NO_FATAL_FAILURE(expectBobReceives(toBob));

    const QString toAlice = QStringLiteral("Reviewing them now ") + tag;
    send(*bobSession, chatId, toAlice);
    EXPECT_TRUE(processEventsUntil([&] { return received.contains(toAlice); }, 30000))
        << bobSession->transcript().toStdString();
}

TEST_F(GroupMessagesInTheProgram, TheAwayEditorKeepsTheForwardingColleagueAfterSyncContacts)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    // Away, forwarding to Bob, chosen in the editor the presence menu opens.
    const auto openEditor = [&]() -> SetAwayMessagewidget* {
        // The pick is prepared before the menu that offers it opens; the shared flag turns true
        // once "Away" has been picked.
        const std::shared_ptr<bool> entry = kivo::test::pickFromMenuWhenShown(QStringLiteral("Away"));
        if (!kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Change Presence")) ||
            !processEventsUntil([&] { return *entry; }, 10000))
            return nullptr;
        SetAwayMessagewidget* shown = nullptr;
        processEventsUntil(
            [&] {
                // The editor is searched for among all widgets, and the visibility check passes
                // over a closed one left from the first opening. If none shows in 5 seconds the
                // result is null, which callers assert on.
                for (QWidget* widget : QApplication::allWidgets())
                    if (auto* editor = qobject_cast<SetAwayMessagewidget*>(widget); editor && editor->isVisible())
                        shown = editor;
                return shown != nullptr;
            },
            5000);
        return shown;
    };
    SetAwayMessagewidget* editor = openEditor();
    ASSERT_TRUE(editor);
    editor->setForwardingKivoId(bob.kivoId);
    // Counted before the click, so that presence requests made earlier, during login for example,
    // do not end the wait.
    const int presences = service.requestCount(QStringLiteral("set_presence_status"));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("doneButton")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Both the request and the local record are awaited: the sync must start from a
            // forwarding choice that is already stored on Alice's side.
            return service.requestCount(QStringLiteral("set_presence_status")) > presences &&
                   KivoUserDao::me(QSqlDatabase::database()).forwardingKivoId == bob.kivoId;
        },
        10000));

    // The contact list downloaded again, her own record with it.
    auto* progress = roster()->findChild<QWidget*>(QStringLiteral("syncContactsProgressBar"));
    ASSERT_TRUE(progress);
    const int pages = service.requestCount(QStringLiteral("get_paged_contacts"));
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Sync Contacts")));
    // A hidden progress bar could also mean the sync has not begun, so the page count must have
    // grown as well.
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("get_paged_contacts")) > pages && progress->isHidden(); },
        20000));

    // Opened afresh so that it shows what was stored, not what the first editor still held; the
    // record is then checked by itself.
    editor = openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->forwardingKivoId(), bob.kivoId);
    EXPECT_EQ(KivoUserDao::me(QSqlDatabase::database()).forwardingKivoId, bob.kivoId);
}

} // namespace
