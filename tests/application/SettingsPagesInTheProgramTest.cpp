// The settings window's pages in the real program: Alice signed in through
// the login window, the window opened from the main menu, each page used as a
// user uses it, and what follows seen at the test service, in the stored
// settings and at the chat engine.

#include "SignedInProgram.h"

#include "FileSizeLimit.h"
#include "ProgramWindows.h"
#include "ServiceState.h"
#include "WidgetTesting.h"

#include "completion/KexiCompleter.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/settings/SettingsWidget.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"
#include "widget/Toast.h"
#include "webclient/WebClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QQuickItem>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>

#include <functional>
#include <qpa/qplatformwindow.h>

namespace {

// The title as the window system shows it (Qt adds the application's display
// name, when one is set, to a title that does not end with it).
struct ShownTitle : QPlatformWindow
{
    using QPlatformWindow::formatWindowTitle;
};

using kivo::test::Fault;
using kivo::test::processEventsUntil;

class SettingsPagesInTheProgramTest : public kivo::test::SignedInProgram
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

    template <typename T = QAbstractButton> T* in(const char* name) const
    {
        T* found = settings ? settings->findChild<T*>(QLatin1String(name)) : nullptr;
        EXPECT_TRUE(found) << name;
        return found;
    }

    void click(const char* name)
    {
        QAbstractButton* button = in(name);
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        // Near the left edge, where a check box's text and box are.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button->height() / 2));
    }

    // The category's row of the list, clicked.
    void openCategory(SettingsWidget::Category category)
    {
        auto* list = in<QListWidget>("categoryListWidget");
        ASSERT_TRUE(list);
        const QRect row = list->visualItemRect(list->item(category));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        ASSERT_EQ(settings->currentPage(), category);
    }

    // The last request of the operation once there are more than `before`.
    QVariantMap sentAfter(const char* operation, int before)
    {
        const QString name = QLatin1String(operation);
        if (!processEventsUntil([&] { return service.requestCount(name) > before; }, 10000))
            return {};
        return service.requests(name).value(before).data;
    }

    // Signed in as Alice, the settings window opened from the main menu.
    void signInAndOpenSettings()
    {
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        auto* window = qobject_cast<MainWindow*>(application->mainWindow());
        ASSERT_TRUE(window);
        ASSERT_TRUE(kivo::test::chooseFromMainMenu(
            window->findChild<RosterWidget*>(QStringLiteral("rosterFrame")), QStringLiteral("Settings")));
        settings = window->settingsWidget();
        ASSERT_TRUE(settings && settings->isVisible());
    }

    // The user configuration comes again, as a notice of the service makes it
    // come, and the web client has stored it.
    void userConfigurationArrives()
    {
        QSignalSpy stored(application->webClient(), &WebClient::gotUserConfig);
        application->webClient()->getUserConfig(false, false);
        ASSERT_TRUE(processEventsUntil([&] { return !stored.isEmpty(); }, 10000));
    }

    // Bob picked as the forwarding colleague from the names offered for what is typed.
    void pickBobToForwardTo()
    {
        auto* forwarding = in<ContactTextEdit>("presenceContactTextEdit");
        ASSERT_TRUE(forwarding);
        ContactLineEdit* line = forwarding->lineEdit();
        ASSERT_TRUE(kivo::test::typeIntoRecipientLine(line, QStringLiteral("bob")));
        ASSERT_TRUE(processEventsUntil([&] { return forwarding->completer()->popup()->isVisible(); }, 10000));
        QTest::keyClick(kivo::test::recipientKeyTarget(line), Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] { return !forwarding->kivoIds().isEmpty(); }, 10000));
        ASSERT_EQ(forwarding->kivoIds(), QSet<QString>{bob.kivoId});
    }

    SettingsWidget* settings = nullptr;
};

// Alice signs in with an Away that she set before, with its message.
class AwaySetInTheProgramTest : public SettingsPagesInTheProgramTest
{
protected:
    void beforeLoginWindow() override
    {
        SettingsPagesInTheProgramTest::beforeLoginWindow();
        service.withState([&](kivo::test::ServiceState& state) {
            state.userById(alice.kivoId)->presenceStatus = 2;
            state.userById(alice.kivoId)->presenceMessage = QStringLiteral("In theatre");
            return 0;
        });
    }
};

TEST_F(SettingsPagesInTheProgramTest, EachPageReachesTheServiceTheSettingsOrTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenSettings());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_EQ(settings->currentPage(), SettingsWidget::MyProfile);

    // My Profile: the avatar actions are the profile button's, so a picture
    // chosen here is uploaded; the avatar as window icon reaches the main window.
    const QString picture = home.filePath(QStringLiteral("face.png"));
    QImage face(40, 40, QImage::Format_RGB32);
    face.fill(Qt::darkCyan);
    ASSERT_TRUE(face.save(picture));
    // The desktop's file dialog stands apart from the program: the choice is given.
    window->findChild<ProfileButton*>(QStringLiteral("profileButton"))->setFileChooser([picture](QWidget*) {
        return picture;
    });
    const int avatars = service.requestCount(QStringLiteral("set_avatar"));
    click("profileCreateAvatarButton");
    EXPECT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("set_avatar")) > avatars; }, 10000));
    QSignalSpy icons(window, &MainWindow::customWindowIconRequested);
    click("useAvatarAsWindowIconSwitch");
    EXPECT_TRUE(QSettings().value(QStringLiteral("MainWindow/useAvatarAsWindowIcon")).toBool());
    EXPECT_EQ(icons.count(), 1);

    // Away with a message and Bob to forward to, sent once the page is left.
    ASSERT_TRUE(processEventsUntil([&] {
        return !KivoUserDao::selectOneBy(KivoUserDao::KivoId, bob.kivoId, QSqlDatabase::database())
                    .kivoId.isEmpty();
    }));
    const int presences = service.requestCount(QStringLiteral("set_presence_status"));
    click("presenceAwayRadioButton");
    QTest::keyClicks(in<QLineEdit>("awayPresenceMessageLineEdit"), QStringLiteral(" back soon "));
    auto* forwarding = in<ContactTextEdit>("presenceContactTextEdit");
    // Bob picked from the names offered for what is typed.
    ContactLineEdit* line = forwarding->lineEdit();
    ASSERT_TRUE(kivo::test::typeIntoRecipientLine(line, QStringLiteral("bob")));
    ASSERT_TRUE(processEventsUntil([&] { return forwarding->completer()->popup()->isVisible(); }, 10000));
    QTest::keyClick(kivo::test::recipientKeyTarget(line), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !forwarding->kivoIds().isEmpty(); }, 10000));
    ASSERT_EQ(forwarding->kivoIds(), QSet<QString>{bob.kivoId});
    EXPECT_EQ(service.requestCount(QStringLiteral("set_presence_status")), presences);
    openCategory(SettingsWidget::Sounds);
    const QVariantMap away = sentAfter("set_presence_status", presences);
    EXPECT_EQ(away.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
    EXPECT_EQ(away.value(QStringLiteral("message")).toString(), QStringLiteral("back soon"));
    EXPECT_EQ(away.value(QStringLiteral("forwarding_kivo_id")).toString(), bob.kivoId);

    // Sounds: a sound chosen from the box is the event's sound from now on.
    auto* normal = in<QComboBox>("normalSoundComboBox");
    ASSERT_TRUE(normal);
    const int bamboo = normal->findText(QStringLiteral("Bamboo"));
    normal->setCurrentIndex(bamboo);
    emit normal->activated(bamboo);
    EXPECT_EQ(QSettings().value(QStringLiteral("SoundManager/NormalMessageEvent")).toString(),
              QStringLiteral("Bamboo"));

    // Notifications: every message read, after the question.
    openCategory(SettingsWidget::Notifications);
    QSignalSpy marked(application->session()->engine(), &core::connect::RiruDodevar::allMessagesMarkedAsRead);
    kivo::test::whenPopupSheetReady(settings, [](PopupSheet* sheet) { sheet->performPrimaryAction(); });
    click("markAllMsgsReadButton");
    EXPECT_EQ(marked.count(), 1);

    // Escalated Call: Weekends ticked, sent when the window closes on the page.
    openCategory(SettingsWidget::EscalatedCall);
    const int escalations = service.requestCount(QStringLiteral("update_escalated_callnotify_info"));
    click("escalatedCallWeekendsCheckBox");
    settings->close();
    const QVariantMap escalation = sentAfter("update_escalated_callnotify_info", escalations);
    EXPECT_TRUE(escalation.value(QStringLiteral("escalate_weekends")).toBool());
    EXPECT_FALSE(escalation.value(QStringLiteral("escalate_weekdays")).toBool());
    EXPECT_TRUE(escalation.contains(QStringLiteral("escalation_number")));
}

// Every edit of an Away that is already set, of its message or of the
// colleague calls are forwarded to, goes to the service when the page is
// left; a user configuration that arrives while the user edits (still
// holding the Away as it was) does not put the old text back.
TEST_F(AwaySetInTheProgramTest, EveryEditOfAnAwayAlreadySetIsSentWhenThePageIsLeft)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenSettings());
    ASSERT_TRUE(processEventsUntil([&] {
        return !KivoUserDao::selectOneBy(KivoUserDao::KivoId, bob.kivoId, QSqlDatabase::database())
                    .kivoId.isEmpty();
    }));
    auto* message = in<QLineEdit>("awayPresenceMessageLineEdit");
    ASSERT_TRUE(message);
    ASSERT_TRUE(in<QRadioButton>("presenceAwayRadioButton")->isChecked());
    ASSERT_EQ(message->text(), QStringLiteral("In theatre"));

    const struct
    {
        const char* name;
        std::function<void()> edit;
        QString message;
        QString forwardingKivoId;
    } edits[] = {
        {"the message",
         [this] {
             auto* line = in<QLineEdit>("awayPresenceMessageLineEdit");
             line->selectAll();
             QTest::keyClicks(line, QStringLiteral("Back at 3"));
         },
         QStringLiteral("Back at 3"), QString()},
        {"the forwarding colleague", [this] { pickBobToForwardTo(); },
         QStringLiteral("Back at 3"), bob.kivoId},
        {"the message again, the colleague kept",
         [this] {
             auto* line = in<QLineEdit>("awayPresenceMessageLineEdit");
             line->end(false);
             QTest::keyClicks(line, QStringLiteral(" pm"));
         },
         QStringLiteral("Back at 3 pm"), bob.kivoId},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        openCategory(SettingsWidget::MyProfile);
        const int presences = service.requestCount(QStringLiteral("set_presence_status"));
        ASSERT_NO_FATAL_FAILURE(e.edit());
        ASSERT_NO_FATAL_FAILURE(userConfigurationArrives());
        EXPECT_EQ(message->text(), e.message) << "the user configuration put the old text back";
        EXPECT_TRUE(in<QRadioButton>("presenceAwayRadioButton")->isChecked());
        EXPECT_EQ(service.requestCount(QStringLiteral("set_presence_status")), presences);

        openCategory(SettingsWidget::Sounds);
        const QVariantMap sent = sentAfter("set_presence_status", presences);
        EXPECT_EQ(sent.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        EXPECT_EQ(sent.value(QStringLiteral("message")).toString(), e.message);
        EXPECT_EQ(sent.value(QStringLiteral("forwarding_kivo_id")).toString(), e.forwardingKivoId);
        // Once sent, what the service keeps is what the page shows.
        ASSERT_NO_FATAL_FAILURE(userConfigurationArrives());
        EXPECT_EQ(message->text(), e.message);
    }
    // Leaving once more with nothing edited sends nothing.
    const int presences = service.requestCount(QStringLiteral("set_presence_status"));
    openCategory(SettingsWidget::MyProfile);
    openCategory(SettingsWidget::Sounds);
    // A request of the leaving would have gone before this round trip.
    ASSERT_NO_FATAL_FAILURE(userConfigurationArrives());
    EXPECT_EQ(service.requestCount(QStringLiteral("set_presence_status")), presences);
}

// A change of where urgent calls go that the service refuses is said on the
// Escalated Call page, to which the window turns back; the typed number
// stays through a user configuration arriving and through leaving the page
// again, until the user sends it again or keeps the saved setting.
TEST_F(SettingsPagesInTheProgramTest, ARefusedEscalatedCallChangeIsToldWhereItWasMadeAndTheTypedNumberStays)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenSettings());
    const struct
    {
        const char* name;
        const char* choice; // the button the user takes
        QString typed;
        bool sentAgain;
        // What the page shows, and the service keeps, in the end.
        QString kept;
    } cases[] = {
        {"kept saved", "escalatedCallDiscardButton", QStringLiteral("+1 555 0101"), false, QString()},
        {"sent again", "escalatedCallRetryButton", QStringLiteral("+1 555 0199"), true, QStringLiteral("+1 555 0199")},
    };
    auto* number = in<QLineEdit>("escalatedCallPhoneNumberLineEdit");
    ASSERT_TRUE(number);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openCategory(SettingsWidget::EscalatedCall);
        ASSERT_TRUE(number->text().isEmpty());
        service.addFault(QStringLiteral("update_escalated_callnotify_info"),
                         Fault::jsonError(104, QStringLiteral("The number <b>cannot</b> be called")));
        QTest::keyClicks(number, c.typed);
        const int sentBefore = service.requestCount(QStringLiteral("update_escalated_callnotify_info"));
        openCategory(SettingsWidget::Sounds);
        ASSERT_EQ(sentAfter("update_escalated_callnotify_info", sentBefore)
                      .value(QStringLiteral("escalation_number"))
                      .toString(),
                  c.typed);

        // Told, on the page where the change was made.
        ASSERT_TRUE(processEventsUntil([&] { return settings->isEscalatedCallRefusalShown(); }, 10000));
        EXPECT_EQ(settings->currentPage(), SettingsWidget::EscalatedCall);
        auto* refusal = in<QLabel>("escalatedCallRefusalLabel");
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->isVisible());
        EXPECT_EQ(refusal->textFormat(), Qt::PlainText);
        EXPECT_TRUE(refusal->text().contains(QStringLiteral("The number <b>cannot</b> be called (code 104)")))
            << refusal->text().toStdString();
        EXPECT_TRUE(refusal->text().contains(QStringLiteral("no number"))) << refusal->text().toStdString();
        EXPECT_EQ(number->text(), c.typed);

        // Neither the service's configuration nor leaving the page again
        // takes the typed number away or sends it unasked.
        ASSERT_NO_FATAL_FAILURE(userConfigurationArrives());
        EXPECT_EQ(number->text(), c.typed);
        openCategory(SettingsWidget::Sounds);
        openCategory(SettingsWidget::EscalatedCall);
        EXPECT_EQ(service.requestCount(QStringLiteral("update_escalated_callnotify_info")), sentBefore + 1);
        EXPECT_TRUE(refusal->isVisible());
        EXPECT_EQ(number->text(), c.typed);

        click(c.choice);
        if (c.sentAgain) {
            ASSERT_EQ(sentAfter("update_escalated_callnotify_info", sentBefore + 1)
                          .value(QStringLiteral("escalation_number"))
                          .toString(),
                      c.typed);
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    return service.withState([&](kivo::test::ServiceState& state) {
                        return state.userById(alice.kivoId)
                                   ->escalatedCallNotifyInfo.value(QStringLiteral("escalation_number"))
                                   .toString() == c.typed;
                    });
                },
                10000));
        }
        EXPECT_FALSE(settings->isEscalatedCallRefusalShown());
        EXPECT_FALSE(refusal->isVisible());
        ASSERT_NO_FATAL_FAILURE(userConfigurationArrives());
        EXPECT_EQ(number->text().trimmed(), c.kept);
        EXPECT_EQ(service.requestCount(QStringLiteral("update_escalated_callnotify_info")),
                  sentBefore + (c.sentAgain ? 2 : 1));
        if (c.sentAgain) {
            // Back to no number for the next case: a change the service takes.
            number->clear();
            openCategory(SettingsWidget::Sounds);
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    return service.requestCount(QStringLiteral("update_escalated_callnotify_info")) ==
                           sentBefore + 3;
                },
                10000));
        }
    }
}

// A change of where urgent calls go that the service refuses once the window
// is out of sight is told over the main window, with the page's two choices,
// until the user answers: neither Escape nor the window's close ends it, and
// nothing shows over the idle lock's form while the main window is hidden.
TEST_F(SettingsPagesInTheProgramTest, ARefusalAfterTheWindowClosedIsToldOverTheMainWindowUntilAnswered)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOpenSettings());
    MainWindow* window = mainWindow();
    auto* number = in<QLineEdit>("escalatedCallPhoneNumberLineEdit");
    ASSERT_TRUE(number);
    const struct
    {
        const char* name;
        QString typed;
        // The answer comes while the idle lock hides the main window.
        bool duringTheLock;
        const char* choice; // the sheet's button the user takes
        QString kept;       // what the service keeps in the end
    } cases[] = {
        {"closed, sent again", QStringLiteral("+1 555 0177"), false, "primaryOptionButton",
         QStringLiteral("+1 555 0177")},
        {"closed, then locked, kept saved", QStringLiteral("+1 555 0188"), true, "secondaryOptionButton",
         QStringLiteral("+1 555 0177")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")));
        openCategory(SettingsWidget::EscalatedCall);
        number->selectAll();
        QTest::keyClicks(number, c.typed);
        const int sentBefore = service.requestCount(QStringLiteral("update_escalated_callnotify_info"));
        if (c.duringTheLock) {
            // Refused only once the program is locked.
            service.addFault(QStringLiteral("update_escalated_callnotify_info"), Fault::hold());
            service.addOperation(QStringLiteral("update_escalated_callnotify_info"),
                                 [](kivo::test::OperationContext&) {
                                     return kivo::test::OperationReply::error(
                                         104, QStringLiteral("The number cannot be called"));
                                 });
        } else {
            service.addFault(QStringLiteral("update_escalated_callnotify_info"),
                             Fault::jsonError(104, QStringLiteral("The number cannot be called")));
        }
        // Escape in the field the number was typed in leaves the window.
        QTest::keyClick(number, Qt::Key_Escape);
        ASSERT_FALSE(settings->isVisible());
        ASSERT_EQ(sentAfter("update_escalated_callnotify_info", sentBefore)
                      .value(QStringLiteral("escalation_number"))
                      .toString(),
                  c.typed);
        if (c.duringTheLock) {
            application->idleLock();
            ASSERT_TRUE(application->isIdleLocked());
            EXPECT_EQ(service.releaseHeld(QStringLiteral("update_escalated_callnotify_info")), 1);
            ASSERT_TRUE(processEventsUntil([&] { return settings->isEscalatedCallRefusalShown(); }, 10000));
            kivo::test::processEventsFor(200);
            for (QWidget* top : QApplication::topLevelWidgets())
                EXPECT_FALSE(top->isVisible() && top != application->loginScreen()->window())
                    << top->metaObject()->className() << " shows over the lock";
            application->onUnlockRequested(alice.email, alice.password);
            ASSERT_FALSE(application->isIdleLocked());
        }

        // Told over the main window, where the user is.
        PopupSheet* notice = nullptr;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                notice = settings->escalatedCallRefusalNotice();
                return notice && notice->isVisible() && kivo::test::isPageReady(notice);
            },
            10000));
        EXPECT_EQ(notice->parentWidget(), window);
        EXPECT_TRUE(notice->infoText().contains(QStringLiteral("The number cannot be called (code 104)")))
            << notice->infoText().toStdString();
        EXPECT_EQ(notice->primaryActionText(), QStringLiteral("Send Again"));
        EXPECT_EQ(notice->secondaryActionText(), QStringLiteral("Keep Saved Setting"));
        EXPECT_FALSE(settings->isVisible());
        // Only an answer ends it.
        kivo::test::pressKey(notice, Qt::Key_Escape);
        notice->close();
        QTest::keyClick(notice, Qt::Key_Escape);
        kivo::test::processEventsFor(100);
        ASSERT_TRUE(settings->escalatedCallRefusalNotice());
        EXPECT_TRUE(notice->isVisible());
        EXPECT_FALSE(kivo::test::pageItem(notice, QStringLiteral("popupCloseIcon"))->isVisible());

        kivo::test::clickPageItem(notice, QLatin1String(c.choice));
        ASSERT_TRUE(processEventsUntil([&] { return !settings->escalatedCallRefusalNotice(); }, 10000));
        EXPECT_FALSE(settings->isEscalatedCallRefusalShown());
        const bool sentAgain = c.choice == std::string("primaryOptionButton");
        if (sentAgain)
            ASSERT_EQ(sentAfter("update_escalated_callnotify_info", sentBefore + 1)
                          .value(QStringLiteral("escalation_number"))
                          .toString(),
                      c.typed);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return service.withState([&](kivo::test::ServiceState& state) {
                    return state.userById(alice.kivoId)
                               ->escalatedCallNotifyInfo.value(QStringLiteral("escalation_number"))
                               .toString() == c.kept;
                });
            },
            10000));
        ASSERT_NO_FATAL_FAILURE(userConfigurationArrives());
        EXPECT_EQ(number->text().trimmed(), c.kept);
        EXPECT_EQ(service.requestCount(QStringLiteral("update_escalated_callnotify_info")),
                  sentBefore + (sentAgain ? 2 : 1));
    }
}

// Without a window manager to close it, the window is left with its own
// Close or with Escape, each through the close event that sends what a page
// deferred; no window's title, as the window system shows it, names the
// product twice or falls back to the settings folder's name.
TEST_F(SettingsPagesInTheProgramTest, TheWindowIsLeftWithItsCloseOrEscapeAndNamesTheProductOnce)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    const auto open = [&] {
        if (!kivo::test::chooseFromMainMenu(window->findChild<RosterWidget*>(QStringLiteral("rosterFrame")),
                                            QStringLiteral("Settings")))
            return false;
        settings = window->settingsWidget();
        return settings && settings->isVisible();
    };
    ASSERT_TRUE(open());

    const QString separator = QString::fromUtf8(" \xe2\x80\x94 ");
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        ++shown;
        const QString title = ShownTitle::formatWindowTitle(top->windowTitle(), separator);
        EXPECT_EQ(title.count(QStringLiteral("riruDODEVAR")), 1)
            << top->metaObject()->className() << ": " << title.toStdString();
    }
    EXPECT_GE(shown, 2) << "the main window and the settings";
    EXPECT_EQ(ShownTitle::formatWindowTitle(settings->windowTitle(), separator),
              QStringLiteral("riruDODEVAR Settings"));

    // Escalated Call left with Close: what it deferred is sent.
    openCategory(SettingsWidget::EscalatedCall);
    const int escalations = service.requestCount(QStringLiteral("update_escalated_callnotify_info"));
    click("escalatedCallWeekendsCheckBox");
    auto* close = in<QPushButton>("settingsCloseButton");
    ASSERT_TRUE(close && close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(sentAfter("update_escalated_callnotify_info", escalations).isEmpty());

    ASSERT_TRUE(open());
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused && settings->isAncestorOf(focused) ? focused : static_cast<QWidget*>(settings),
                    Qt::Key_Escape);
    EXPECT_FALSE(settings->isVisible());
}

// A choice the settings file does not take is said where it was made, and
// what shows is what is kept: remember-me of the login window over the main
// window once the user is in, each page's choices on that page, the chat
// pane's in the main window's banner.
TEST_F(SettingsPagesInTheProgramTest, AChoiceTheSettingsFileDidNotTakeIsSaidWhereItWasMade)
{
    // A folder where the settings file should be: no save reaches it.
    const QString path = kx::SettingsFile::path();
    const QString aside = path + QStringLiteral(".aside");
    ASSERT_TRUE(!QFile::exists(path) || QFile::rename(path, aside));
    ASSERT_TRUE(QDir().mkpath(path));
    int beeps = 0;
    Toast::setBeep([&beeps] { ++beeps; });
    const auto toastSays = [](const char* text) {
        return processEventsUntil(
            [&] { return Toast::instance() && Toast::instance()->text().contains(QLatin1String(text)); },
            20000);
    };
    typeAndLogIn(alice);
    EXPECT_TRUE(toastSays("Remember me could not be saved"));
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    EXPECT_TRUE(mainWindow()->isAncestorOf(Toast::instance()));
    EXPECT_GE(beeps, 1);
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(!QFile::exists(aside) || QFile::rename(aside, path));

    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")));
    settings = mainWindow()->settingsWidget();
    ASSERT_TRUE(settings && settings->isVisible());
    const auto fileBytes = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // A user's settings file has some size by now.
    ASSERT_TRUE(kx::SettingsFile::setValue(QStringLiteral("Window/notes"), QString(600, QLatin1Char('n'))));

    auto* normal = in<QComboBox>("normalSoundComboBox");
    auto* seconds = in<QSpinBox>("displayNotificationForSpinBox");
    ASSERT_TRUE(normal && seconds);
    const struct
    {
        const char* name;
        SettingsWidget::Category page;
        // What the user does, and what the page then shows of it.
        std::function<void()> choose;
        std::function<QVariant()> shown;
        const char* told;
    } cases[] = {
        {"minimize after login", SettingsWidget::General, [&] { click("securityMinimizeAfterLoginSwitch"); },
         [&] { return in("securityMinimizeAfterLoginSwitch")->isChecked(); },
         "Minimize after login could not be saved"},
        {"what closing does", SettingsWidget::General, [&] { click("closeOnCloseButton"); },
         [&] { return in("closeOnCloseButton")->isChecked(); },
         "What closing the main window does could not be saved"},
        {"the send key", SettingsWidget::General, [&] { click("sendOnEnterRadioButton"); },
         [&] { return in("sendOnEnterRadioButton")->isChecked(); }, "The send key could not be saved"},
        {"the avatar as icon", SettingsWidget::MyProfile, [&] { click("useAvatarAsWindowIconSwitch"); },
         [&] { return in("useAvatarAsWindowIconSwitch")->isChecked(); },
         "The avatar as window icon could not be saved"},
        {"sounds off", SettingsWidget::Sounds, [&] { click("enableSoundsSwitch"); },
         [&] { return in("enableSoundsSwitch")->isChecked(); }, "The sounds switch could not be saved"},
        {"a sound", SettingsWidget::Sounds,
         [&] {
             const int star = normal->findText(QStringLiteral("Star"));
             normal->setCurrentIndex(star);
             emit normal->activated(star);
         },
         [&] { return normal->currentText(); }, "The sound could not be saved"},
        {"message text", SettingsWidget::Notifications, [&] { click("showMessageTextInNotificationSwitch"); },
         [&] { return in("showMessageTextInNotificationSwitch")->isChecked(); },
         "The message text in notifications could not be saved"},
        {"how long", SettingsWidget::Notifications, [&] { seconds->setValue(seconds->value() + 4); },
         [&] { return seconds->value(); }, "How long a notification shows could not be saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaving a page takes its notice away.
        openCategory(SettingsWidget::Security);
        openCategory(c.page);
        auto* notice = in<QLabel>("settingsNotSavedLabel");
        ASSERT_TRUE(notice);
        EXPECT_FALSE(notice->isVisible());
        const QVariant before = c.shown();
        const QByteArray stored = fileBytes();
        {
            kivo::test::FileSizeLimit full(400);
            ASSERT_TRUE(full.isActive());
            c.choose();
        }
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(notice->text().contains(QLatin1String(c.told))) << notice->text().toStdString();
        EXPECT_EQ(c.shown(), before) << "the page shows what is kept";
        EXPECT_EQ(fileBytes(), stored);
    }

    // The chat pane's size buttons, in the main window.
    settings->close();
    ChatWidget* pane = chat();
    ASSERT_TRUE(pane);
    auto* large = pane->findChild<QAbstractButton*>(QStringLiteral("fontLargeButton"));
    ASSERT_TRUE(large);
    ASSERT_FALSE(large->isChecked());
    const QByteArray stored = fileBytes();
    {
        kivo::test::FileSizeLimit full(400);
        ASSERT_TRUE(full.isActive());
        large->click();
    }
    EXPECT_TRUE(toastSays("The font size could not be saved"));
    EXPECT_FALSE(large->isChecked());
    EXPECT_EQ(fileBytes(), stored);
    Toast::setBeep({});
}

} // namespace
