/*
 * Lays out the buttons and gives each a slot that either opens a tool window or acts on the local
 * database. The session's objects arrive through setSessionObjects and are read when a button is
 * clicked, so they should be set before the tools are used. Tool windows are kept in two ways:
 * some in a unique_ptr, made once and shown again, others in a QPointer, deleted on closing and
 * made anew. The slots that change data for good ask first where the loss would matter, and the
 * weakly held session objects are tested before they are called.
 */
#include "debug/dashboard/DebugDashboard.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "debug/cnlog/ChangeNotificationViewerWidget.h"
#include "debug/dashboard/CodeDebugWidget.h"
#include "debug/dashboard/KivoStorStatusQueryWidget.h"
#include "debug/dashboard/MessagingStressTestWidget.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "debug/dbview/DatabaseViewerWidget.h"
#include "debug/devtools/SpyWidget.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/webtest/MessageWebservicesTestWidget.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetUtil.h"
#include "widget/LinkOpener.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString messageTitle = QStringLiteral("riruDODEVAR");

// Calls make only while the pointer is empty, then shows the window whether it is new or old.
// Whatever make reads from the session is therefore fixed at the first click: a later
// setSessionObjects doesn't reach a window that already exists.
template <typename Window, typename Make>
void bringUp(std::unique_ptr<Window>& window, Make make)
{
    if (!window)
        window = make();
    WidgetUtil::showActivateWindow(window.get());
}

} // namespace

DebugDashboard::DebugDashboard(QWidget* parent)
    : QWidget(parent), m_fileOpener([this](const QUrl& url) { return LinkOpener::open(this, url); })
{
    buildForm();
}

// These three windows have no parent and sit in QPointers, so nothing else frees one that is still
// open. For one already closed the pointer is null and delete does nothing. The unique_ptr members
// free their windows after this body; the destructor is defined here because the header only
// declares the window types, and deleting them needs the full ones.
DebugDashboard::~DebugDashboard()
{
    // Its own delete-on-close covers only a closed panel.
    delete m_codeDebug.data();
    delete m_messagingWebservicesTest.data();
    delete m_messagingStressTest.data();
}

void DebugDashboard::buildForm()
{
    setObjectName(QStringLiteral("DebugDashboard"));
    setWindowTitle(QStringLiteral("Debug Dashboard"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    // The button's parent is the dashboard whichever layout it goes into, so the row and the
    // column can share this helper. It returns the button for the caller to connect.
    const auto button = [this](const char* name, const QString& caption, QBoxLayout* into) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        into->addWidget(b);
        return b;
    };

    auto* logRow = new QHBoxLayout;
    logRow->setObjectName(QStringLiteral("horizontalLayout"));
    layout->addLayout(logRow);
    connect(button("webLogButton", QStringLiteral("Webservice Log"), logRow), &QPushButton::clicked, this,
            &DebugDashboard::onWebLogClicked);
    connect(button("sipLogPushButton", QStringLiteral("SIP Log"), logRow), &QPushButton::clicked, this,
            &DebugDashboard::onSipLogClicked);
    connect(button("changeNotificationLogButton", QStringLiteral("Change Notification Log"), logRow),
            &QPushButton::clicked, this, &DebugDashboard::onChangeNotificationLogClicked);
    connect(button("appLogPushButton", QStringLiteral("Application Log"), layout), &QPushButton::clicked, this,
            &DebugDashboard::showLog);
    layout->addSpacing(20);

    // From here on come actions on data, then, after the next gap, the test and inspection tools.
    connect(button("kivoStorStatusPushButton", QStringLiteral("Check kivoStor status"), layout),
            &QPushButton::clicked, this, &DebugDashboard::onCheckKivoStorStatusClicked);
    // Named apart from the Notifications page's button of the same words:
    // both live in the settings window.
    connect(button("markAllMessagesReadButton", QStringLiteral("Mark all messages as read"), layout),
            &QPushButton::clicked, this, &DebugDashboard::onMarkAllMessagesAsReadClicked);
    connect(button("deleteAllMPsButton", QStringLiteral("Delete all MPs"), layout), &QPushButton::clicked, this,
            &DebugDashboard::onDeleteAllMpsClicked);
    connect(button("fixConversationsWithoutContacts", QStringLiteral("Fix conversations without contacts"), layout),
            &QPushButton::clicked, this, &DebugDashboard::onFixConversationsWithoutContactsClicked);
    layout->addSpacing(20);

    connect(button("blockMainThreadButton", QStringLiteral("Block Main Thread for 5 secs"), layout),
            &QPushButton::clicked, this, &DebugDashboard::onBlockMainThreadClicked);
    connect(button("messagingWebservicesTestButton", QStringLiteral("Messaging Webservices Test"), layout),
            &QPushButton::clicked, this, &DebugDashboard::onMessagingWebservicesTestClicked);
    connect(button("databaseViewerButton", QStringLiteral("Database Viewer"), layout), &QPushButton::clicked, this,
            &DebugDashboard::onDatabaseViewerClicked);
    connect(button("widgetSpyButton", QStringLiteral("Widget Spy"), layout), &QPushButton::clicked, this,
            &DebugDashboard::onWidgetSpyClicked);
    connect(button("decryptTextButton", QStringLiteral("Decrypt Text"), layout), &QPushButton::clicked, this,
            &DebugDashboard::onDecryptTextClicked);
    connect(button("messagingStressTestButton", QStringLiteral("Messaging Stress Test"), layout),
            &QPushButton::clicked, this, &DebugDashboard::onMessagingStressTestButtonClicked);
    connect(button("codeDebugButton", QStringLiteral("Code Debug"), layout), &QPushButton::clicked, this,
            &DebugDashboard::onCodeDebugClicked);
    layout->addStretch(1);
}

void DebugDashboard::setSessionObjects(const SessionObjects& objects)
{
    // Replaces the whole set, so a field the caller leaves unset becomes null or empty rather than
    // keeping its former value.
    m_session = objects;
}

void DebugDashboard::setFileOpener(FileOpener opener)
{
    // The opener must be callable: showLog calls it without a test, and an empty std::function
    // throws.
    m_fileOpener = std::move(opener);
}

bool DebugDashboard::ask(const QString& question)
{
    // A box closed by a logout or quit answers neither, which is not Yes.
    return ModalLoop::message(QMessageBox::Question, this, messageTitle, question,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void DebugDashboard::inform(const QString& text)
{
    ModalLoop::message(QMessageBox::Information, this, messageTitle, text);
}

void DebugDashboard::showLog()
{
    // Without a path the click does nothing; an empty path would not name a log to open.
    if (m_session.logPath.isEmpty())
        return;
    m_fileOpener(QUrl::fromLocalFile(m_session.logPath));
}

void DebugDashboard::onMarkAllMessagesAsReadClicked()
{
    if (!ask(QStringLiteral("Are you sure you want to mark all messages as read?")))
        return;
    // The session may have ended while the question was open.
    if (m_session.riruDodevar)
        m_session.riruDodevar->markAllMessagesAsRead();
}

void DebugDashboard::onDeleteAllMpsClicked()
{
    // Conversations keep pointing at the multiparty chats, so the user is
    // told what goes before it goes.
    const int count = MultiPartyChatDao::count(QSqlDatabase::database());
    // The count is read before the question so that it can be shown in it, for example "delete all
    // 12 multiparty chats". The delete takes no count: it removes what is there when the answer is
    // given.
    if (!ask(QStringLiteral("Are you sure you want to delete all %1 multiparty chats? "
                            "Their conversations stay until they are fixed.")
                 .arg(count)))
        return;
    // Logged ahead of the delete, so the request is on record even if the delete doesn't finish.
    QLOG_SUPPO() << "Deleting all MPs upon user's request";
    MultiPartyChatDao::deleteAll(QSqlDatabase::database());
}

void DebugDashboard::onFixConversationsWithoutContactsClicked()
{
    // Counted before the repair, because afterwards the repaired conversations might no longer be
    // found. The closing message thus gives the number found, not the number left: with 3 found it
    // says 3.
    const int missing = ConversationDao::conversationsWithMissingContacts(QSqlDatabase::database()).size();
    if (missing == 0) {
        inform(QStringLiteral("There are no conversation with missing contacts."));
        return;
    }
    if (m_session.riruDodevar)
        m_session.riruDodevar->fixConversationsWithMissingContacts();
    inform(QStringLiteral("There are %1 conversation with missing contacts.").arg(missing));
}

void DebugDashboard::onWebLogClicked()
{
    // The web client is handed over while the window is being made, before it is first shown.
    bringUp(m_webLogViewer, [this] {
        auto window = std::make_unique<WebLogViewerWidget>();
        window->setWebClient(m_session.webClient);
        return window;
    });
}

void DebugDashboard::onSipLogClicked()
{
    bringUp(m_sipLogViewer, [] { return std::make_unique<SipLogViewerWidget>(); });
}

void DebugDashboard::onChangeNotificationLogClicked()
{
    bringUp(m_changeNotificationViewer, [] { return std::make_unique<ChangeNotificationViewerWidget>(); });
}

void DebugDashboard::onDatabaseViewerClicked()
{
    bringUp(m_databaseViewer, [] {
        auto window = std::make_unique<DatabaseViewerWidget>();
        // Both values go into one arg call, which fills the places in a single pass. With chained
        // calls a "%2" inside the window title would be taken for a place to fill.
        window->setWindowTitle(QStringLiteral("%1 (%2)").arg(
            window->windowTitle(), KivoUserDao::me(QSqlDatabase::database()).displayName()));
        return window;
    });
}

void DebugDashboard::onWidgetSpyClicked()
{
    bringUp(m_widgetSpy, [] { return std::make_unique<SpyWidget>(); });
}

void DebugDashboard::onDecryptTextClicked()
{
    bringUp(m_decryptText, [this] {
        // Calling an empty std::function throws, so a session without a key source gets one that
        // returns null. The widget then always receives something it can call.
        DecryptTextWidget::CryptoSource crypto = m_session.crypto;
        if (!crypto)
            crypto = [] { return static_cast<core::Crypto*>(nullptr); };
        return std::make_unique<DecryptTextWidget>(crypto);
    });
}

void DebugDashboard::onCheckKivoStorStatusClicked()
{
    // Written out rather than passed to bringUp because of the centring, which belongs to the
    // first opening only; repeated on each click it would move a window the user had placed
    // elsewhere.
    if (!m_kivoStorStatus) {
        m_kivoStorStatus = std::make_unique<KivoStorStatusQueryWidget>(m_session.sip);
        // A window of its own, opened over the one that asked for it.
        WidgetUtil::centerOnWidget(m_kivoStorStatus.get(), window());
    }
    WidgetUtil::showActivateWindow(m_kivoStorStatus.get());
}

void DebugDashboard::onBlockMainThreadClicked()
{
    // Sleeps in the slot itself, so no event is handled, neither painting nor input, until the
    // 5000 ms are over.
    QThread::msleep(5000);
}

void DebugDashboard::onCodeDebugClicked()
{
    // Closing the panel deletes it and the QPointer turns null by itself, which is what makes this
    // test work for the next click. A unique_ptr would keep the old address and delete it a second
    // time.
    if (!m_codeDebug) {
        m_codeDebug = new CodeDebugWidget;
        m_codeDebug->setWebClient(m_session.webClient);
        m_codeDebug->setAttribute(Qt::WA_DeleteOnClose);
    }
    WidgetUtil::showActivateWindow(m_codeDebug.data());
}

void DebugDashboard::onMessagingWebservicesTestClicked()
{
    if (!m_messagingWebservicesTest) {
        // The SIP object is passed only on creation, so a panel that is still open keeps the one
        // it was given.
        m_messagingWebservicesTest = new MessageWebservicesTestWidget(m_session.sip);
        m_messagingWebservicesTest->setAttribute(Qt::WA_DeleteOnClose);
    }
    WidgetUtil::showActivateWindow(m_messagingWebservicesTest.data());
}

void DebugDashboard::onMessagingStressTestButtonClicked()
{
    // While the panel is open a click only shows it again, so there is never a second one from
    // this dashboard.
    if (!m_messagingStressTest) {
        m_messagingStressTest = new msgtest::MessagingStressTestWidget(m_session.riruDodevar);
        m_messagingStressTest->setAttribute(Qt::WA_DeleteOnClose);
    }
    WidgetUtil::showActivateWindow(m_messagingStressTest.data());
}
