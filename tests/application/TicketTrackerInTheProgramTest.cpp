// The outside ticket tracker's services in the running program: once Alice
// has signed in, kxlib's default web client is the session's, and a service
// made without a client of its own reaches the tracker through it with the
// tracker's API headers and none of the session's credentials. The ticket
// dialog that calls these services from the settings window comes later;
// this is the road it will take.

#include "SignedInProgram.h"

#include "TrackerDouble.h"

#include "ProgramWindows.h"

#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/settings/AssemblaCreateTicketDialog.h"
#include "ui/settings/SettingsWidget.h"
#include "duvoz/duvoz/web/KxWebClient.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaGetUsersWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsWebService.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>

namespace {

using kivo::test::processEventsUntil;
using kivo::test::TrackerDouble;

class TicketTrackerInTheProgram : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        QString error;
        ASSERT_TRUE(tracker.start(&error)) << error.toStdString();
        ASSERT_TRUE(HeadlessSession::trustCertificates(tracker.caCertificatePath()));
        tracker.writeInstallerValues();
        tracker.withState([](TrackerDouble::State& state) {
            state.users << QJsonObject{{QStringLiteral("id"), QStringLiteral("u-triage")},
                                       {QStringLiteral("name"), QStringLiteral("Triage Nurse")}};
        });
    }

    // The double's thread takes its stop through the application's event
    // machinery, so it goes before the program is torn down.
    void TearDown() override
    {
        tracker.stop();
        SignedInProgram::TearDown();
    }

    TrackerDouble tracker;
};

TEST_F(TicketTrackerInTheProgram, ServicesReachTheTrackerThroughTheSessionsWebClient)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(kx::AssemblaConfig::isConfigured());
    ASSERT_NE(kx::web::WebClient::defaultInstance(), nullptr);

    int calls = 0;
    std::vector<kx::AssemblaUser> users;
    kx::web::AssemblaGetUsersWebService().call(
        [&](const kx::web::KivoWebError&, const std::vector<kx::AssemblaUser>& result) {
            ++calls;
            users = result;
        });
    kx::AssemblaTicket ticket;
    ticket.summary = "Messages arrive late";
    kx::AssemblaTicket created;
    kx::web::KivoWebError createError;
    kx::web::AssemblaTicketsWebService().create(ticket,
                                                [&](const kx::web::KivoWebError& error, const kx::AssemblaTicket& t) {
                                                    ++calls;
                                                    createError = error;
                                                    created = t;
                                                });
    ASSERT_TRUE(processEventsUntil([&] { return calls == 2; }, 20000));
    EXPECT_TRUE(createError.isSuccess()) << createError.toString();
    EXPECT_EQ(created.number, 57);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "Triage Nurse");

    ASSERT_EQ(tracker.requestCount(), 2);
    for (const TrackerDouble::Request& request : tracker.requests()) {
        SCOPED_TRACE(request.operation.toStdString());
        EXPECT_EQ(request.http.header("X-Api-Key"), tracker.options().apiKey.toUtf8());
        EXPECT_EQ(request.http.header("X-Api-Secret"), tracker.options().apiSecret.toUtf8());
        EXPECT_FALSE(request.http.hasHeader("Authorization")) << "the session's key stays with our server";
        EXPECT_FALSE(request.http.body.contains(alice.email.toUtf8()));
    }
}

// Support staff (tester mode, chosen at login) file a ticket from the
// settings window's Support page; the logs reach the tracker's upload host.
TEST_F(TicketTrackerInTheProgram, SupportStaffFileATicketWithTheLogsFromTheSettingsWindow)
{
    ASSERT_TRUE(dialog());
    dialog()->setTesterModeChecked(true);
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(kx::Session::instance()->isTesterMode());

    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")));
    SettingsWidget* settings = mainWindow()->settingsWidget();
    ASSERT_TRUE(settings && settings->isVisible());
    auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(SettingsWidget::Support)).center());
    auto* create = settings->findChild<QPushButton*>(QStringLiteral("createAssemblaTicketButton"));
    ASSERT_TRUE(create);
    ASSERT_TRUE(processEventsUntil([&] { return create->isVisible(); }, 5000));

    QString progress;
    const std::shared_ptr<bool> filed = kivo::test::whenShown<AssemblaCreateTicketDialog>(
        [&](AssemblaCreateTicketDialog* ticket) {
            auto* reporter = ticket->findChild<QComboBox*>(QStringLiteral("reportedByComboBox"));
            processEventsUntil([&] { return reporter->count() == 2 && reporter->itemText(1) == "Triage Nurse"; },
                               10000);
            reporter->setCurrentIndex(1);
            ticket->findChild<QLineEdit*>(QStringLiteral("summaryLineEdit"))->setText(QStringLiteral("Late badge"));
            ticket->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
            processEventsUntil([&] { return ticket->progressText().contains(QStringLiteral("Finished")); }, 30000);
            progress = ticket->progressText();
            ticket->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(*filed);
    EXPECT_TRUE(progress.contains(QStringLiteral("Logs uploaded."))) << progress.toStdString();
    ASSERT_EQ(tracker.requestCount(QStringLiteral("upload")), 1);
    QString name;
    tracker.withState([&](TrackerDouble::State& state) {
        name = state.documents.last().value(QStringLiteral("file_name")).toString();
    });
    // Named by the ticket and the date, never by the user's address.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^#57 desktop logs \d{4}-\d\d-\d\d \d{4}\.zip$)"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    // The dialog goes once its loop has ended.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !settings->findChild<AssemblaCreateTicketDialog*>();
        },
        5000));
}

} // namespace
