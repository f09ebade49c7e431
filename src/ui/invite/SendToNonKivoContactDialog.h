#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class WebClient;

namespace Ui {
class SendToNonKivoContactDialog;
}

namespace core::connect {
class RiruDodevar;
class WebNonMemberMessageSender;
} // namespace core::connect

namespace kx::web {
class KivoWebError;
}

// A secure text to a person named only by an e-mail address or a mobile
// number. A stored member who is not inactive gets an ordinary chat message
// through the chat engine; anyone else gets it through the service for
// people without an account, which stores the person and the message (202,
// waiting for its recipient) once the server took it, also when the dialog
// has gone by then. GUI thread only; it reads the database through the
// default connection.
class SendToNonKivoContactDialog : public QDialog
{
    Q_OBJECT
public:
    SendToNonKivoContactDialog(WebClient* webClient, core::connect::RiruDodevar* riruDodevar,
                               QWidget* parent = nullptr);
    ~SendToNonKivoContactDialog() override;

    // The recipient as last classified: at most one of them is set.
    QString email() const { return m_email; }
    QString mobile() const { return m_mobile; }
    // The non-member service's sender; null until the first send through it.
    const core::connect::WebNonMemberMessageSender* nonMemberSender() const { return m_sender.get(); }

    // Where the sheets show: the main window (the top window of the parent)
    // unless set.
    void setSheetParent(QWidget* parent) { m_sheetParent = parent; }

public slots:
    // OK: validates, then sends.
    void accept() override;

signals:
    // The chat engine made the member's message; its local id.
    void messageSent(int messageId);

private:
    void sendToMember(const QString& kivoId, const QString& subject, const QString& text);
    void sendToNonMember(const QString& subject, const QString& text);
    void onNonMemberSendFinished(const kx::web::KivoWebError& error);
    // Modal; false when the dialog went meanwhile.
    bool warn(const QString& title, const QString& text);
    QWidget* sheetParent() const;
    void setOkEnabled(bool enabled);

    std::unique_ptr<Ui::SendToNonKivoContactDialog> ui;
    QPointer<WebClient> m_webClient;
    QPointer<core::connect::RiruDodevar> m_engine;
    QString m_email;
    QString m_mobile;
    // Made on the first send that needs it and kept for later tries; a reply
    // needs nothing of it, so it goes with the dialog.
    std::unique_ptr<core::connect::WebNonMemberMessageSender> m_sender;
    QPointer<QWidget> m_sheetParent;
};
