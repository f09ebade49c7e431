// The small dialogs in the real program, Alice signed in through the login
// window: a personal group made with the roster's "New Personal Group" and
// changed through its "Edit Personal Group", the announcement of a newer
// version that the web client reports, and a glucose reading asked for by Bob
// answered through the chat view and received by Bob's own session.

#include "SignedInProgram.h"

#include "ChatMessageFixture.h"
#include "ChatPageTexts.h"
#include "ProgramWindows.h"
#include "ServiceState.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/AppUpdateAvailableDialog.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/PersonalGroupDialog.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/models/UserListModel.h"
#include "webclient/WebClient.h"
#include "widget/RichText.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QWebFrame>

namespace {

using kivo::test::processEventsUntil;

// Acts on the dialog of the type once it is the modal one (bounded); the flag tells it did.
template <typename T> std::shared_ptr<bool> whenModal(std::function<void(T*)> act)
{
    // Being visible is not enough here: a dialog covered by another modal one is not the active
    // modal widget, so act runs only once user input would reach this dialog.
    return kivo::test::whenShown<T>(std::move(act),
                                    [](T* dialog) { return QApplication::activeModalWidget() == dialog; });
}

// The pages the program hands to the desktop, in place of a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder()
    {
        // Desktop URL handlers are global to the process and set per scheme. Both schemes are
        // caught, so that an http address opened against the rule would be recorded and fail the
        // test instead of starting a browser.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        // Both schemes are given back, since the registration would otherwise outlast the test
        // that made it.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> urls;
    // Called by name through the meta-object, so it has to stay invokable, take one QUrl and keep
    // the name given to setUrlHandler.
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// The service is filled before the login window shows, so the sign-in already finds the shared
// group. Each test calls signIn() first, because the roster, the chat view and the database they
// use belong to the signed-in session.
class DialogsInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    // Alice and Bob share Cardiology, so Bob is among Alice's contacts.
    void beforeLoginWindow() override
    {
        service.withState([&](kivo::test::ServiceState& state) {
            state.addGroup({QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")});
            state.userById(alice.kivoId)->groups = QStringList{QStringLiteral("g1")};
            state.userById(bob.kivoId)->groups = QStringList{QStringLiteral("g1")};
            return 0;
        });
    }

    void signIn()
    {
        typeAndLogIn(alice);
        // A fatal assertion inside a helper leaves only that helper; the wrapper makes it leave
        // the caller as well.
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        // The tests click at widget positions and map points to the screen, which needs a window
        // that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
    }


    void click(const char* name)
    {
        auto* button = roster()->findChild<QAbstractButton*>(QLatin1String(name));
        // A click on a hidden or disabled button would do nothing and the test would fail
        // somewhere later; this names the button at once.
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Reads the group from the database rather than from the roster, so the tests see what was
    // saved and not just what is displayed.
    static kx::PersonalGroup storedGroup(int id)
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        kx::PersonalGroup group =
            KxBaseDao<kx::PersonalGroup>::selectOneBy(kx::PersonalGroupDao::Id, std::to_string(id), 0, *connection);
        // The members are not part of the group's own row: this second query fills them in, over
        // the connection still held from the first.
        kx::PersonalGroupDao::selectMembers(&group, *connection);
        return group;
    }
};

TEST_F(DialogsInTheProgramTest, APersonalGroupIsMadeWithTheRostersButtonAndChangedFromItsMenu)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The contacts can arrive after the sign-in is complete, and Bob has to be known before he can
    // be ticked as a member.
    ASSERT_TRUE(processEventsUntil([&] { return kivo::test::contactRow(roster(), bob.kivoId).isValid(); }, 20000));
    click("contactsButton");
    click("groupsCategoryButton");
    click("personalGroupsPushButton");
    EXPECT_EQ(roster()->currentCategory(), RosterWidget::PersonalGroupsCategory);

    // New: the name, then Bob ticked; the roster opens the new group.
    int created = 0;
    // Prepared before the button is clicked, because the click returns only after the dialog has
    // closed; that is why the flag can be checked right after it without waiting.
    const auto made = whenModal<PersonalGroupDialog>([&](PersonalGroupDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Personal Group"));
        // The blanks are deliberate: " Rounds " must be stored as "Rounds", and the edit dialog
        // must later show it without them.
        dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QStringLiteral(" Rounds "));
        // The same button serves both pages: this click leads from the name to the members, the
        // second one below finishes the dialog.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
        dialog->memberListModel()->setChecked(bob.kivoId, true);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
        // Read while the dialog surely still exists. The id stays 0 if no group was made, which
        // the check after the click catches.
        created = dialog->personalGroupId();
    });
    click("newPersonalGroupButton");
    ASSERT_TRUE(*made);
    ASSERT_GT(created, 0);
    EXPECT_EQ(roster()->currentCategory(), RosterWidget::SinglePersonalGroupCategory);
    EXPECT_EQ(storedGroup(created).name, "Rounds");
    EXPECT_EQ(storedGroup(created).members, std::vector<std::string>{bob.kivoId.toStdString()});

    // Edit, from the group's menu in the list of personal groups.
    click("categoryBackButton");
    ASSERT_EQ(roster()->currentCategory(), RosterWidget::PersonalGroupsCategory);
    QModelIndex row;
    // The row is found by the group's id, written as text. The index is a plain one, good only
    // until the model changes, so it is used for the menu soon after and looked up afresh once the
    // group is renamed.
    ASSERT_TRUE(processEventsUntil(
        [&] { return (row = kivo::test::contactRow(roster(), QString::number(created))).isValid(); }, 10000));
    const auto edited = whenModal<PersonalGroupDialog>([&](PersonalGroupDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Personal Group"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
        EXPECT_EQ(name->text(), QStringLiteral("Rounds"));
        name->setText(QStringLiteral("Evening Rounds"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
        // Bob's tick has to come back from the stored group; nothing in this dialog sets it.
        EXPECT_EQ(dialog->memberListModel()->checkedKivoIds(), QSet<QString>{bob.kivoId});
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
    });
    const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Edit Personal Group"));
    auto* view = roster()->findChild<ContactListView*>(QStringLiteral("listView"));
    const QPoint at = view->visualRect(row).center();
    // The row's rectangle is in viewport coordinates, so the event goes to the viewport with that
    // point, and with the same point mapped to the screen.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    // Delivered synchronously: the menu has run and closed when this returns, so the pick is
    // checked at once, while the edit dialog is given time to follow.
    QApplication::sendEvent(view->viewport(), &rightClick);
    EXPECT_TRUE(*picked);
    EXPECT_TRUE(processEventsUntil([&] { return *edited; }, 10000));
    EXPECT_EQ(storedGroup(created).name, "Evening Rounds");
    EXPECT_TRUE(processEventsUntil(
        [&] {
            // Looked up on every turn, since the renaming may replace or move the row.
            const QModelIndex index = kivo::test::contactRow(roster(), QString::number(created));
            return index.isValid() && index.data().toString() == QLatin1String("Evening Rounds");
        },
        10000));
}

TEST_F(DialogsInTheProgramTest, TheWebClientsAnnouncementShowsTheVersionAsTextAndOpensOnlyHttps)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // One recorder lives through both rows, so its list adds up: 0 addresses after the http row, 1
    // after the https row. Swapping the rows would break these counts.
    UrlRecorder browser;
    const struct
    {
        const char* version;
        const char* url;
        bool opened;
    } rows[] = {{"<b>3.0</b>", "http://downloads.test/kivo.deb", false},
                {"3.0", "https://downloads.test/kivo.deb", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        QString announcement;
        const auto downloaded = whenModal<AppUpdateAvailableDialog>([&](AppUpdateAvailableDialog* dialog) {
            // Copied out before the click, which may close the dialog and take the label with it.
            announcement = dialog->findChild<QLabel*>(QStringLiteral("label_2"))->text();
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_2")), Qt::LeftButton);
        });
        // Emits the web client's signal directly, so no answer of the service is needed to
        // announce a version.
        application->webClient()->emitNewAppVersionAvailable(QString::fromUtf8(row.version),
                                                             QString::fromUtf8(row.url));
        ASSERT_TRUE(processEventsUntil([&] { return *downloaded; }, 10000));
        // In the first row the version carries a bold tag. The label must hold its escaped form,
        // so that the user reads the tag as characters.
        EXPECT_TRUE(announcement.contains(QStringLiteral("Version ") + RichText::escape(QString::fromUtf8(row.version))))
            << announcement.toStdString();
        EXPECT_EQ(browser.urls.size(), row.opened ? 1 : 0);
    }
    // Fatal, because the next line reads the first entry.
    ASSERT_EQ(browser.urls.size(), 1);
    EXPECT_EQ(browser.urls[0], QUrl(QStringLiteral("https://downloads.test/kivo.deb")));
}

TEST_F(DialogsInTheProgramTest, AGlucoseReadingAnsweredInTheChatViewReachesBobWithAnIsoDate)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    // Bob's request, as Alice's engine stores one that reached her.
    QString error;
    // This first text creates the conversation whose id and subject the request below takes over.
    const std::shared_ptr<core::connect::ChatMessage> opening =
        application->session()->sendText(bob.kivoId, QStringLiteral("Sugar check for bed 4"), &error);
    ASSERT_TRUE(opening) << error.toStdString();
    core::connect::ChatMessage request = kivo::test::unreadChatMessage(
        opening->conversationId, bob.kivoId, alice.kivoId,
        QStringLiteral("Please take the Glucose measurement test and reply ASAP"), core::connect::ChatMessage::Normal);
    request.subject = opening->subject;
    request.payload = {{QStringLiteral("type"), QStringLiteral("measurement_request")},
                       {QStringLiteral("measurement"), QVariantMap{{QStringLiteral("type"), QStringLiteral("Glucose")}}}};
    // Written straight into Alice's database, past the roster and the chat view; hence the list is
    // read again and the conversation opened only afterwards.
    ASSERT_GT(core::connect::DBHelperConversation::addMessage(request, QSqlDatabase::database()), 0);
    roster()->populateRecentList(false);
    chat()->openConversation(opening->conversationId);
    QWebFrame* page = chat()->form()->webView2->page()->mainFrame();
    // The page gives each request's link an id made from the message's uuid. The expression yields
    // null until the request is drawn, and is used again below to click the link.
    const QString link = QStringLiteral("document.getElementById('respond-%1')").arg(request.metadata.uuid);
    ASSERT_TRUE(processEventsUntil([&] { return !page->evaluateJavaScript(link).isNull(); }, 10000));

    // The link of the request opens the entry: 120 before a meal.
    const auto answered = whenModal<MeasurementDialog>([](MeasurementDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Glucose Measurement"));
        auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // OK stays disabled until a reading is entered, so the value must be set before the click:
        // clicking a disabled button does nothing.
        EXPECT_FALSE(ok->isEnabled()) << "no reading is made up";
        dialog->findChild<QSpinBox*>(QStringLiteral("glucoseSpinBox"))->setValue(120);
        // Index 1 is the entry that Bob later reads as "Before Meal".
        dialog->findChild<QComboBox*>(QStringLiteral("glucoseConditionComboBox"))->setCurrentIndex(1);
        ok->click();
    });
    page->evaluateJavaScript(link + QStringLiteral(".click()"));
    ASSERT_TRUE(processEventsUntil([&] { return *answered; }, 10000));

    // Bob's session was running before Alice's opening text was sent and may report that one too,
    // so the answer is picked by how its text begins.
    const QJsonObject got = bobSession->waitFor(
        QStringLiteral("message-received"),
        [](const QJsonObject& e) {
            return e.value(QStringLiteral("text")).toString().startsWith(QLatin1String("Glucose Measurement"));
        },
        30000);
    ASSERT_FALSE(got.isEmpty()) << bobSession->transcript().toStdString();
    const QStringList lines = got.value(QStringLiteral("text")).toString().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Glucose Measurement: 120 mg/dL"));
    EXPECT_EQ(lines[1], QStringLiteral("Condition: Before Meal"));
    // Only the form is checked, not the clock: "2024-03-05 07:30" passes, "3/5/24 7:30 AM" does
    // not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Test time: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))
                    .match(lines[2])
                    .hasMatch())
        << lines[2].toStdString();
}

} // namespace

#include "DialogsInTheProgramTest.moc"
