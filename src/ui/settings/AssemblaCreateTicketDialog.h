#pragma once

#include "ui/settings/SupportEmailDialog.h"

#include <QDialog>

#include <functional>
#include <memory>

class LogArchive;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

// Files a problem in the support team's outside ticket tracker and hands it
// the support logs, or adds the logs to a ticket that exists. Everything
// reaches the tracker through kxlib's ticketing services on the default web
// client. The logs go only when asked for: the support archive without the
// databases unless the user ticks the box that names them, and then copies
// cleared down to what DatabaseScrub keeps, never with a key. A screenshot of
// the program's main window goes only when ticked: inside the archive, or
// alone when no logs go. Texts from the tracker are shown as
// text, and only https links open.
//
// Replies that come after the dialog was destroyed are dropped; an archive
// still compressing or uploading outlives it until its work is done. GUI
// thread only.
class AssemblaCreateTicketDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AssemblaCreateTicketDialog(QWidget* parent = nullptr);
    ~AssemblaCreateTicketDialog() override;

    // Call before the dialog is run.
    void setAddLogsToTicketMode(bool on);
    // Where the archive's files are; the opener gives the application's.
    void setSources(const SupportEmailDialog::Sources& sources);
    // The window a screenshot shows; null: this dialog's parent window.
    void setScreenshotWindow(QWidget* window);

    bool isInProgress() const { return m_inProgress; }
    // The progress page's text, as rich text.
    QString progressText() const;

    // Opens an https link; tests put their own in.
    using LinkOpener = std::function<void(const QUrl&)>;
    static void setLinkOpener(LinkOpener opener);

public slots:
    void onAttachLogsClicked(bool checked);
    void onAttachScreenshotClicked(bool checked);
    void onCreateClicked();
    void onCancelClicked();
    void onLogArchiveCompressionFinished(bool ok);
    void onCopyUrlClicked();
    void onValidateTicketNumberClicked();
    void onAddLogsClicked();

private:
    struct Private;

    void buildForm();
    void populateHardcodedUsers();
    void selectDefaultAssignee();
    void requestUsers();
    void appendLogLabelText(const QString& text);
    void setInProgress(bool inProgress);
    bool validateTicketNumberInUi();
    void onTicketFound(bool found, int id, int number, const QString& resultText);
    void attachLogsToTicket(int ticketId, int ticketNumber);
    // The archive (`logs`) or the screenshot, named after the ticket and the user.
    void uploadToTicket(const QString& filePath, bool logs);
    void onLinkActivated(const QString& link);
    void warn(const QString& text);

    std::unique_ptr<Private> d;
    bool m_inProgress = false;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_createPage = nullptr;
    QWidget* m_addToTicketPage = nullptr;
    QWidget* m_progressPage = nullptr;
    QLineEdit* m_summary = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QButtonGroup* m_priorities = nullptr;
    QComboBox* m_reportedBy = nullptr;
    QComboBox* m_assignedTo = nullptr;
    QCheckBox* m_attachLogs = nullptr;
    QCheckBox* m_attachScreenshot = nullptr;
    QCheckBox* m_attachDatabases = nullptr;
    QSpinBox* m_ticketNumber = nullptr;
    QPushButton* m_validate = nullptr;
    QLabel* m_validationResult = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_copyUrl = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_addLogs = nullptr;
    QPushButton* m_cancel = nullptr;
};
