// Editing a care channel's care team in the program's own chat pane: the
// conversation menu's "Edit Care Team" fills the care-team editor with the
// channel's team, Done sends the encounter to the test service with the team
// replaced, every member on it, the one this device has never met included,
// and everything else the service put into the encounter kept.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "SheetEnding.h"

#include "dao/ConversationDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "json/qt-json/Json.h"
#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirEncounterDialog.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/ContactTextEdit.h"
#include "widget/DateEdit.h"
#include "widget/ElidedLabel.h"
#include "webclient/WebClient.h"
#include "widget/Toast.h"

#include "Fault.h"

#include <QAction>
#include <QApplication>
#include <QStackedWidget>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>

namespace {

using kivo::test::processEventsUntil;

const QString encounterId = QStringLiteral("enc-care-1");
const QString teamChat = QStringLiteral("mp-care");

// The encounter as the service keeps it: a team of two it knew of before, a
// referring physician without an account (no member of the team's chat),
// and what no care-team change may lose.
QByteArray storedEncounter()
{
    return QStringLiteral(
               R"({"resourceType":"Encounter","id":"%1","status":"in-progress","period":{"start":"2024-03-14"},)"
               R"("controller":{"reference":"Organization/1"},"patient":{"reference":"#pat-1"},)"
               R"("contained":[{"resourceType":"Patient","id":"pat-1","name":[{"given":["Jane"],"family":["Doe"]}]},)"
               R"({"resourceType":"Location","id":"location-room","name":"12"},)"
               R"({"resourceType":"Practitioner","id":"u1","kivoId":"u1"},)"
               R"({"resourceType":"Practitioner","id":"ref-9","name":[{"family":["Reed"]}]}],)"
               R"("location":[{"location":{"reference":"#location-room"}}],)"
               R"("participant":[{"individual":{"reference":"#u1"}},)"
               R"({"individual":{"reference":"#ref-9"},"type":{"text":"Referring Physician"}}]})")
        .arg(encounterId)
        .toUtf8();
}

// The kivo ids of the members in the care-team editor, in its order.
QStringList editorMembers(FhirParticipantsWidget* editor)
{
    QStringList members;
    for (int i = 1; i < editor->rows().size(); ++i)
        members << editor->rows().at(i).contact->firstKivoId();
    return members;
}

class CareTeamInTheProgram : public kivo::test::SignedInProgram
{
protected:
    // The team's chat on the service: Alice, Bob and someone Alice's device
    // has never heard of.
    void beforeLoginWindow() override
    {
        kivo::test::TestMultiparty chat;
        QString error;
        ASSERT_TRUE(kivo::test::ServiceState::makeKeyPair(QString(), &chat.publicKey, &chat.privateKey, &error));
        chat.kivoId = teamChat;
        chat.name = QStringLiteral("Doe Care Team");
        chat.participants = QStringList{alice.kivoId, bob.kivoId, QStringLiteral("u-ghost")};
        service.withState([chat](kivo::test::ServiceState& state) {
            state.chats.multiparties.insert(chat.kivoId, chat);
            state.encounters.insert(encounterId, storedEncounter());
        });
        service.withState([this](kivo::test::ServiceState& state) {
            state.userById(alice.kivoId)->features.insert(QStringLiteral("care_channels"), true);
        });
    }

    void TearDown() override
    {
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    // The care channel as Alice's device holds it once the team's chat and
    // its encounter arrived.
    int storeCareChannel()
    {
        const QSqlDatabase db = QSqlDatabase::database();
        SipContact contact(SipContact::Multiparty);
        contact.kivoId = teamChat;
        SipContactDao::insertOrUpdate(contact, db);
        kx::Multiparty chat;
        chat.kivoId = teamChat.toStdString();
        chat.name = "Doe Care Team";
        // No roles, as the service's copy has none: its answer to the pane's
        // fetch then changes nothing whenever it comes.
        for (const QString& kivoId : {alice.kivoId, bob.kivoId, QStringLiteral("u-ghost")})
            chat.participants.insert({kivoId.toStdString(), ""});
        EXPECT_GT(KxBaseDao<kx::Multiparty>::insert(chat, *KxDatabase::database()), 0);
        EXPECT_TRUE(FhirProcessor::processFhirAttachment(storedEncounter().toStdString()));
        Conversation conversation;
        conversation.contactKivoId = teamChat;
        conversation.contactType = SipContact::Multiparty;
        conversation.conversationUuid = encounterId;
        conversation.subject = QStringLiteral("Doe, Jane");
        conversation.lastUpdated = QDateTime::currentDateTime();
        conversation.createdAt = conversation.lastUpdated;
        return ConversationDao::insert(conversation, db);
    }

    // Alice signed in with the care channel open in her chat pane.
    void signInAndOpenTheCareChannel()
    {
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        ASSERT_TRUE(chat());
        const int conversationId = storeCareChannel();
        ASSERT_GT(conversationId, 0);
        // The pane fetches the team's chat as it opens; its answer, stored
        // and shown, must not land in the middle of a test's change.
        bool fetched = false;
        QObject scope;
        QObject::connect(application->session()->webClient(), &WebClient::getMultipartyChatFinished, &scope,
                         [&](const QString& kivoId, int, const QString&) { fetched = fetched || kivoId == teamChat; });
        chat()->openConversation(conversationId);
        ASSERT_TRUE(processEventsUntil([&] { return chat()->isVisible() && fetched; }, 10000));
    }

    // Someone joins the team's chat on the service, which tells Alice's
    // device as it does: the device fetches and stores the chat.
    void joinTheTeamsChat(const QString& kivoId)
    {
        service.withState([&](kivo::test::ServiceState& state) {
            state.chats.multiparties[teamChat].participants << kivoId;
        });
        ASSERT_NO_FATAL_FAILURE(fromService(
            kivo::testservice::ServiceSip::changeNotification("multiparty", R"({"kivo_id":"mp-care"})")));
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return KxBaseDao<kx::Multiparty>::selectOneBy(
                           kx::MultipartyDao::KivoId, teamChat.toStdString(), 0, *KxDatabase::database())
                    .contains(kivoId.toStdString());
            },
            30000));
    }

    // The service tells Alice's device of the team's chat as it now holds
    // it; the device fetches and stores it.
    void tellOfTheTeamsChat()
    {
        bool fetched = false;
        QObject scope;
        QObject::connect(
            application->session()->webClient(), &WebClient::getMultipartyChatFinished, &scope,
            [&](const QString& kivoId, int, const QString&) { fetched = fetched || kivoId == teamChat; });
        ASSERT_NO_FATAL_FAILURE(fromService(
            kivo::testservice::ServiceSip::changeNotification("multiparty", R"({"kivo_id":"mp-care"})")));
        ASSERT_TRUE(processEventsUntil([&] { return fetched; }, 30000));
    }

    // The participant references of the `index`th encounter sent, in order.
    QStringList sentReferences(int index)
    {
        const QString path = QStringLiteral("/fhir/encounters/") + encounterId;
        const QVariantMap sent =
            Json::parse(QString::fromUtf8(service.requests(path).value(index).body)).toMap();
        QStringList references;
        for (const QVariant& entry : sent.value(QStringLiteral("participant")).toList())
            references << entry.toMap()
                              .value(QStringLiteral("individual"))
                              .toMap()
                              .value(QStringLiteral("reference"))
                              .toString();
        return references;
    }

    static QAction* actionSaying(ChatWidget* chat, const QString& text)
    {
        for (QAction* action : chat->conversationActions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
};

TEST_F(CareTeamInTheProgram, AnEditedCareTeamIsSentWholeAsTheEncounter)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    EXPECT_TRUE(pane->careChannelMode());
    EXPECT_EQ(form->participantsTitleLabel->text(), QStringLiteral("Care Team:"));
    QAction* edit = actionSaying(pane, QStringLiteral("Edit Care Team"));
    ASSERT_TRUE(edit);
    ASSERT_TRUE(edit->isVisible() && edit->isEnabled());

    edit->trigger();
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    EXPECT_FALSE(form->participantsEdit->isVisible());
    EXPECT_EQ(editorMembers(editor),
              (QStringList{QStringLiteral("u2"), QStringLiteral("u1"), QStringLiteral("u-ghost")}))
        << "the stranger is on the team too";

    // Bob becomes the attending physician.
    QLineEdit* bobsRole = editor->rows().at(1).role->lineEdit();
    bobsRole->clear();
    QTest::keyClicks(bobsRole, QStringLiteral("Attending Physician"));
    const QString path = QStringLiteral("/fhir/encounters/") + encounterId;
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(path) == 1 && pane->isEnabled(); }, 30000));
    EXPECT_FALSE(editor->isVisible());

    const QVariantMap sent = Json::parse(QString::fromUtf8(service.requests(path).value(0).body)).toMap();
    EXPECT_EQ(service.requests(path).value(0).method, QByteArray("PUT"));
    QStringList references;
    QString bobsType;
    for (const QVariant& entry : sent.value(QStringLiteral("participant")).toList()) {
        const QVariantMap member = entry.toMap();
        const QString reference =
            member.value(QStringLiteral("individual")).toMap().value(QStringLiteral("reference")).toString();
        references << reference;
        if (reference == QLatin1String("#u2"))
            bobsType = Json::toJson(member.value(QStringLiteral("type")));
    }
    EXPECT_EQ(references, (QStringList{QStringLiteral("#ref-9"), QStringLiteral("#u-ghost"),
                                       QStringLiteral("#u1"), QStringLiteral("#u2")}))
        << "the referring physician, whom the chat cannot hold, stays";
    EXPECT_EQ(Json::parse(bobsType).toMap().value(QStringLiteral("text")).toString(),
              QStringLiteral("Attending Physician"));
    QStringList practitioners;
    QStringList others;
    for (const QVariant& resource : sent.value(QStringLiteral("contained")).toList()) {
        const QVariantMap map = resource.toMap();
        (map.value(QStringLiteral("resourceType")) == QLatin1String("Practitioner") ? practitioners : others)
            << map.value(QStringLiteral("id")).toString();
    }
    EXPECT_EQ(practitioners, (QStringList{QStringLiteral("ref-9"), QStringLiteral("u-ghost"),
                                          QStringLiteral("u1"), QStringLiteral("u2")}));
    EXPECT_EQ(others, (QStringList{QStringLiteral("pat-1"), QStringLiteral("location-room")}));
    EXPECT_EQ(sent.value(QStringLiteral("status")).toString(), QStringLiteral("in-progress"));
    EXPECT_EQ(sent.value(QStringLiteral("id")).toString(), encounterId);
    EXPECT_FALSE(sent.contains(QStringLiteral("controller")));
    // The service took it (it refuses references that resolve to nothing).
    EXPECT_EQ(service.withState([](kivo::test::ServiceState& state) { return state.encounters.value(encounterId); }),
              Json::toJson(Json::parse(QString::fromUtf8(service.requests(path).value(0).body))).toUtf8());
}

TEST_F(CareTeamInTheProgram, AnUnchangedOrEmptyCareTeamSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    ASSERT_TRUE(pane->careChannelMode());
    QAction* edit = actionSaying(pane, QStringLiteral("Edit Care Team"));
    ASSERT_TRUE(edit);
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;

    // Done on the team as it was: nothing to send, the pane stays usable.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(pane->isEnabled());

    // Everyone removed: refused with the editor still open to put it right.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    while (editor->rows().size() > 1)
        QTest::mouseClick(editor->rows().at(1).button, Qt::LeftButton);
    const auto refused = kivo::test::closeSheetWhenShown(QStringLiteral("At least one Care Team member is required"));
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return *refused; }, 10000));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(service.requestCount(QStringLiteral("/fhir/encounters/") + encounterId), 0);
}

TEST_F(CareTeamInTheProgram, TheHeaderNamesThePatientAndTheButtonShowsTheChannelsOfThePatient)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    ASSERT_TRUE(pane->careChannelMode());
    EXPECT_EQ(form->topicTitleLabel->text(), QStringLiteral("Patient:"));
    // The patient first, the team under it.
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    form->headerGridLayout->getItemPosition(form->headerGridLayout->indexOf(form->subjectHorizontalLayout), &row,
                                            &column, &rowSpan, &columnSpan);
    EXPECT_EQ(row, 0);
    CareChannelButton* button = form->patientTopicButton;
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(form->subjectLabel->isVisible());
    EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Doe, Jane"));
    EXPECT_EQ(button->locationLabel()->text(), QStringLiteral("Location: #12"));
    EXPECT_EQ(button->layout()->contentsMargins(), QMargins(3, 3, 3, 3)) << "compact in the header";

    // The click shows the patient with the patient's care channels.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    NewConversationHintFrame* hint = form->newConversationFrame;
    ASSERT_TRUE(processEventsUntil([&] { return hint->isVisible(); }, 10000));
    EXPECT_EQ(hint->form()->secondRowLabel->text(), QStringLiteral("\nCare Channels:"));
    ASSERT_EQ(hint->careChannelButtons().size(), 1);
    CareChannelButton* summary = hint->careChannelButtons().first();
    EXPECT_EQ(summary->firstLineLabel()->text(), QStringLiteral("Care Team: "));
    EXPECT_EQ(summary->periodLabel()->text(), QStringLiteral("From 3/14/2024 12:00 am"));
    EXPECT_EQ(summary->careTeamField()->chips().size(), 2) << "the stranger is left out";
    EXPECT_FALSE(hint->form()->newConversationButton->isVisible());

    // Its summary opens the care channel again.
    const int conversationId = summary->conversationId();
    QTest::mouseClick(summary, Qt::LeftButton, Qt::NoModifier, summary->rect().center());
    ASSERT_TRUE(processEventsUntil([&] { return !hint->isVisible(); }, 10000));
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    EXPECT_TRUE(pane->careChannelMode());
}

TEST_F(CareTeamInTheProgram, ARefusedCareTeamKeepsTheDraftAndAnAcceptedOneShowsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    QAction* edit = actionSaying(pane, QStringLiteral("Edit Care Team"));
    ASSERT_TRUE(edit);
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;
    const QString path = QStringLiteral("/fhir/encounters/") + encounterId;
    QTest::keyClicks(form->textEdit, QStringLiteral("a draft"));

    // The service refuses: the user is told of the care channel, the pane is
    // usable again, the draft is still there and so is the edit, in the
    // editor still open, to be sent again.
    service.addFault(path, kivo::test::Fault::httpStatus(500));
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    QTest::mouseClick(editor->rows().at(1).button, Qt::LeftButton); // Bob leaves
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(path) == 1 && pane->isEnabled(); }, 30000));
    ASSERT_TRUE(Toast::instance());
    EXPECT_EQ(Toast::instance()->text(), QStringLiteral("Cannot modify Care Channel"));
    EXPECT_EQ(form->textEdit->toPlainText(), QStringLiteral("a draft"));
    EXPECT_EQ(form->participantsEdit->chips().size(), 2) << "the team as it was, the user left out";
    EXPECT_TRUE(editor->isVisible()) << "the edit is not lost";
    EXPECT_EQ(editorMembers(editor), (QStringList{QStringLiteral("u1"), QStringLiteral("u-ghost")}))
        << "Bob still left";

    // Done again, accepted: the editor closes, the header shows the new team
    // at once, the draft stays.
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(path) == 2 && pane->isEnabled(); }, 30000));
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(form->participantsEdit->chips().size(), 1) << "Bob is off the team";
    EXPECT_EQ(form->textEdit->toPlainText(), QStringLiteral("a draft"));
    // Editing again starts from the team the service took.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    EXPECT_EQ(editor->rows().size(), 3);
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    EXPECT_EQ(service.requestCount(path), 2) << "an unchanged team sends nothing";

    // Back in a plain conversation every text is restored.
    pane->closeConversation();
    pane->startNewConversation();
    EXPECT_FALSE(pane->careChannelMode());
    EXPECT_EQ(form->participantsTitleLabel->text(), QStringLiteral("Participants:"));
    EXPECT_FALSE(form->patientTopicButton->isVisible());
}

TEST_F(CareTeamInTheProgram, AMemberWhoJoinedAfterAChangeFromHereStaysOnTheTeam)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    QAction* edit = actionSaying(pane, QStringLiteral("Edit Care Team"));
    ASSERT_TRUE(edit);
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;
    const QString path = QStringLiteral("/fhir/encounters/") + encounterId;

    // Alice makes Bob the attending physician; the service takes it.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    QLineEdit* bobsRole = editor->rows().at(1).role->lineEdit();
    bobsRole->clear();
    QTest::keyClicks(bobsRole, QStringLiteral("Attending Physician"));
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(path) == 1 && pane->isEnabled() && !editor->isVisible(); }, 30000));

    // Carol joins the team's chat afterwards, and the service tells Alice's device.
    const QString carol = QStringLiteral("u-carol");
    ASSERT_NO_FATAL_FAILURE(joinTheTeamsChat(carol));

    // The editor shows her, and the next change keeps her on the encounter.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    const QStringList shown = editorMembers(editor);
    EXPECT_TRUE(shown.contains(carol)) << shown.join(' ').toStdString();
    const int ghost = shown.indexOf(QStringLiteral("u-ghost"));
    ASSERT_GE(ghost, 0);
    QTest::mouseClick(editor->rows().at(ghost + 1).button, Qt::LeftButton);
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(path) == 2 && pane->isEnabled(); }, 30000));
    EXPECT_EQ(sentReferences(1), (QStringList{QStringLiteral("#ref-9"), QStringLiteral("#u-carol"),
                                              QStringLiteral("#u1"), QStringLiteral("#u2")}));
}

TEST_F(CareTeamInTheProgram, AMemberWhoJoinsWhileTheEditorIsOpenStaysOnTheTeam)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    QAction* edit = actionSaying(pane, QStringLiteral("Edit Care Team"));
    ASSERT_TRUE(edit);
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;
    const QString path = QStringLiteral("/fhir/encounters/") + encounterId;

    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    QTest::mouseClick(editor->rows().at(1).button, Qt::LeftButton); // Bob leaves

    // Carol joins while Alice is still editing.
    const QString carol = QStringLiteral("u-carol");
    ASSERT_NO_FATAL_FAILURE(joinTheTeamsChat(carol));
    EXPECT_EQ(editorMembers(editor), (QStringList{QStringLiteral("u1"), QStringLiteral("u-ghost")}))
        << "the user's edit is left alone";

    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(path) == 1 && pane->isEnabled(); }, 30000));
    EXPECT_EQ(sentReferences(0), (QStringList{QStringLiteral("#ref-9"), QStringLiteral("#u-carol"),
                                              QStringLiteral("#u-ghost"), QStringLiteral("#u1")}))
        << "Bob off as Alice chose, Carol on as the service has her";
}

TEST_F(CareTeamInTheProgram, AMemberPutBackAfterAChangeFromHereStaysOnTheTeam)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    const Ui_ChatWidget* form = pane->form();
    QAction* edit = actionSaying(pane, QStringLiteral("Edit Care Team"));
    ASSERT_TRUE(edit);
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;
    const QString path = QStringLiteral("/fhir/encounters/") + encounterId;

    // Alice takes Bob off the team; the service takes it.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    ASSERT_EQ(editorMembers(editor).value(0), QStringLiteral("u2"));
    QTest::mouseClick(editor->rows().at(1).button, Qt::LeftButton);
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(path) == 1 && pane->isEnabled() && !editor->isVisible(); }, 30000));
    EXPECT_EQ(form->participantsEdit->chips().size(), 1) << "Bob is off the team";

    // Someone puts Bob back, and the service tells Alice's device: the team
    // it holds is again the one Alice's change replaced.
    ASSERT_NO_FATAL_FAILURE(tellOfTheTeamsChat());
    EXPECT_EQ(form->participantsEdit->chips().size(), 2) << "Bob is shown on the team";

    // The editor shows him, and an edit of another member keeps him on it.
    edit->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    const QStringList shown = editorMembers(editor);
    EXPECT_TRUE(shown.contains(QStringLiteral("u2"))) << shown.join(' ').toStdString();
    const int ghost = shown.indexOf(QStringLiteral("u-ghost"));
    ASSERT_GE(ghost, 0);
    QLineEdit* ghostsRole = editor->rows().at(ghost + 1).role->lineEdit();
    ghostsRole->clear();
    QTest::keyClicks(ghostsRole, QStringLiteral("Consulting Physician"));
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(path) == 2 && pane->isEnabled(); }, 30000));
    EXPECT_EQ(sentReferences(1), (QStringList{QStringLiteral("#ref-9"), QStringLiteral("#u-ghost"),
                                              QStringLiteral("#u1"), QStringLiteral("#u2")}))
        << "Bob stays";
}

TEST_F(CareTeamInTheProgram, ARecordThatCannotBeImportedIsToldUnderThePatient)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    CareChannelButton* button = pane->form()->patientTopicButton;
    ASSERT_TRUE(pane->careChannelMode());
    EXPECT_FALSE(button->noticeLabel()->isVisible());

    // The service's copy of the chat now carries a record this device cannot
    // read: the pane still shows the patient it had, and says it may be out
    // of date.
    service.withState([](kivo::test::ServiceState& state) {
        state.chats.multiparties[teamChat].structuredAttachments = {
            QVariantMap{{QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
                        {QStringLiteral("body"), QStringLiteral("bm90IGEgcmVjb3Jk")}}};
    });
    ASSERT_NO_FATAL_FAILURE(tellOfTheTeamsChat());
    ASSERT_TRUE(processEventsUntil([&] { return button->noticeLabel()->isVisible(); }, 10000));
    EXPECT_EQ(button->noticeLabel()->text(),
              QStringLiteral("The patient's record could not be updated: what is shown may be out of date."));
    EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Doe, Jane"));

    // Shown again after another conversation, until a record is imported.
    const int conversationId = pane->currentConversation().id;
    pane->closeConversation();
    pane->openConversation(conversationId);
    ASSERT_TRUE(processEventsUntil([&] { return pane->careChannelMode() && button->isVisible(); }, 10000));
    EXPECT_TRUE(button->noticeLabel()->isVisible());

    // A record it can read: the notice goes, the patient's new room shows.
    const auto seal = [this](const QString& record) {
        return service.withState([&record](kivo::test::ServiceState& state) {
            kivo::test::TestMultiparty& chat = state.chats.multiparties[teamChat];
            const QVariantMap item{{QStringLiteral("type"), QStringLiteral("fhir/json")},
                                   {QStringLiteral("data"), Json::parse(record.arg(encounterId))}};
            const QVariantMap sealed =
                state.notifier ? state.notifier->sealedStructuredAttachments({item}, chat.publicKey)
                               : QVariantMap();
            chat.structuredAttachments = {sealed};
            return !sealed.isEmpty();
        });
    };
    ASSERT_TRUE(seal(QStringLiteral(R"({"resourceType":"Encounter","id":"%1","contained":[)"
                                    R"({"resourceType":"Location","id":"location-room","name":"14"}]})")));
    ASSERT_NO_FATAL_FAILURE(tellOfTheTeamsChat());
    ASSERT_TRUE(processEventsUntil([&] { return !button->noticeLabel()->isVisible(); }, 10000));
    EXPECT_EQ(button->locationLabel()->text(), QStringLiteral("Location: #14"));
    EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Doe, Jane")) << "the rest of the record kept";

    // A record whose contained resources are no list is refused whole: read
    // as empty, it would have taken the patient's name and room.
    ASSERT_TRUE(seal(QStringLiteral(R"({"resourceType":"Encounter","id":"%1","status":"finished",)"
                                    R"("contained":{"resourceType":"Patient","id":"pat-1"}})")));
    ASSERT_NO_FATAL_FAILURE(tellOfTheTeamsChat());
    ASSERT_TRUE(processEventsUntil([&] { return button->noticeLabel()->isVisible(); }, 10000));
    EXPECT_EQ(button->locationLabel()->text(), QStringLiteral("Location: #14"));
    EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Doe, Jane"));
}

// A clinical record arrives with its chat as an attachment sealed for the
// chat's key, one private-key operation per 256-byte block. An attachment
// past the record's bound is refused (one far past before a block of it is
// decrypted): the pane says so under the patient, and what is stored and
// shown stays as it was. One at the bound is taken.
TEST_F(CareTeamInTheProgram, ARecordPastItsBoundIsRefusedAndToldUnderThePatient)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    ChatWidget* pane = chat();
    CareChannelButton* button = pane->form()->patientTopicButton;
    ASSERT_TRUE(pane->careChannelMode());

    // The stored encounter in a new room, in an attachment of exactly `bytes`
    // bytes once decrypted: a member no reader takes holds the rest.
    const auto attachmentItem = [](const QString& room, int bytes) {
        QVariantMap record = Json::parse(QString::fromUtf8(storedEncounter())).toMap();
        QVariantList contained = record.value(QStringLiteral("contained")).toList();
        for (QVariant& resource : contained) {
            QVariantMap map = resource.toMap();
            if (map.value(QStringLiteral("id")) == QLatin1String("location-room"))
                map.insert(QStringLiteral("name"), room);
            resource = map;
        }
        record.insert(QStringLiteral("contained"), contained);
        const auto sealedSize = [](const QVariantMap& item) {
            const QVariantMap envelope{
                {QStringLiteral("Message"),
                 QVariantMap{{QStringLiteral("Data"),
                              QVariantMap{{QStringLiteral("structuredAttachments"), QVariantList{item}}}}}}};
            return QJsonDocument::fromVariant(envelope).toJson(QJsonDocument::Compact).size();
        };
        record.insert(QStringLiteral("note"), QString());
        QVariantMap item{{QStringLiteral("type"), QStringLiteral("fhir/json")},
                         {QStringLiteral("data"), record}};
        record.insert(QStringLiteral("note"), QString(bytes - sealedSize(item), QLatin1Char('x')));
        item.insert(QStringLiteral("data"), record);
        EXPECT_EQ(sealedSize(item), bytes);
        return item;
    };
    const auto sealAndTell = [this](const QVariantMap& item) {
        ASSERT_TRUE(service.withState([&item](kivo::test::ServiceState& state) {
            kivo::test::TestMultiparty& chat = state.chats.multiparties[teamChat];
            const QVariantMap sealed =
                state.notifier ? state.notifier->sealedStructuredAttachments({item}, chat.publicKey)
                               : QVariantMap();
            chat.structuredAttachments = {sealed};
            return !sealed.isEmpty();
        }));
        ASSERT_NO_FATAL_FAILURE(tellOfTheTeamsChat());
    };
    const auto storedRecord = [] {
        return fhir::EncounterDao::selectOneByUuid(encounterId.toStdString()).rawJson;
    };

    const int bound = static_cast<int>(fhir::maxRecordBytes);
    const QString tooLarge = QStringLiteral(
        "The patient's record was not taken: it is larger than the 256 KB this program takes. What is shown "
        "may be out of date.");
    const struct
    {
        const char* name;
        int bytes;
        QString room;
        bool taken;
    } cases[] = {
        {"at the bound", bound, QStringLiteral("16"), true},
        {"one byte past", bound + 1, QStringLiteral("17"), false},
        {"far past", 4 * bound, QStringLiteral("18"), false},
        {"at the bound again", bound, QStringLiteral("19"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = storedRecord();
        ASSERT_NO_FATAL_FAILURE(sealAndTell(attachmentItem(c.room, c.bytes)));
        const QString shownRoom = QStringLiteral("Location: #") + c.room;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return button->noticeLabel()->isVisible() != c.taken &&
                       (!c.taken || button->locationLabel()->text() == shownRoom);
            },
            10000));
        if (c.taken) {
            EXPECT_NE(storedRecord(), before);
        } else {
            EXPECT_EQ(button->noticeLabel()->text(), tooLarge);
            EXPECT_NE(button->locationLabel()->text(), shownRoom);
            EXPECT_EQ(storedRecord(), before);
        }
        EXPECT_EQ(button->firstLineLabel()->text(), QStringLiteral("Doe, Jane"));
    }
}

// Walks a shown wizard to a posted encounter: a new patient, the visit, the
// care team as it starts (the user as coordinator).
void createThroughTheWizard(FhirEncounterDialog* dialog)
{
    const FhirEncounterDialog::Form& f = dialog->form();
    QTest::mouseClick(f.newPatientButton, Qt::LeftButton);
    f.patientWidget->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("Jane"));
    f.patientWidget->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Roe"));
    f.patientWidget->setDob(QDate(1970, 3, 4));
    f.patientWidget->setMrn(QStringLiteral("MR-9"));
    QTest::mouseClick(f.nextButton, Qt::LeftButton);
    f.roomLineEdit->setText(QStringLiteral("12"));
    QTest::mouseClick(f.nextButton, Qt::LeftButton);
    QTest::mouseClick(f.nextButton, Qt::LeftButton);
}

TEST_F(CareTeamInTheProgram, TheMainMenuAndTheCareChannelsNewEntryOpenTheWizardThatCreatesOne)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheCareChannel());
    const QString path = QStringLiteral("/fhir/encounters");

    // From the roster's main menu.
    auto created = kivo::test::closeSheetWhenShown(QStringLiteral("Care Channel created"));
    bool walked = false;
    const auto wizard = kivo::test::whenShown<FhirEncounterDialog>(
        [&](FhirEncounterDialog* dialog) {
            walked = true;
            EXPECT_EQ(dialog->form().stackedWidget->currentIndex(), 0);
            createThroughTheWizard(dialog);
        },
        [](FhirEncounterDialog* dialog) { return QApplication::activeModalWidget() == dialog; });
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("New Care Channel")));
    ASSERT_TRUE(processEventsUntil([&] { return *created; }, 30000));
    EXPECT_TRUE(walked);
    ASSERT_TRUE(processEventsUntil([&] { return !mainWindow()->findChild<FhirEncounterDialog*>(); }, 10000))
        << "the roster lets the wizard go";
    ASSERT_EQ(service.requestCount(path), 1);
    const QString body = QString::fromUtf8(service.requests(path).value(0).body);
    EXPECT_TRUE(body.contains(QStringLiteral("#the-patient")));
    EXPECT_TRUE(body.contains(QStringLiteral("Care Coordinator")));

    // From the open care channel's own "New Care Channel": the same wizard,
    // closed without creating.
    bool shown = false;
    const auto second = kivo::test::whenShown<FhirEncounterDialog>(
        [&](FhirEncounterDialog* dialog) {
            shown = true;
            dialog->reject();
        },
        [](FhirEncounterDialog* dialog) { return QApplication::activeModalWidget() == dialog; });
    QAction* entry = actionSaying(chat(), QStringLiteral("New Care Channel"));
    ASSERT_TRUE(entry);
    entry->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return shown; }, 30000));
    EXPECT_EQ(service.requestCount(path), 1);
}

} // namespace
