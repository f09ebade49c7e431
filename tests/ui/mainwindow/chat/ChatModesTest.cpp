// The composer's modes: pager limits, the exclusive priorities with the
// acknowledgement box, measurement requests and answers, replying to one
// participant, the emoji picker's switch, and quick messages put into the input.
#include "ChatPaneFixture.h"

#include "SheetAnswers.h"

#include "core/connect/store/DBHelperConversation.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSettings>
#include <QSpinBox>

namespace kivo::test {
namespace {

// Handed to SheetAnswers to close a popup through its primary action, so the call that raised the
// sheet can go on and the test can read the sheet's wording from sheets.texts afterwards.
const auto dismiss = [](PopupSheet* s) { s->performPrimaryAction(); };

// Fills in and accepts (or cancels) the measurement dialog once it is up.
class MeasurementEntry
{
public:
    // The modal dialog opens inside handleMeasurementRequest, which gives the test no chance to
    // act until the dialog closes. A timer firing in the event loop does the typing instead, so an
    // entry has to be constructed before that call. The lambda keeps copies of the three arguments
    // and uses this object's members.
    MeasurementEntry(int value, int conditionIndex, bool accept)
    {
        QObject::connect(&m_poll, &QTimer::timeout, [=] {
            // The cast gives null while no modal widget is up, or when the active one is of
            // another type; the next tick then looks again.
            auto* dialog = qobject_cast<MeasurementDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Counted for each tick that finds a dialog, so a second dialog, or one that refused
            // to close, would raise it past 1.
            ++shown;
            title = dialog->windowTitle();
            // The value goes in before accept(), because the dialog stays open on OK as long as it
            // has no reading.
            dialog->valueBox()->setValue(value);
            dialog->conditionBox()->setCurrentIndex(conditionIndex);
            accept ? dialog->accept() : dialog->reject();
        });
        m_poll.start(5);
    }

    int shown = 0;
    QString title;

private:
    // Destroying the entry stops the timer and drops its connection, which limits the automatic
    // answers to the scope the entry is declared in.
    QTimer m_poll;
};

class ChatModesTest : public ChatPaneFixture
{
protected:
    void SetUp() override
    {
        ChatPaneFixture::SetUp();
        attachOfflineEngine();
    }

    void TearDown() override
    {
        // The pane lets go of its engine before the base fixture takes its own objects down. One
        // test has already set it to null by then, so this call has to be harmless a second time.
        pane->setRiruDodevar(nullptr);
        ChatPaneFixture::TearDown();
    }

    // A glucose request from Bob in his conversation; its uuid.
    QString storeRequest()
    {
        // The payload marks the message as a request and names the kind in a nested map. The uuid
        // returned is what handleMeasurementRequest takes to find whom to answer and in which
        // conversation.
        ChatMessage m = chat(QStringLiteral("Please take the Glucose measurement test and reply ASAP"));
        m.subject = QStringLiteral("Rounds");
        m.payload = {{QStringLiteral("type"), QStringLiteral("measurement_request")},
                     {QStringLiteral("measurement"), QVariantMap{{QStringLiteral("type"), QStringLiteral("Glucose")}}}};
        add(m);
        return m.metadata.uuid;
    }
};

TEST_F(ChatModesTest, PagerModeLimitsTheInputAndHidesWhatAPagerCannotCarry)
{
    // The form of the address decides both results. "sip:5551234@pager" gives 240 characters and
    // the part between colon and @ as number; "smtp:5550000@mail" gives 160 and 5550000. Without
    // an @ the number label stays empty, even for "pager 5551234", which does end in digits.
    const struct
    {
        const char* address;
        int limit;
        const char* number;
    } cases[] = {
        {"smtp:broadcast", 160, ""},
        {"sip:5551234@pager", 240, "5551234"},
        {"smtp:5550000@mail", 160, "5550000"},
        {"pager 5551234", 240, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Pager mode is not left between the cases, so each call also has to replace what the
        // previous address set: the last one must clear 5550000 from the label and raise the limit
        // from 160 to 240.
        pane->setPagerMode(true, QLatin1String(c.address));
        EXPECT_TRUE(pane->isPagerMode());
        EXPECT_EQ(pane->charLimit(), c.limit);
        EXPECT_EQ(ui().pagerNumberLabel->text(), QLatin1String(c.number));
        // isHidden() reads the widget's own hidden state, whereas isVisible() would also depend on
        // its parents being shown.
        EXPECT_TRUE(ui().urgentCheckBox->isHidden());
        EXPECT_TRUE(ui().attachButton->isHidden());
        EXPECT_FALSE(ui().inputAreaHintFrame->isHidden());
    }
    // The drag events keep only a pointer to this object, so it has to outlive both of them.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/scan.png"))});
    QDragEnterEvent onPager(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.get(), &onPager);
    EXPECT_FALSE(onPager.isAccepted());

    pane->setPagerMode(false, QString());
    EXPECT_FALSE(pane->isPagerMode());
    // Acceptance is stored in the event itself, hence a new event for the second try instead of
    // sending the first again.
    QDragEnterEvent offPager(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.get(), &offPager);
    EXPECT_TRUE(offPager.isAccepted());
    // The limit goes back to 0, not to the 240 of the last pager address.
    EXPECT_EQ(pane->charLimit(), 0);
    for (QWidget* w : std::initializer_list<QWidget*>{ui().FlagLabel, ui().forYourInformationCheckBox,
                                                      ui().asapCheckBox, ui().urgentCheckBox, ui().attachButton,
                                                      ui().requireAcknowledgementcheckBox})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_TRUE(ui().inputAreaHintFrame->isHidden());
}

TEST_F(ChatModesTest, PrioritiesAreOneOrNoneAndUrgentForcesTheAcknowledgement)
{
    QCheckBox* fyi = ui().forYourInformationCheckBox;
    QCheckBox* asap = ui().asapCheckBox;
    QCheckBox* urgent = ui().urgentCheckBox;
    QCheckBox* ack = ui().requireAcknowledgementcheckBox;

    // click() takes the path of a user's press and emits clicked(), which setChecked() would not.
    fyi->click();
    asap->click();
    EXPECT_FALSE(fyi->isChecked());
    EXPECT_TRUE(asap->isChecked());
    // Clicking the checked priority again leaves none checked. An exclusive button group would not
    // allow that, so the boxes need their own handling.
    asap->click();
    EXPECT_FALSE(fyi->isChecked() || asap->isChecked() || urgent->isChecked());

    // Here the user asks for the acknowledgement before choosing urgent. Urgent locks the box, and
    // dropping urgent unlocks it with the tick still there, since the tick was the user's own.
    ack->click();
    urgent->click();
    EXPECT_TRUE(ack->isChecked());
    EXPECT_FALSE(ack->isEnabled());
    urgent->click();
    EXPECT_TRUE(ack->isEnabled());
    EXPECT_TRUE(ack->isChecked());

    // Now the box is unticked before urgent forces it on. Leaving urgent by way of another
    // priority has to bring back the unticked state, so the pane must remember what the box was
    // before urgent and restore it on both ways out.
    ack->click();
    urgent->click();
    EXPECT_TRUE(ack->isChecked());
    fyi->click();
    EXPECT_FALSE(urgent->isChecked());
    EXPECT_TRUE(ack->isEnabled());
    EXPECT_FALSE(ack->isChecked());
    EXPECT_TRUE(ui().textEdit->placeholderText().startsWith(QStringLiteral("Type a fyi message")));
}

TEST_F(ChatModesTest, OnlyGlucoseCanBeRequestedAndAnUntouchedRequestTextGoesWithTheMode)
{
    {
        SheetAnswers sheets(dismiss);
        pane->setRequestMeasurementMode(true, QStringLiteral("BP Measurement"));
        // Comparing with a one-element list also proves that no second sheet came up.
        EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("This feature is not implemented yet")});
    }
    EXPECT_FALSE(pane->isRequestMeasurementMode());
    EXPECT_TRUE(ui().inputAreaHintFrame->isHidden());

    pane->setRequestMeasurementMode(true, QStringLiteral("Glucose Measurement"));
    EXPECT_TRUE(pane->isRequestMeasurementMode());
    EXPECT_EQ(ui().textEdit->toPlainText(),
              QStringLiteral("Please take the Glucose measurement test and reply ASAP"));
    EXPECT_FALSE(ui().inputAreaHintFrame->isHidden());
    // Emitting the label's signal stands in for a click on the link in the hint strip. The request
    // text was not edited, so it leaves the input together with the mode.
    emit ui().inputAreaHintLabel->linkActivated(QStringLiteral("broadcast"));
    EXPECT_FALSE(pane->isRequestMeasurementMode());
    EXPECT_TRUE(ui().textEdit->toPlainText().isEmpty());
    EXPECT_TRUE(ui().inputAreaHintFrame->isHidden());

    // The input holds the user's own words before the mode starts. Only the end state is checked:
    // after entering and cancelling, those words are still there.
    ui().textEdit->setPlainText(QStringLiteral("Sugar before lunch please"));
    pane->setRequestMeasurementMode(true, QStringLiteral("Glucose Measurement"));
    ui().cancelSendButton->click();
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("Sugar before lunch please"));
}

TEST_F(ChatModesTest, AGlucoseAnswerGoesToTheRequesterInItsConversation)
{
    const QString request = storeRequest();
    pane->openConversation(conversationId);
    // The answer is sent beside the input, so an unfinished draft must be neither sent nor
    // cleared.
    ui().textEdit->setPlainText(QStringLiteral("draft stays"));
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    MeasurementEntry entry(120, 0, true);
    // The kind is given in lower case here and as "Glucose" in other tests; both open the same
    // dialog.
    pane->handleMeasurementRequest(QStringLiteral("glucose"), request);
    EXPECT_EQ(entry.title, QStringLiteral("Glucose Measurement"));
    ASSERT_EQ(sent.count(), 1);
    const auto message = sent.at(0).at(0).value<core::connect::ChatMessage>();
    // The receiver is the sender of the stored request, found through its uuid.
    EXPECT_EQ(message.toUserId, QStringLiteral("B2"));
    EXPECT_EQ(message.conversationId, conversationId);
    EXPECT_EQ(message.responseToMessageUuid, request);
    EXPECT_EQ(message.payload.value(QStringLiteral("type")).toString(), QStringLiteral("measurement_response"));
    const QVariantMap measurement = message.payload.value(QStringLiteral("measurement")).toMap();
    EXPECT_EQ(measurement.value(QStringLiteral("value")).toInt(), 120);
    // Condition index 0 is the "--" entry, which comes out as an empty string.
    EXPECT_EQ(measurement.value(QStringLiteral("condition")).toString(), QString());
    // The time is taken while the test runs, so only its ISO form can be checked.
    EXPECT_TRUE(QDateTime::fromString(measurement.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
    const QStringList lines = message.text.split(QLatin1Char('\n'));
    // An empty condition leaves out its whole line. With "After Meal" the text would have three
    // lines.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Glucose Measurement: 120 mg/dL"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Test time: ")));
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("draft stays"));
}

// No reading is made up: the entry starts without a value, and OK (button or
// Enter) waits for one between 1 and 500 mg/dL; the condition's text is the
// answer's, "--" none.
TEST_F(ChatModesTest, TheGlucoseEntryNeedsAReadingAndGivesTheConditionAsItStands)
{
    MeasurementDialog dialog;
    dialog.showGlucoseMeasurement();
    // show() returns at once, unlike exec(), so the test can drive the dialog directly without a
    // MeasurementEntry.
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Glucose Measurement"));
    // 0 stands for "no reading yet", as it lies below the lowest value that can be entered.
    EXPECT_EQ(dialog.glucoseValue(), 0);
    EXPECT_EQ(dialog.glucoseCondition(), QString());
    auto* ok = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    // Neither the key nor the direct accept() depends on a click on the disabled button, so
    // accept() itself has to refuse while there is no reading.
    QTest::keyClick(&dialog, Qt::Key_Return);
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());

    QSpinBox* value = dialog.findChild<QSpinBox*>(QStringLiteral("glucoseSpinBox"));
    const struct
    {
        // Keys arrive one at a time. For "501" the box takes 5, then 50, and drops the final 1
        // because 501 is above the maximum of 500; 50 remains.
        const char* typed;
        int value;
    } typing[] = {{"501", 50}, {"500", 500}, {"1", 1}};
    for (const auto& row : typing) {
        // Selecting the old content makes the first key replace it; otherwise the digits would be
        // added to the previous row's value.
        value->selectAll();
        QTest::keyClicks(value, QLatin1String(row.typed));
        EXPECT_EQ(dialog.glucoseValue(), row.value) << row.typed;
    }
    EXPECT_TRUE(ok->isEnabled());
    auto* condition = dialog.findChild<QComboBox*>(QStringLiteral("glucoseConditionComboBox"));
    const QStringList conditions{QString(), QStringLiteral("Before Meal"), QStringLiteral("After Meal")};
    for (int i = 0; i < conditions.size(); ++i) {
        condition->setCurrentIndex(i);
        EXPECT_EQ(dialog.glucoseCondition(), conditions[i]);
    }
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(ChatModesTest, TheAnswersTextHasTheConditionAndAnUnambiguousTime)
{
    // Day and month are both below 13 and the hour is past noon, so a swapped date or a 12-hour
    // clock without its marker would show in the result.
    const QDateTime time(QDate(2024, 3, 5), QTime(14, 7));
    EXPECT_EQ(ChatWidget::glucoseAnswerText(95, QStringLiteral("After Meal"), time),
              QStringLiteral("Glucose Measurement: 95 mg/dL\nCondition: After Meal\nTest time: 2024-03-05 14:07"));
    // The payload carries the ISO form with seconds, while the text for the reader stops at
    // minutes.
    EXPECT_EQ(ChatWidget::glucoseAnswerPayload(95, QString(), time)
                  .value(QStringLiteral("measurement"))
                  .toMap()
                  .value(QStringLiteral("time")),
              QStringLiteral("2024-03-05T14:07:00"));
}

TEST_F(ChatModesTest, AnAnswerThatCannotGoOutIsReportedWithItsValue)
{
    // The request is gone.
    {
        SheetAnswers sheets(dismiss);
        MeasurementEntry entry(130, 1, true);
        QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
        // The lookup fails, yet the user has already entered 130 by then. The sheet repeats the
        // reading so that it is not lost with the answer.
        pane->handleMeasurementRequest(QStringLiteral("Glucose"), QStringLiteral("no-such-uuid"));
        EXPECT_EQ(sent.count(), 0);
        ASSERT_EQ(sheets.texts.size(), 1);
        EXPECT_TRUE(sheets.texts[0].contains(QStringLiteral("130 mg/dL"))) << sheets.texts[0].toStdString();
    }
    // No chat engine to send it.
    const QString request = storeRequest();
    // From here the request exists and only the engine is missing, which separates this failure
    // from the one above.
    pane->setRiruDodevar(nullptr);
    {
        SheetAnswers sheets(dismiss);
        MeasurementEntry entry(140, 0, true);
        pane->handleMeasurementRequest(QStringLiteral("Glucose"), request);
        ASSERT_EQ(sheets.texts.size(), 1);
        EXPECT_TRUE(sheets.texts[0].startsWith(QStringLiteral("Cannot send the measurement answer")));
        EXPECT_TRUE(sheets.texts[0].contains(QStringLiteral("140 mg/dL")));
    }
    // Cancelled or of another kind: nothing is sent, the kind is named.
    {
        SheetAnswers sheets(dismiss);
        MeasurementEntry entry(150, 0, false);
        pane->handleMeasurementRequest(QStringLiteral("Glucose"), request);
        pane->handleMeasurementRequest(QStringLiteral("Weight"), request);
        // The single sheet belongs to "Weight", so cancelling the glucose dialog stayed silent.
        EXPECT_EQ(sheets.texts, QStringList{
                                    QStringLiteral("Unsupported measurement type: Weight")});
        // One dialog for two calls: the unsupported kind is turned away before any dialog opens.
        EXPECT_EQ(entry.shown, 1);
    }
}

TEST_F(ChatModesTest, RespondingToOneParticipantNamesThemAndEndsOnCancel)
{
    // The first name holds markup because the hint label shows rich text; the name has to arrive
    // there escaped, in the order "last, first".
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("C3"), QStringLiteral("<b>Cy</b>"), QStringLiteral("Cole")),
                                            db()));
    pane->respondToParticipant(QStringLiteral("C3"));
    EXPECT_TRUE(pane->isRespondToMode());
    EXPECT_EQ(ui().sendButton->text(), QStringLiteral("Respond"));
    EXPECT_FALSE(ui().inputAreaHintFrame->isHidden());
    EXPECT_TRUE(ui().inputAreaHintLabel->text().contains(QStringLiteral("Cole, &lt;b&gt;Cy&lt;/b&gt;")));

    // The button's text does not make the mode: the kept participant does.
    ui().sendButton->setText(QStringLiteral("Send"));
    EXPECT_TRUE(pane->isRespondToMode());
    pane->cancelInputAreaHintFrame();
    EXPECT_FALSE(pane->isRespondToMode());
    EXPECT_EQ(ui().sendButton->text(), QStringLiteral("Send"));
    EXPECT_TRUE(ui().inputAreaHintFrame->isHidden());

    // An id without a stored user starts no mode and leaves the strip hidden.
    pane->respondToParticipant(QStringLiteral("nobody"));
    EXPECT_FALSE(pane->isRespondToMode());
    EXPECT_TRUE(ui().inputAreaHintFrame->isHidden());

    // Ending it in a pager conversation gives the strip back to the pager.
    pane->setPagerMode(true, QStringLiteral("smtp:broadcast"));
    // Both modes use the same strip. Replying takes it over, and ending the reply must bring back
    // the pager's warning instead of hiding the strip.
    pane->respondToParticipant(QStringLiteral("C3"));
    pane->cancelRespondingToParticipant();
    EXPECT_FALSE(ui().inputAreaHintFrame->isHidden());
    EXPECT_TRUE(ui().inputAreaHintLabel->text().startsWith(QStringLiteral("Sending unsecure messages to pager")));
}

// The drop-down hands on the message escaped; the pane keeps it so.
TEST_F(ChatModesTest, AQuickMessageIsInsertedAsTextWithItsLineBreaks)
{
    // A space is added at the end, and \r and \n each become a break here, unlike in
    // plainTextToHtmlAnchors, which writes one break for the pair.
    EXPECT_EQ(ChatWidget::quickMessageHtml(QStringLiteral("a\r\nb")), QStringLiteral("a<br/><br/>b "));
    EXPECT_EQ(ChatWidget::quickMessageHtml(QStringLiteral("&lt;img src=x&gt; &amp; go")),
              QStringLiteral("&lt;img src=x&gt; &amp; go "));

    ui().textEdit->setPlainText(QStringLiteral("Re: "));
    // setPlainText() leaves the cursor at the start, and the message is inserted at the cursor;
    // without this move it would land before "Re: ".
    ui().textEdit->moveCursor(QTextCursor::End);
    pane->onQuickMessageClicked(QStringLiteral("&lt;b&gt;On my way&lt;/b&gt;"));
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("Re: <b>On my way</b> "));
    // A message of blanks alone inserts nothing, not even the added space.
    pane->onQuickMessageClicked(QStringLiteral("   "));
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("Re: <b>On my way</b> "));
}

TEST_F(ChatModesTest, TheEmojiSwitchIsKeptAndRedrawsThePageAtTheSameCount)
{
    for (int i = 0; i < 3; ++i)
        addChat(QStringLiteral("line %1").arg(i));
    pane->openConversation(conversationId);
    const QStringList before = shownTexts();
    ASSERT_EQ(before.size(), 3);
    EXPECT_TRUE(pane->setEmoticonsEnabled(false));
    EXPECT_FALSE(pane->emoticonsEnabled());
    // A new QSettings object reads the value back, so the switch is stored and not just held by
    // the pane.
    EXPECT_FALSE(QSettings().value(QStringLiteral("ChatWidget/emoticonsEnabled")).toBool());
    EXPECT_EQ(shownTexts(), before);

    // The picker opens with the switch as the pane has it, and its box sets the pane's.
    ui().emoticonButton->click();
    EmoticonsPopup* picker = pane->emoticonsPopup();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_FALSE(picker->isCheckBoxChecked());
    EXPECT_FALSE(picker->tableView()->isEnabled());
    picker->setCheckBoxChecked(true);
    EXPECT_TRUE(pane->emoticonsEnabled());
    EXPECT_TRUE(QSettings().value(QStringLiteral("ChatWidget/emoticonsEnabled")).toBool());
    EXPECT_EQ(shownTexts(), before);
    // Hiding the picker does not discard it: the next click shows the same object, with its box as
    // it was left.
    picker->hide();
    ui().emoticonButton->click();
    EXPECT_EQ(pane->emoticonsPopup(), picker) << "one picker for the pane";
    EXPECT_TRUE(picker->isCheckBoxChecked());
}

} // namespace
} // namespace kivo::test
