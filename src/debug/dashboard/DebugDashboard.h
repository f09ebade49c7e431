#pragma once

#include "debug/devtools/DecryptTextWidget.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class ChangeNotificationViewerWidget;
class CodeDebugWidget;
class DatabaseViewerWidget;
class KivoSip;
class KivoStorStatusQueryWidget;
class MessageWebservicesTestWidget;
class QUrl;
class SipLogViewerWidget;
class SpyWidget;
class WebClient;
class WebLogViewerWidget;

namespace core::connect {
class RiruDodevar;
}
namespace msgtest {
class MessagingStressTestWidget;
}

// A column of buttons for support staff on the settings window's Expert
// page: every inspection tool opens from here as a window of its own, made
// on the first click and brought up again on later ones, and a few repairs
// of the local database run from here.
//
// The tools work on the objects of the login they were opened in. The
// dashboard lives inside the settings window of one login and deletes its
// tool windows with itself, so no tool outlives the session it was given.
class DebugDashboard : public QWidget
{
    Q_OBJECT

public:
    // The objects of the current login the tools work on.
    struct SessionObjects
    {
        QPointer<WebClient> webClient;
        QPointer<KivoSip> sip;
        QPointer<core::connect::RiruDodevar> riruDodevar;
        // The signed-in user's keys, asked for each use.
        DecryptTextWidget::CryptoSource crypto;
        QString logPath;
    };
    // Opens a local file with the desktop's program for it.
    using FileOpener = std::function<bool(const QUrl&)>;

    explicit DebugDashboard(QWidget* parent = nullptr);
    ~DebugDashboard() override;

    void setSessionObjects(const SessionObjects& objects);
    const SessionObjects& sessionObjects() const { return m_session; }
    // By default the desktop's handler, through LinkOpener.
    void setFileOpener(FileOpener opener);

public slots:
    void showLog();
    void onMarkAllMessagesAsReadClicked();
    void onDeleteAllMpsClicked();
    void onFixConversationsWithoutContactsClicked();
    void onSipLogClicked();
    void onWebLogClicked();
    void onChangeNotificationLogClicked();
    void onDatabaseViewerClicked();
    void onWidgetSpyClicked();
    void onDecryptTextClicked();
    // Only shown, never restored or raised: a status window stays where the
    // user put it.
    void onCheckKivoStorStatusClicked();
    // Deleted when closed; the next click makes a new one.
    void onCodeDebugClicked();
    // Deleted when closed, with the download it started.
    void onMessagingWebservicesTestClicked();
    // Deleted when closed, like the code debug panel.
    void onMessagingStressTestButtonClicked();
    // Stands the GUI thread still for five seconds, so support staff see the
    // watchdog catch a blocked user interface.
    void onBlockMainThreadClicked();

private:
    void buildForm();
    bool ask(const QString& question);
    void inform(const QString& text);

    SessionObjects m_session;
    FileOpener m_fileOpener;
    // Top-level windows, deleted with the dashboard.
    std::unique_ptr<WebLogViewerWidget> m_webLogViewer;
    std::unique_ptr<SipLogViewerWidget> m_sipLogViewer;
    std::unique_ptr<ChangeNotificationViewerWidget> m_changeNotificationViewer;
    std::unique_ptr<DatabaseViewerWidget> m_databaseViewer;
    std::unique_ptr<SpyWidget> m_widgetSpy;
    std::unique_ptr<DecryptTextWidget> m_decryptText;
    std::unique_ptr<KivoStorStatusQueryWidget> m_kivoStorStatus;
    QPointer<CodeDebugWidget> m_codeDebug;
    QPointer<MessageWebservicesTestWidget> m_messagingWebservicesTest;
    QPointer<msgtest::MessagingStressTestWidget> m_messagingStressTest;
};
