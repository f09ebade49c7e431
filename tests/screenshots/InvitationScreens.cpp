// Screens of the invitations: the roster's list of received and of sent
// invitations on a fixture database, and the details pane in each of its
// states, its refusal included.

#include "Screenshots.h"

#include "CipherFiles.h"
#include "dao/InvitationDao.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/mainwindow/InvitationDetailsWidget.h"
#include "ui/mainwindow/roster/InvitationListFrame.h"
#include "webclient/WebClient.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

using kivo::screenshots::Stage;
using namespace kivo::test;

namespace {

const QDateTime now(QDate(2024, 3, 15), QTime(10, 0));

KivoUser person(const QString& kivoId, const QString& first, const QString& last, const QString& profession)
{
    KivoUser user;
    user.kivoId = kivoId;
    user.firstName = first;
    user.lastName = last;
    user.profession = profession;
    user.email = first.toLower() + QStringLiteral("@example.test");
    user.mobile = QStringLiteral("555 01") + kivoId.right(2);
    return user;
}

Invitation invitation(const QString& uuid, Invitation::Status status, int daysAgo, const KivoUser& contact)
{
    Invitation invitation;
    invitation.uuid = uuid;
    invitation.status = status;
    invitation.invitedAt = now.addDays(-daysAgo);
    invitation.contact = contact;
    return invitation;
}

const QList<Invitation>& fixture()
{
    static const QList<Invitation> invitations{
        invitation(QStringLiteral("r1"), Invitation::ReceivedPending, 0,
                   person(QStringLiteral("u301"), QStringLiteral("Nora"), QStringLiteral("Quinn"),
                          QStringLiteral("Cardiologist"))),
        invitation(QStringLiteral("r2"), Invitation::ReceivedAccepted, 2,
                   person(QStringLiteral("u302"), QStringLiteral("Omar"), QStringLiteral("Reyes"),
                          QStringLiteral("Nurse"))),
        invitation(QStringLiteral("r3"), Invitation::ReceivedRejected, 9,
                   person(QStringLiteral("u303"), QStringLiteral("Pia"), QStringLiteral("<b>Stone</b> & Co"),
                          QString())),
        invitation(QStringLiteral("s1"), Invitation::SentPending, 1,
                   person(QStringLiteral("u304"), QStringLiteral("Ravi"), QStringLiteral("Tan"),
                          QStringLiteral("Pharmacist"))),
        invitation(QStringLiteral("s2"), Invitation::SentAccepted, 5,
                   person(QStringLiteral("u305"), QStringLiteral("Sara"), QStringLiteral("Umar"),
                          QStringLiteral("Physician"))),
    };
    return invitations;
}

// The fixture's invitations in a migrated database of its own, and the list
// on a roster-wide window. The frame goes before the database.
class InvitationListScreen
{
public:
    explicit InvitationListScreen(Stage& stage)
    {
        DatabaseDriver::registerDriver();
        m_database.setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
        m_database.setEncryptionKeyHexString(QString::fromStdString(hexKey));
        m_database.setMyKivoId(QStringLiteral("u100"));
        QString error;
        m_ready = m_folder.isValid() && m_database.open(&error);
        for (const Invitation& stored : fixture())
            m_ready = m_ready && InvitationDao::insert(stored, m_database.database());
        if (!m_ready)
            std::fprintf(stderr, "screenshots: no invitation database: %s\n", qPrintable(error));
        window = stage.blankWindow(QSize(380, 400));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        frame = std::make_unique<InvitationListFrame>(window);
        layout->addWidget(frame.get());
    }

    ~InvitationListScreen()
    {
        frame.reset();
        m_database.close();
        KxDatabase::deleteDefaultInstance();
    }

    InvitationListScreen(const InvitationListScreen&) = delete;
    InvitationListScreen& operator=(const InvitationListScreen&) = delete;

    bool ready() const { return m_ready; }

    QWidget* window = nullptr;
    std::unique_ptr<InvitationListFrame> frame;

private:
    QTemporaryDir m_folder;
    Database m_database;
    bool m_ready = false;
};

QImage grabList(Stage& stage, InvitationListFrame::Category category, int selectRow)
{
    InvitationListScreen screen(stage);
    if (!screen.ready())
        return QImage();
    screen.frame->setCategory(category);
    screen.frame->listWidget()->setCurrentRow(selectRow);
    return stage.grab(screen.window);
}

InvitationDetailsWidget* pane(Stage& stage, WebClient* client, const Invitation& shown, QWidget** window)
{
    *window = stage.blankWindow(QSize(531, 300));
    auto* layout = new QVBoxLayout(*window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* widget = new InvitationDetailsWidget(client, *window);
    widget->setClock([] { return now; });
    widget->setInvitation(shown);
    layout->addWidget(widget);
    return widget;
}

QImage grabPane(Stage& stage, const Invitation& shown)
{
    QWidget* window = nullptr;
    pane(stage, nullptr, shown, &window);
    return stage.grab(window);
}

} // namespace

// Received invitations, newest first, one selected; the status words in
// their colours; a name holding markup is shown as text.
KIVO_SCREENSHOT("invitation-list-received")
{
    return grabList(stage, InvitationListFrame::Received, 1);
}

KIVO_SCREENSHOT("invitation-list-sent")
{
    return grabList(stage, InvitationListFrame::Sent, -1);
}

// A pending received invitation from today: Accept and Reject.
KIVO_SCREENSHOT("invitation-details-received-pending")
{
    return grabPane(stage, fixture().at(0));
}

// A pending sent invitation from yesterday: Remind and Revoke.
KIVO_SCREENSHOT("invitation-details-sent-pending")
{
    return grabPane(stage, fixture().at(3));
}

// An accepted invitation: Clear only.
KIVO_SCREENSHOT("invitation-details-accepted")
{
    return grabPane(stage, fixture().at(1));
}

// Reject refused (here: a client with no server to reach): the pane stays
// open with the reason, the buttons usable again.
KIVO_SCREENSHOT("invitation-details-reject-failed")
{
    WebClient client;
    QWidget* window = nullptr;
    InvitationDetailsWidget* widget = pane(stage, &client, fixture().at(0), &window);
    widget->findChild<QPushButton*>(QStringLiteral("rejectButton"))->click();
    if (!stage.waitFor([widget] { return widget->pendingAction().isEmpty(); }))
        return QImage();
    return stage.grab(window);
}
