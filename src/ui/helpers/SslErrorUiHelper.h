#pragma once

#include <QByteArray>
#include <QString>

class QWidget;
class WebClient;

// What the user sees when a secure connection to the service failed: most
// often a Wi-Fi hotspot that answers in the service's place until the user
// signed in to it. The box offers the hotspot's page (a plain http address,
// which a hotspot answers with its login page) and shows the error with the
// certificate that was received.
class SslErrorUiHelper
{
public:
    // The page "Goto Hotspot Site" opens.
    static constexpr char HotspotProbeUrl[] = "http://www.kivosoft.com/";

    SslErrorUiHelper() = delete;

    // Boxes run as sheets over `parent` (modal on their own without one).
    // While the first box is open the certificate of the web client's last
    // SSL error lies in the private temporary folder, readable by the user
    // only, and is linked from the details; it goes when the box closes.
    // True only when the user went to the hotspot's page and then chose
    // "Continue".
    static bool modalErrorDialog(QWidget* parent, WebClient* webClient, const QString& details);
    // The same with the certificate given (PEM): a failed login's web client
    // is gone by the time the question comes.
    static bool modalErrorDialog(QWidget* parent, const QByteArray& certificatePem, const QString& details);

    // The details as HTML: `details` with its line breaks, the link to the
    // saved certificate and its path. Every text is escaped.
    static QString detailsHtml(const QString& details, const QString& certificatePath);
};
