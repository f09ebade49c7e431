/*
 * Drives the away-message editor through real mouse and key events, from opening it by the
 * contacts button to the request its "Done" button sends. Each test opens the editor through the
 * roster's away handler, fills it in by object name, and then either submits or dismisses it. A
 * submitted message is checked in the request, on the test server and in the stored user; a
 * dismissed one must send nothing. The editor is one reused widget, so several tests open it again
 * to see that its fields start from stored data and not from the last edit.
 */
#include "SignedInUiTest.h"

#include "ui/mainwindow/roster/RosterAwayMessage.h"
#include "ui/mainwindow/roster/SetAwayMessagewidget.h"
#include "widget/AvatarWidget.h"
#include "widget/ContactLineEdit.h"
#include "completion/KexiCompleter.h"
#include "widget/ContactTextEdit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

namespace kivo::test {
namespace {

class AwayMessageTest : public SignedInUiTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the signed-in client it provides is handed to the
        // away object below.
        SignedInUiTest::SetUp();
        anchorWindow.resize(300, 200);
        anchor = new QPushButton(QStringLiteral("Contacts"), &anchorWindow);
        anchor->move(40, 30);
        anchorWindow.show();
        // The window must be on screen before the editor opens, since the editor's position is
        // compared with the button's global one. A failure here skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&anchorWindow));
        away.setWebClient(client.get());
        away.setAnchor(anchor);
    }

    // The editor opened as the roster opens it on "Away".
    SetAwayMessagewidget* open()
    {
        away.onAwayClicked();
        SetAwayMessagewidget* popup = away.popup();
        // The null check comes first so that a missing popup is reported here and not passed to
        // the wait.
        EXPECT_TRUE(popup && QTest::qWaitForWindowExposed(popup));
        return popup;
    }

    // Finds a child by type and object name together. It returns null when either differs, and
    // callers use the result unchecked, so the names here must match the widget's.
    template <typename T> T* part(SetAwayMessagewidget* popup, const char* name)
    {
        return popup->findChild<T*>(QString::fromLatin1(name));
    }

    void type(SetAwayMessagewidget* popup, const QString& message)
    {
        QTextEdit* edit = part<QTextEdit>(popup, "awayMessageTextEdit");
        // With everything selected, the first key replaces the old text. An empty message sends no
        // keys, so it leaves the existing text in place.
        edit->selectAll();
        QTest::keyClicks(edit, message);
    }

    // Picks the contact as the user does: types a name, takes the offer.
    void pickContact(SetAwayMessagewidget* popup, const QString& typed)
    {
        auto* field = part<ContactTextEdit>(popup, "contactTextEdit");
        field->lineEdit()->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->lineEdit()->hasFocus(); }, 5000));
        QTest::keyClicks(field->lineEdit(), typed);
        QAbstractItemView* offers = field->completer()->popup();
        // The list can be visible before it has rows, so both are awaited before row 0 is used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return offers->isVisible() && offers->model()->rowCount() > 0; }, 5000));
        const QModelIndex first = offers->model()->index(0, 0);
        // An item view takes mouse events on its viewport, and visualRect gives viewport
        // coordinates.
        QTest::mouseClick(offers->viewport(), Qt::LeftButton, Qt::NoModifier, offers->visualRect(first).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !field->kivoIds().isEmpty(); }, 5000));
    }

    // Presses "Done" and waits for the server's answer.
    QVariantMap done(SetAwayMessagewidget* popup)
    {
        // The spy is made before the click so no answer is missed, and anew for each call so the
        // count starts at 0.
        QSignalSpy finished(client.get(), &WebClient::setPresenceStatusFinished);
        // The count before the click is also the index of the new request: with one already sent,
        // the next is at index 1.
        const int before = sent(QStringLiteral("set_presence_status")).size();
        QTest::mouseClick(part<QPushButton>(popup, "doneButton"), Qt::LeftButton);
        // The editor closes on the click itself, before the server has answered.
        EXPECT_FALSE(popup->isVisible());
        EXPECT_TRUE(waitFor([&] { return finished.count() == 1; }));
        EXPECT_EQ(sent(QStringLiteral("set_presence_status")).size(), before + 1);
        return sent(QStringLiteral("set_presence_status")).value(before).data;
    }

    // Declared before the away object, so it is destroyed after it; the button is its child and
    // goes with it.
    QWidget anchorWindow;
    QPushButton* anchor = nullptr;
    RosterAwayMessage away;
};

TEST_F(AwayMessageTest, TheAwayMessageAndForwardingContactGoToTheServerAndComeBackOnReopening)
{
    SetAwayMessagewidget* popup = open();
    // The button's position is relative to its window, so the window maps it: the editor's top
    // left corner lies on the button's.
    EXPECT_EQ(popup->pos(), anchorWindow.mapToGlobal(anchor->pos())) << "next to the contacts button";
    EXPECT_FALSE(part<QCheckBox>(popup, "forwardCheckBox")->isChecked());
    EXPECT_FALSE(part<ContactTextEdit>(popup, "contactTextEdit")->isVisible());
    type(popup, QStringLiteral("In surgery until 3"));
    part<QCheckBox>(popup, "forwardCheckBox")->click();
    EXPECT_TRUE(part<ContactTextEdit>(popup, "contactTextEdit")->isVisible());
    pickContact(popup, QStringLiteral("Bob"));
    EXPECT_EQ(popup->forwardingKivoId(), QStringLiteral("u101"));

    const QVariantMap data = done(popup);
    EXPECT_EQ(data.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
    EXPECT_EQ(data.value(QStringLiteral("message")).toString(), QStringLiteral("In surgery until 3"));
    EXPECT_EQ(data.value(QStringLiteral("forwarding_kivo_id")).toString(), QStringLiteral("u101"));
    // Compares what the server now holds, where away is the number 2. The extra parentheses around
    // the expected list keep its commas from splitting the macro's arguments.
    EXPECT_EQ(service.withState([](ServiceState& state) {
        const TestUser* alice = state.userById(QStringLiteral("u100"));
        return QStringList{QString::number(alice->presenceStatus), alice->presenceMessage, alice->forwardingKivoId};
    }),
              (QStringList{QStringLiteral("2"), QStringLiteral("In surgery until 3"), QStringLiteral("u101")}));
    const KivoUser me = stored(QStringLiteral("u100"));
    EXPECT_EQ(me.presenceStatus, KivoUser::Away);
    EXPECT_EQ(me.presenceMessage, QStringLiteral("In surgery until 3"));
    EXPECT_EQ(me.forwardingKivoId, QStringLiteral("u101"));

    // Typed and dismissed: the next opening starts from what is stored.
    ASSERT_EQ(open(), popup);
    type(popup, QStringLiteral("scratch"));
    // The box was checked again on reopening, so this click clears it; both edits must be undone
    // by the next opening.
    part<QCheckBox>(popup, "forwardCheckBox")->click();
    QTest::mouseClick(part<QPushButton>(popup, "closeButton"), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    ASSERT_EQ(open(), popup) << "one editor, made once";
    EXPECT_EQ(popup->message(), QStringLiteral("In surgery until 3"));
    EXPECT_TRUE(part<QCheckBox>(popup, "forwardCheckBox")->isChecked());
    EXPECT_EQ(popup->forwardingKivoId(), QStringLiteral("u101"));
    const QList<AvatarWidget*> chips = part<ContactTextEdit>(popup, "contactTextEdit")->chips();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->name(), stored(QStringLiteral("u101")).displayName());
    // The one request is that of the earlier "Done".
    EXPECT_EQ(sent(QStringLiteral("set_presence_status")).size(), 1) << "closing sends nothing";
}

TEST_F(AwayMessageTest, WithoutAChosenContactNothingIsForwarded)
{
    struct Case
    {
        const char* name;
        bool check;
    };
    // Both rounds use the same editor, and the second shows that a checked box alone forwards to
    // nobody.
    for (const Case& c : {Case{"forwarding unchecked", false}, Case{"checked, no contact chosen", true}}) {
        SCOPED_TRACE(c.name);
        SetAwayMessagewidget* popup = open();
        part<QCheckBox>(popup, "forwardCheckBox")->setChecked(c.check);
        type(popup, QString());
        const QVariantMap data = done(popup);
        EXPECT_EQ(data.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        EXPECT_EQ(data.value(QStringLiteral("message")).toString(), QString());
        EXPECT_EQ(data.value(QStringLiteral("forwarding_kivo_id")).toString(), QString());
    }
    EXPECT_EQ(client->userInfo().ownUser.presenceToString(), QStringLiteral("Away"));
}

TEST_F(AwayMessageTest, AForwardingIdThatNamesNoStoredUserOpensWithForwardingOff)
{
    KivoUser me = stored(QStringLiteral("u100"));
    me.presenceMessage = QStringLiteral("Back Monday");
    // Written only to the local database, before the editor first opens, so the id has no user to
    // resolve to.
    me.forwardingKivoId = QStringLiteral("u999");
    ASSERT_TRUE(KivoUserDao::updatePresence(me, db()));
    SetAwayMessagewidget* popup = open();
    EXPECT_EQ(popup->message(), QStringLiteral("Back Monday"));
    EXPECT_FALSE(part<QCheckBox>(popup, "forwardCheckBox")->isChecked());
    EXPECT_FALSE(part<ContactTextEdit>(popup, "contactTextEdit")->isVisible());
    EXPECT_EQ(popup->forwardingKivoId(), QString());

    // A checked box left without a contact is unchecked when shown again.
    part<QCheckBox>(popup, "forwardCheckBox")->setChecked(true);
    popup->show();
    EXPECT_FALSE(part<QCheckBox>(popup, "forwardCheckBox")->isChecked());
}

TEST_F(AwayMessageTest, ClickingOutsideClosesWithoutARequest)
{
    SetAwayMessagewidget* popup = open();
    QSignalSpy accepted(popup, &SetAwayMessagewidget::accepted);
    type(popup, QStringLiteral("Lunch"));
    // Negative coordinates lie above and to the left of the editor, though the event is still
    // delivered to it.
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, 5000));
    EXPECT_EQ(accepted.count(), 0);
    // Waiting for idle first gives a wrongly sent request time to arrive and be counted.
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.requestCount(QStringLiteral("set_presence_status")), 0);
}

} // namespace
} // namespace kivo::test
