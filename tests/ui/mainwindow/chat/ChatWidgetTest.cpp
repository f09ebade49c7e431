// The chat pane offscreen on a migrated database: its form, its states, the
// send key, and the life of a conversation in it without a chat engine.
#include "ChatPaneFixture.h"

#include "SheetEnding.h"
#include "ShownText.h"

#include "dao/ConversationDao.h"
#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyle>
#include <QTest>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QWebElement>

namespace kivo::test {
namespace {

using ChatPaneTest = ChatPaneFixture;

// Looks up the widgets by object name, so renaming one in the form or changing it to an unrelated
// class fails here.
TEST_F(ChatPaneTest, TheFormNamesItsWidgetsWithTheirClasses)
{
    const struct
    {
        const char* name;
        const char* className;
    } widgets[] = {
        {"splitter", "QSplitter"},
        {"headerFrame", "QFrame"},
        {"participantsEdit", "ContactTextEdit"},
        {"subjectLabel", "ElidedLabel"},
        {"subjectLineEdit", "QLineEdit"},
        {"webView2", "QWebView"},
        {"textEdit", "QTextEdit"},
        {"sendButton", "QPushButton"},
        {"urgentCheckBox", "QCheckBox"},
        {"requireAcknowledgementcheckBox", "QCheckBox"},
        {"charLimitLabel", "QLabel"},
        {"inputAreaHintFrame", "QFrame"},
        {"uploadConversationFrame", "QFrame"},
        {"newConversationFrame", "NewConversationHintFrame"},
        {"searchCloseButton", "QPushButton"},
        {"fontLargeButton", "QPushButton"},
    };
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.name);
        QWidget* found = pane->findChild<QWidget*>(QLatin1String(w.name));
        // Ends the test at a missing widget, since the next line uses the pointer.
        ASSERT_NE(found, nullptr);
        // inherits() accepts subclasses as well, so a widget may become a more special class
        // without breaking the table. The message names the class really found.
        EXPECT_TRUE(found->inherits(w.className)) << found->metaObject()->className();
    }
    EXPECT_EQ(pane->objectName(), QStringLiteral("ChatWidget"));
    // In a dialog Qt lets Return press a default or auto-default button, which would send without
    // regard to the send key option.
    EXPECT_FALSE(ui().sendButton->isDefault());
    EXPECT_FALSE(ui().sendButton->autoDefault());
    // One width for the search close mark, not a minimum above the maximum.
    EXPECT_EQ(ui().searchCloseButton->minimumWidth(), ui().searchCloseButton->maximumWidth());
    // The composer's font is one this desktop has, not a Windows name.
    EXPECT_NE(ui().textEdit->font().family(), QStringLiteral("MS Shell Dlg 2"));
    // A text document has a default font of its own, so the widget's font alone does not settle
    // what the composer uses.
    EXPECT_NE(ui().textEdit->document()->defaultFont().family(), QStringLiteral("MS Shell Dlg 2"));
}

TEST_F(ChatPaneTest, AfterConstructionOnlyTheReadingFormShows)
{
    EXPECT_EQ(pane->state(), ChatWidget::StateInitial);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* hidden :
         {static_cast<QWidget*>(ui().newConversationFrame),
          static_cast<QWidget*>(ui().uploadConversationFrame), static_cast<QWidget*>(ui().searchWidget),
          static_cast<QWidget*>(ui().patientTopicButton), static_cast<QWidget*>(ui().fhirParticipantsWidget),
          static_cast<QWidget*>(ui().requestMeasurementButton), static_cast<QWidget*>(ui().quickFormButton),
          static_cast<QWidget*>(ui().subjectLineEdit), static_cast<QWidget*>(ui().inputAreaHintFrame),
          static_cast<QWidget*>(ui().cancelSendButton),
          static_cast<QWidget*>(ui().doneParticipantsEditButton),
          static_cast<QWidget*>(ui().cancelParticipantsEditButton)}) {
        SCOPED_TRACE(hidden->objectName().toStdString());
        // isHidden() looks at the widget's own flag. isVisible() would be false for the whole form
        // here, because the pane has not been shown.
        EXPECT_TRUE(hidden->isHidden());
    }
    EXPECT_FALSE(ui().splitter->isHidden());
    EXPECT_TRUE(ui().participantsEdit->isReadOnly());
    const QList<QAction*> actions = pane->conversationActions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions.first()->text(), QStringLiteral("New conversation"));
    // Compares the action pointers, so the menu must hold the very same actions in the same order,
    // not copies with equal texts.
    EXPECT_EQ(ui().editParticipantsButton->menu()->actions(), actions);
}

TEST_F(ChatPaneTest, ThePagerModeHintStripIsOrange)
{
    pane->show();
    ui().inputAreaHintFrame->show();
    ui().inputAreaHintFrame->setProperty("mode", QStringLiteral("pager"));
    // A style sheet rule that depends on a property is not applied again when the property
    // changes; unpolishing and polishing makes the style look at "mode" anew.
    ui().inputAreaHintFrame->style()->unpolish(ui().inputAreaHintFrame);
    ui().inputAreaHintFrame->style()->polish(ui().inputAreaHintFrame);
    QApplication::processEvents();
    const QImage image = ui().inputAreaHintFrame->grab().toImage();
    // A point just inside the corner shows the strip's background rather than its contents.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(247, 128, 36));
}

// In a new conversation the Start button waits disabled, out of sight in the
// header: no caption, and no empty frame where one would be.
TEST_F(ChatPaneTest, TheDisabledStartButtonDisappearsIntoTheHeader)
{
    pane->show();
    pane->startNewConversation();
    QApplication::processEvents();
    // Both conditions are needed first: a button that was hidden or enabled would make the colour
    // check below meaningless.
    ASSERT_TRUE(ui().doneParticipantsEditButton->isVisible());
    ASSERT_FALSE(ui().doneParticipantsEditButton->isEnabled());
    const QImage image = ui().doneParticipantsEditButton->grab().toImage();
    // Collects each distinct colour of the button. One pixel of a caption or a border in another
    // colour makes the set larger than the single header colour expected below.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_EQ(colours, QSet<QRgb>{QColor(251, 251, 251).rgb()});
}

TEST_F(ChatPaneTest, StatesRunTheirExitAndEntryActionsOnce)
{
    pane->enterState(ChatWidget::StateChating, 7);
    // Entering the state the pane is already in does nothing, not even to the data: 7 stays and 8
    // is dropped.
    pane->enterState(ChatWidget::StateChating, 8);
    EXPECT_EQ(pane->stateData().toInt(), 7);

    pane->editParticipantsAndTopic(true);
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_FALSE(ui().participantsEdit->isReadOnly());
    EXPECT_FALSE(ui().subjectLineEdit->isHidden());
    EXPECT_FALSE(ui().doneParticipantsEditButton->isHidden());
    EXPECT_TRUE(ui().chatCloseButton->isHidden());

    // The spaces around the topic are there to be trimmed. Leaving StateEditing copies the topic
    // from the line edit to the label, as "Night shift".
    ui().subjectLineEdit->setText(QStringLiteral(" Night shift "));
    pane->enterState(ChatWidget::StateChating, QVariant());
    EXPECT_EQ(ui().subjectLabel->text(), QStringLiteral("Night shift"));
    EXPECT_TRUE(ui().participantsEdit->isReadOnly());
    EXPECT_TRUE(ui().subjectLineEdit->isHidden());
    EXPECT_FALSE(ui().subjectLabel->isHidden());
    EXPECT_FALSE(ui().chatCloseButton->isHidden());

    // A group recipient is never edited.
    pane->setChatType(ChatWidget::ChatTypeGroup);
    // The pane goes into editing with a group as its recipient, and the participants must stay
    // read-only this time, unlike in the first round above.
    pane->editParticipantsAndTopic(false);
    EXPECT_TRUE(ui().participantsEdit->isReadOnly());

    // The hint frame and the splitter take turns: entering StateDisplayingInfo swaps one for the
    // other, and leaving it swaps them back.
    pane->enterState(ChatWidget::StateDisplayingInfo, QVariant());
    EXPECT_FALSE(ui().newConversationFrame->isHidden());
    EXPECT_TRUE(ui().splitter->isHidden());
    pane->enterState(ChatWidget::StateChating, QVariant());
    EXPECT_TRUE(ui().newConversationFrame->isHidden());
    EXPECT_FALSE(ui().splitter->isHidden());
}

TEST_F(ChatPaneTest, TheSendKeySendsOrBreaksTheLine)
{
    // The two options mirror each other for Return. Enter on the keypad carries KeypadModifier,
    // which must count as no modifier: it breaks the line under SendOnShiftEnter and sends under
    // SendOnEnter.
    const struct
    {
        ChatWidget::SendKeyOption option;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } cases[] = {
        {ChatWidget::SendOnShiftEnter, Qt::Key_Return, Qt::NoModifier, false},
        {ChatWidget::SendOnShiftEnter, Qt::Key_Return, Qt::ShiftModifier, true},
        {ChatWidget::SendOnShiftEnter, Qt::Key_Enter, Qt::KeypadModifier, false},
        {ChatWidget::SendOnEnter, Qt::Key_Return, Qt::NoModifier, true},
        {ChatWidget::SendOnEnter, Qt::Key_Return, Qt::ShiftModifier, false},
        {ChatWidget::SendOnEnter, Qt::Key_Enter, Qt::KeypadModifier, true},
    };
    // The option in force when nothing was chosen; the end of the test puts it back.
    EXPECT_EQ(ChatWidget::sendKeyOption(), ChatWidget::SendOnShiftEnter);
    pane->show();
    // Without recipients a send ends in the "No contact(s) selected" warning,
    // so the warnings count the sends.
    QStringList warnings;
    // The warning is modal and holds up the key click until it is closed. The timer goes on firing
    // meanwhile, so it can read the warning and end it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The text is read before the sheet is ended, while the widget is still there.
            warnings << modal->property("infoText").toString();
            endEverySheet();
        }
    });
    poll.start(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("option %1 key %2 modifiers %3")
                         .arg(c.option)
                         .arg(c.key)
                         .arg(int(c.modifiers))
                         .toStdString());
        EXPECT_TRUE(ChatWidget::setSendKeyOption(c.option));
        ui().textEdit->setPlainText(QStringLiteral("ward"));
        // Puts a line break after the word, giving "ward\n"; with the cursor at the start it would
        // come out in front of it.
        ui().textEdit->moveCursor(QTextCursor::End);
        // The list grows over all rows, so each row counts only what was added since this point.
        const int before = warnings.size();
        QTest::keyClick(ui().textEdit, Qt::Key(c.key), c.modifiers);
        // The text stays in a sending row too, because a send without recipients ends in the
        // warning and clears nothing.
        EXPECT_EQ(ui().textEdit->toPlainText(), c.sends ? QStringLiteral("ward") : QStringLiteral("ward\n"));
        EXPECT_EQ(warnings.size() - before, c.sends ? 1 : 0);
    }
    // value() gives an empty string if there was no warning at all, so this fails as a comparison
    // instead of reading past the list.
    EXPECT_EQ(warnings.value(0), QStringLiteral("No contact(s) selected"));
    // Return on another widget is not the composer's.
    EXPECT_TRUE(ChatWidget::setSendKeyOption(ChatWidget::SendOnEnter));
    QTest::keyClick(ui().subjectLineEdit, Qt::Key_Return);
    // The option is set through a static function and is not tied to this pane, so the test puts
    // back the one it started with.
    EXPECT_TRUE(ChatWidget::setSendKeyOption(ChatWidget::SendOnShiftEnter));
}

TEST_F(ChatPaneTest, ShowingAndHidingAreReported)
{
    // The same signal reports both directions; its argument is true for showing and false for
    // hiding.
    QSignalSpy visible(pane.get(), &ChatWidget::makeChatVisibleRequested);
    pane->show();
    pane->hide();
    ASSERT_EQ(visible.count(), 2);
    EXPECT_TRUE(visible.at(0).at(0).toBool());
    EXPECT_FALSE(visible.at(1).at(0).toBool());
}

// The active pane goes with the focus in its composer: the prompt comes back
// as the focus leaves, while the pane is still whole (the sanitizer builds
// see a pane told of it after its form went).
TEST_F(ChatPaneTest, AnActivePaneWithTheFocusInItsComposerGoesCleanly)
{
    pane->show();
    QApplication::setActiveWindow(pane.get());
    // A window becomes active some time after it is asked to, and the composer can only get the
    // focus once it has, so both are waited for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    pane->form()->textEdit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->form()->textEdit->hasFocus(); }, 5000));
    // Destroys the pane while its composer still has the focus. Getting past this line is the
    // whole check.
    pane.reset();
    SUCCEED();
}

TEST_F(ChatPaneTest, OpeningShowsTheNewestPageAndKeepsEachDraft)
{
    // Twelve messages against a page of ten: rounds 0 and 1 stay out, so the page runs from round
    // 2 to round 11.
    for (int i = 0; i < 12; ++i)
        addChat(QStringLiteral("round %1 <b>&</b>").arg(i));
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
    const int other = conversation(QStringLiteral("C3"), QStringLiteral("Other"), 2000);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);

    pane->openConversation(conversationId);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    EXPECT_EQ(pane->currentConversation().kivoId, QStringLiteral("B2"));
    // The uuid belongs to conversations not yet stored; one opened from the database has none.
    EXPECT_TRUE(pane->currentConversation().newConversationUuid.isEmpty());
    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 10);
    // Escaped once: the markup shows as text.
    EXPECT_EQ(texts.first(), QStringLiteral("round 2 <b>&</b>"));
    EXPECT_EQ(texts.last(), QStringLiteral("round 11 <b>&</b>"));
    EXPECT_EQ(ui().subjectLabel->text(), QStringLiteral("Rounds"));
    EXPECT_EQ(ui().participantsTitleLabel->text(), QStringLiteral("Participants:"));
    EXPECT_EQ(ui().participantsEdit->kivoIds(), QSet<QString>{QStringLiteral("B2")});

    ui().textEdit->setPlainText(QStringLiteral("x"));
    // The other conversation has neither messages nor a draft, so both the page and the composer
    // must come up empty instead of keeping what was there.
    pane->openConversation(other);
    EXPECT_EQ(ui().textEdit->toPlainText(), QString());
    EXPECT_TRUE(shownTexts().isEmpty());
    pane->openConversation(conversationId);
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("x"));
    // Three real openings so far: the first conversation, the other one and the first again.
    EXPECT_EQ(opened.count(), 3);

    // The open one again: nothing reloaded, nothing reported.
    ChatMessage* first = pane->messageModel()->at(0);
    pane->openConversation(conversationId);
    EXPECT_EQ(opened.count(), 3);
    // The same pointer shows that the messages were not loaded again; a reload would put new
    // objects into the model.
    EXPECT_EQ(pane->messageModel()->at(0), first);

    // A new message from the engine goes to the page in its place.
    ChatMessage arrived = chat(QStringLiteral("late news"));
    // The message is not stored in the database. It goes straight into the model, and the page has
    // to follow the model.
    arrived.id = 999;
    pane->messageModel()->append(arrived);
    EXPECT_EQ(shownTexts().last(), QStringLiteral("late news"));
}

TEST_F(ChatPaneTest, ClosingReportsAndLeavesAFreshUuid)
{
    // Opened before the spies are made, so they count only what closing reports.
    pane->openConversation(conversationId);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    QSignalSpy visible(pane.get(), &ChatWidget::makeChatVisibleRequested);

    pane->closeConversation();

    ASSERT_EQ(opened.count(), 1);
    // -1 stands for no open conversation, while the pane's own current conversation has id 0.
    EXPECT_EQ(opened.at(0).at(0).toInt(), -1);
    ASSERT_EQ(visible.count(), 1);
    EXPECT_FALSE(visible.at(0).at(0).toBool());
    EXPECT_EQ(pane->currentConversation().id, 0);
    const QString first = pane->currentConversation().newConversationUuid;
    EXPECT_FALSE(first.isEmpty());
    pane->clearConversation();
    // Clearing makes a new uuid even when the pane is already empty, so two conversations begun
    // one after the other never share one.
    EXPECT_NE(pane->currentConversation().newConversationUuid, first);
    EXPECT_TRUE(shownTexts().isEmpty());
    EXPECT_TRUE(ui().participantsEdit->kivoIds().isEmpty());
}

TEST_F(ChatPaneTest, StartingANewConversationOpensTheHeaderForEditing)
{
    // An ordinary new conversation must not be taken for a new care channel, so this spy has to
    // stay empty.
    QSignalSpy careChannel(pane.get(), &ChatWidget::newCareChannelTriggered);
    pane->startNewConversation();
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_FALSE(ui().subjectLineEdit->isHidden());
    EXPECT_TRUE(pane->isNewConversationMode());
    EXPECT_EQ(ui().doneParticipantsEditButton->text(), QString());
    EXPECT_EQ(careChannel.count(), 0);
}

TEST_F(ChatPaneTest, ShowingAMessageReloadsOnlyWhenItIsOutsideThePage)
{
    // The ids are kept in the order of the entries, so ids.at(2) is entry 2. With 15 entries and a
    // page of ten, the page begins at entry 5.
    QList<int> ids;
    for (int i = 0; i < 15; ++i)
        ids << addChat(QStringLiteral("entry %1").arg(i));
    pane->openConversation(conversationId);
    ASSERT_EQ(shownTexts().first(), QStringLiteral("entry 5"));
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);

    // Inside the loaded page: only a scroll.
    pane->openConversationAndShowMessage(ids.at(8));
    // Entry 8 is on the page already, so there is no new opening and the page keeps its ten
    // messages.
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(shownTexts().size(), 10);

    // Older than the page: a fresh load, then the message and those after it come in.
    pane->openConversationAndShowMessage(ids.at(2));
    EXPECT_EQ(opened.count(), 1);
    const QStringList texts = shownTexts();
    // Entries 2 to 14 make 13: the page of ten plus the three older ones needed to reach the
    // message. Entries 0 and 1 stay out.
    ASSERT_EQ(texts.size(), 13);
    EXPECT_EQ(texts.first(), QStringLiteral("entry 2"));
    // Entries 2, 3 and 4 come in front of the page, so its former first message is now at index 3.
    EXPECT_EQ(texts.at(3), QStringLiteral("entry 5"));
    // The model has to hold the same number of messages as the page shows.
    EXPECT_EQ(pane->messageModel()->rowCount(), 13);
    QApplication::processEvents();

    // An id no message has: nothing.
    pane->openConversationAndShowMessage(987654);
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(ChatPaneTest, AMissingMultipartyChatLeavesTheShownConversationAsItWas)
{
    // Only the contact is stored, with no multiparty record behind it, which is what makes the
    // opening fail.
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("MP9"), SipContact::Multiparty));
    const int lost = conversation(QStringLiteral("MP9"), QStringLiteral("Gone"), 3000);
    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("half a thought"));
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    QString warning;
    // The refusal comes as a modal warning from within the opening, so a timer has to read and end
    // it before that call can return.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            warning = modal->property("titleText").toString() + QLatin1Char('|') +
                      modal->property("infoText").toString();
            endEverySheet();
        }
    });
    poll.start(10);

    pane->openConversation(lost);

    poll.stop();
    EXPECT_EQ(
        warning,
        QStringLiteral("Error|Cannot open the conversation because you are no longer a participant of it."));
    // A refused opening is not reported, so listeners go on treating the first conversation as the
    // open one.
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    // The participants are checked apart from the id: a refusal that came too late could leave the
    // old id with the other conversation's recipients.
    EXPECT_EQ(pane->currentConversation().participantIds, QSet<QString>{QStringLiteral("B2")});
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("half a thought"));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Cannot open conversation with missing MP")));
}

// A message of the shown multiparty chat, older than its page, reloads the
// conversation; when its chat went missing meanwhile, the refusal leaves the
// conversation shown as it was, with its messages.
TEST_F(ChatPaneTest, AMessageOfAChatThatWentMissingLeavesTheConversationShown)
{
    // Unlike MP9 in the test before, this chat has its full record at first, so the conversation
    // opens normally and the record can vanish afterwards.
    ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP8", {{"ME", ""}, {"B2", ""}}));
    const int chatConversation = conversation(QStringLiteral("MP8"), QStringLiteral("Handover"), 4000);
    QList<int> ids;
    for (int i = 0; i < 12; ++i) {
        ChatMessage m = message(chatConversation, QStringLiteral("note %1").arg(i));
        m.fromUserId = QStringLiteral("B2");
        m.toUserId = QStringLiteral("MP8");
        // One minute apart, so the order is certain: note 0 is at 1700000000 and note 11 at
        // 1700000660, the newest.
        m.timestamp = 1700000000u + static_cast<unsigned>(i) * 60u;
        ids << add(m);
    }
    pane->openConversation(chatConversation);
    // Notes 2 to 11 are loaded, so the first note lies outside the page and asking for it needs a
    // reload.
    ASSERT_EQ(pane->messageModel()->rowCount(), 10);
    // The chat's record goes; its key row stays, so the conversation is still one with a chat.
    sql(QStringLiteral("DELETE FROM multiparty WHERE kivo_id = ?"), {QStringLiteral("MP8")});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (QApplication::activeModalWidget())
            endEverySheet();
    });
    poll.start(10);
    // The reload finds no record for the chat and is refused with a warning, which the timer ends.
    pane->openConversationAndShowMessage(ids.first());
    poll.stop();
    EXPECT_EQ(pane->currentConversation().id, chatConversation);
    EXPECT_EQ(pane->messageModel()->rowCount(), 10);
    EXPECT_EQ(shownTexts().size(), 10);
    // The action for the details depends on the conversation shown, so it must survive the refusal
    // as well.
    EXPECT_TRUE(pane->viewConversationDetailsAction()->isVisible());
}

// The stored font size reaches the composer as the page, before any click.
TEST_F(ChatPaneTest, TheStoredFontSizeReachesTheComposer)
{
    QSettings settings;
    // Stored before the second widget is made, because the size is taken up during construction;
    // the fixture's pane already exists and is of no use here.
    settings.setValue(QStringLiteral("ChatWidget/fontSizeIndex"), 2);
    ChatWidget large;
    EXPECT_TRUE(large.form()->textEdit->styleSheet().contains(QStringLiteral("font-size: 14pt")))
        << large.form()->textEdit->styleSheet().toStdString();
    EXPECT_TRUE(large.form()->fontLargeButton->isChecked());
    // Takes the setting away so that later panes start without it. The checks above are EXPECTs,
    // which do not leave the test early, so this line is reached even when they fail.
    settings.remove(QStringLiteral("ChatWidget/fontSizeIndex"));
}

// One row of the header test. The name is more than a trace label: it is also the conversation's
// subject and part of its uuid, and the ending "Markup" selects the role R2.
struct HeaderCase
{
    const char* name;
    const char* contact;
    Conversation::BroadcastType broadcast;
    const char* label;
};

TEST_F(ChatPaneTest, TheHeaderNamesTheKindOfRecipient)
{
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G1"), QStringLiteral("Cardiology")));
    ASSERT_NO_FATAL_FAILURE(
        group(QStringLiteral("R1"), QStringLiteral("Charge Nurse"), KivoGroup::RoleGroup));
    // A role group's name is the service's: shown as written.
    ASSERT_NO_FATAL_FAILURE(
        group(QStringLiteral("R2"), QStringLiteral("<b>Night</b> & <i>Co"), KivoGroup::RoleGroup));
    // The first three rows differ only in the kind of contact, the next three only in the
    // broadcast type for the same group. The last two are redirected to a role: their contact is
    // B2, but the label names the role.
    const HeaderCase cases[] = {
        {"user", "B2", Conversation::NotBroadcast, "Participants:"},
        {"group", "G1", Conversation::NotBroadcast, "Group chat with:"},
        {"role", "R1", Conversation::NotBroadcast, "Chat with role:"},
        {"broadcast", "G1", Conversation::SentBroadcast, "Broadcast to:"},
        {"pagerBroadcast", "G1", Conversation::SentPlainTextBroadcast, "Broadcast to:"},
        {"received", "G1", Conversation::ReceivedBroadcast, "Received Broadcast inside:"},
        {"redirectedToRole", "B2", Conversation::BroadcastType(4), "Role 'Charge Nurse' with:"},
        {"redirectedToMarkup", "B2", Conversation::BroadcastType(4), "Role '<b>Night</b> & <i>Co' with:"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows share a contact, so each gets a conversation of its own with a uuid made
        // from its name, such as "uuid-group".
        const int id = conversation(QLatin1String(c.contact), QLatin1String(c.name), 4000,
                                    QStringLiteral("uuid-") + QLatin1String(c.name), c.broadcast);
        // Type 4 is the one whose label needs the redirecting role. It is written to the row
        // before the conversation is opened, as the pane reads it then.
        if (c.broadcast == 4)
            sql(QStringLiteral("UPDATE conversation SET redirect_kivo_id = ? WHERE id = ?"),
                {QString::fromLatin1(c.name).endsWith(QLatin1String("Markup")) ? QStringLiteral("R2")
                                                                                : QStringLiteral("R1"),
                 id});
        pane->openConversation(id);
        const QLabel* label = ui().participantsTitleLabel;
        // The raw text is compared first and then what is displayed: a label that guesses its
        // format could hold the right string and still render the tags in R2's name.
        EXPECT_EQ(label->text(), QLatin1String(c.label));
        // What a person reads there.
        EXPECT_EQ(label->textFormat() == Qt::PlainText ? label->text() : shownOfAutomaticText(label->text()),
                  QLatin1String(c.label));
    }
}

TEST_F(ChatPaneTest, TheEnginesNewsAboutOtherConversationsIsIgnored)
{
    addChat(QStringLiteral("keep me"));
    const QString gone = chat(QStringLiteral("x")).metadata.uuid;
    pane->openConversation(conversationId);
    // Taken from the loaded model, so it is the uuid of the message really on the page.
    const QString uuid = pane->messageModel()->at(0)->metadata.uuid;

    // The uuid is right but the conversation is not, so the message must stay: the pane has to
    // compare the conversation before it removes anything.
    QMetaObject::invokeMethod(pane.get(), "onChatMessageDeletedInConversation", Q_ARG(QString, uuid),
                              Q_ARG(int, conversationId + 1));
    EXPECT_EQ(shownTexts().size(), 1);
    QMetaObject::invokeMethod(pane.get(), "onConversationDeleted", Q_ARG(int, conversationId + 1));
    EXPECT_TRUE(pane->isVisible());

    // The same uuid with the open conversation's id now removes the message, both from the page
    // and from the model.
    QMetaObject::invokeMethod(pane.get(), "onChatMessageDeletedInConversation", Q_ARG(QString, uuid),
                              Q_ARG(int, conversationId));
    EXPECT_TRUE(shownTexts().isEmpty());
    EXPECT_EQ(pane->messageModel()->rowCount(), 0);
    // Deleting the open conversation closes the pane: it is hidden and its current conversation
    // goes back to id 0.
    QMetaObject::invokeMethod(pane.get(), "onConversationDeleted", Q_ARG(int, conversationId));
    EXPECT_FALSE(pane->isVisible());
    EXPECT_EQ(pane->currentConversation().id, 0);
    Q_UNUSED(gone);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(ChatPaneTest, APagerOnlyUserPutsTheComposerInPagerMode)
{
    // The starting point: no pager mode and no number, so what follows is due to the recipient
    // alone.
    EXPECT_FALSE(pane->isPagerMode());
    EXPECT_TRUE(ui().pagerNumberLabel->isHidden());
    KivoUser pager = user(QStringLiteral("P7"), QStringLiteral("Pat"), QStringLiteral("Pager"));
    // Pager mode comes from this flag on the recipient's user record; nothing is switched on in
    // the pane itself.
    pager.isPagerOnlyUser = true;
    pager.pagerInfo = QStringLiteral("sip:5551234@pager.example.test");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(pager, db()));
    const int paged = conversation(QStringLiteral("P7"), QStringLiteral("Page"), 5000);

    pane->openConversation(paged);
    EXPECT_TRUE(pane->isPagerMode());
    // The label shows only the part of the stored address between the scheme and the @ sign.
    EXPECT_EQ(ui().pagerNumberLabel->text(), QStringLiteral("5551234"));
    EXPECT_EQ(ui().inputAreaHintFrame->property("mode").toString(), QStringLiteral("pager"));
    EXPECT_TRUE(ui().urgentCheckBox->isHidden());

    // Going back to an ordinary recipient has to undo all of it: the mode, the hidden urgent box
    // and the hint strip.
    pane->openConversation(conversationId);
    EXPECT_FALSE(pane->isPagerMode());
    EXPECT_FALSE(ui().urgentCheckBox->isHidden());
    EXPECT_TRUE(ui().inputAreaHintFrame->isHidden());
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// The loaded unread messages of others become read while the window is in
// the foreground: on opening, and when it comes back; the user's own messages
// never (that would send "opened" for them). The engine (over a SIP layer that
// is not started) writes the marks.
TEST_F(ChatPaneTest, LoadedUnreadMessagesOfOthersBecomeReadInTheForeground)
{
    // Has to come before the messages are opened: the pane asks the engine to write the read
    // marks, and without one nothing would reach the database.
    attachOfflineEngine();
    const int first = addChat(QStringLiteral("unread one"));
    const int second = addChat(QStringLiteral("unread two"));
    const int mine = addChat(QStringLiteral("my own"), myId);
    // Reads the database and not the model, so it proves that the mark was stored. An unset time
    // comes out as 0.
    const auto readAt = [this](int id) {
        return value(QStringLiteral("SELECT read_at FROM message WHERE id = ?"), {id}).toLongLong();
    };
    // Counts the bubbles the page still shows as unread. This is separate from the model's count,
    // which drops to 0 earlier.
    const auto unreadMarks = [this] {
        return ui()
            .webView2->page()
            ->mainFrame()
            ->findAllElements(QStringLiteral(".chat-bubble.unread"))
            .count();
    };
    // Set before opening, since opening in the foreground would mark the messages as read at once.
    pane->setForegroundWindow(false);
    pane->openConversation(conversationId);
    EXPECT_EQ(readAt(first), 0);
    // Three messages are loaded but two are marked: the user's own is never shown as unread.
    EXPECT_EQ(unreadMarks(), 2);

    pane->setForegroundWindow(true);
    EXPECT_GT(readAt(first), 0);
    EXPECT_GT(readAt(second), 0);
    EXPECT_EQ(readAt(mine), 0);
    EXPECT_EQ(pane->messageModel()->unreadCount(), 0);
    // The marks go a moment later, so the user sees which messages were new.
    EXPECT_EQ(unreadMarks(), 2);
    // The ten seconds are only an upper limit; the wait ends as soon as the last mark is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return unreadMarks() == 0; }, 10000));

    // Opened while in the foreground: read at once.
    const int third = addChat(QStringLiteral("unread three"));
    // Closing comes first because opening the conversation that is already open reloads nothing,
    // and the third message would not be loaded.
    pane->closeConversation();
    pane->openConversation(conversationId);
    // Checked without a wait: in the foreground the time is stored by the time the opening
    // returns.
    EXPECT_GT(readAt(third), 0);
    EXPECT_EQ(readAt(mine), 0);
}

} // namespace
} // namespace kivo::test
