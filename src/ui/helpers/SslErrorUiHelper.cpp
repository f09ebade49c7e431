/*
 * Tells the user about a failed secure connection and, if wanted, leads through a hotspot login.
 * modalErrorDialog() saves the certificate to a temporary file, runs the first box and, only when
 * its hotspot button ended it, opens the browser and runs a second box that waits for Continue.
 * Both boxes go through runBox(), which compares the clicked button by pointer. The file belongs
 * to the block around the first box and is removed with it.
 */
#include "ui/helpers/SslErrorUiHelper.h"

#include "qslog/QsLog.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"
#include "widget/MessageBox.h"
#include "widget/ModalLoop.h"
#include "widget/RichText.h"
#include "widget/Sheet.h"
#include "widget/LinkOpener.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>

namespace {

const char firstText[] =
    "Secure Connection to Kivo failed due to WiFi Hotspot Redirection\n\nYou need to connect to Hotspot Website to "
    "establish Internet connection or Turn off WiFi on your device";
const char secondText[] = "Please login on the hotspot website using your web browser and then click 'Continue'.";

// A sheet over the window, else a modal box of its own. The box goes
// afterwards (unless a closing window took it along); true when `wanted`
// ended it.
bool runBox(QMessageBox* box, QWidget* parent, QAbstractButton* wanted)
{
    // The event loop below may destroy the parent and the box with it; the guard turns null then,
    // and the answer is false.
    const QPointer<QMessageBox> guarded(box);
    if (parent)
        Sheet::exec(box, parent);
    else
        ModalLoop::exec(box);
    // Read before the delete, since the buttons are the box's children.
    const bool chosen = guarded && guarded->clickedButton() == wanted;
    delete guarded;
    return chosen;
}

// The certificate for the details' link, in the user's private temporary
// folder (QTemporaryFile makes it 0600); null when it cannot be written.
std::unique_ptr<QTemporaryFile> saveCertificate(const QByteArray& pem)
{
    const QString folder = platform::processTempDirPath();
    if (folder.isEmpty())
        return nullptr;
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique and removes the
    // file when the object is destroyed, so the caller decides its lifetime by keeping the
    // pointer.
    auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("riruDODEVAR-certificate-XXXXXX.crt")));
    if (!file->open()) {
        QLOG_ERROR() << "Cannot save the received certificate:" << file->errorString();
        return nullptr;
    }
    // write() may only fill a buffer; flush() brings a full disk to light while it can still be
    // reported.
    const bool written = file->write(pem) == pem.size() && file->flush();
    // Closing leaves the file on disk under its name, ready for the link.
    file->close();
    if (!written) {
        QLOG_ERROR() << "Cannot write the received certificate:" << file->errorString();
        return nullptr;
    }
    return file;
}

} // namespace

QString SslErrorUiHelper::detailsHtml(const QString& details, const QString& certificatePath)
{
    // Escaped first and given its line breaks afterwards; the other way round the <br> tags would
    // be escaped too.
    QString html = QStringLiteral("<html>") + RichText::escape(details).replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // Fully encoded for the link, so a blank in the path becomes %20; the path shown below it
    // stays readable.
    const QString link = QUrl::fromLocalFile(certificatePath).toString(QUrl::FullyEncoded);
    html += QStringLiteral("<br><br><a href='") + RichText::escape(link) +
            QStringLiteral("'>View received certificate</a>. It was also saved as:<br>") +
            RichText::escape(certificatePath) + QStringLiteral("</html>");
    return html;
}

bool SslErrorUiHelper::modalErrorDialog(QWidget* parent, WebClient* webClient, const QString& details)
{
    return modalErrorDialog(parent, webClient ? webClient->lastSslErrorCertificate() : QByteArray(), details);
}

bool SslErrorUiHelper::modalErrorDialog(QWidget* parent, const QByteArray& pem, const QString& details)
{
    // Outlives the block below, whose end removes the certificate file before the browser step.
    bool goToHotspot = false;
    {
        // Gone, with the file, when the box has closed.
        const std::unique_ptr<QTemporaryFile> certificate = saveCertificate(pem);

        auto* box = new MessageBox(parent);
        box->setObjectName(QStringLiteral("sslErrorBox"));
        box->setText(QLatin1String(firstText));
        // Both buttons have the same role, so only the clicked button itself tells the answers
        // apart. Escape counts as Abort.
        QPushButton* abort = box->addButton(QStringLiteral("Abort"), QMessageBox::ActionRole);
        QPushButton* hotspot = box->addButton(QStringLiteral("Goto Hotspot Site"), QMessageBox::ActionRole);
        hotspot->setStyleSheet(QStringLiteral("border: 1px solid #00AEEF; color: #00AEEF; background: white"));
        box->setEscapeButton(abort);
        box->setIcon(QMessageBox::Warning);
        box->setDetailedText(details);
        // Without a saved file there is nothing to link, and the plain details stay.
        if (certificate)
            box->setDetailedHtml(detailsHtml(details, certificate->fileName()));
        // The details' toggle reads as a small link.
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            // The toggle comes into being with the detailed text and is found by elimination, so
            // this has to follow the details and both addButton() calls.
            if (button != abort && button != hotspot)
                button->setStyleSheet(QStringLiteral(
                    "background: none; border: none; color: blue; text-decoration: underline; font-size: 8pt"));
        }
        goToHotspot = runBox(box, parent, hotspot);
    }
    // Abort, Escape and a box that went with its window all end here. Past this point the first
    // box was still alive when its loop ended.
    if (!goToHotspot)
        return false;

    QLOG_SUPPO() << "Opening the maker's web site in the web browser; the user is asked to click 'Continue' after "
                    "logging in to the hotspot";
    LinkOpener::open(parent, QUrl(QLatin1String(HotspotProbeUrl)));

    auto* box = new MessageBox(parent);
    box->setObjectName(QStringLiteral("hotspotContinueBox"));
    box->setWindowTitle(QStringLiteral("riruDODEVAR"));
    box->setText(QLatin1String(secondText));
    QPushButton* abort = box->addButton(QStringLiteral("Abort"), QMessageBox::ActionRole);
    QPushButton* resume = box->addButton(QStringLiteral("Continue"), QMessageBox::ActionRole);
    box->setEscapeButton(abort);
    box->setIcon(QMessageBox::NoIcon);
    // Opening the page is not enough: the user has to confirm the login with Continue.
    if (runBox(box, parent, resume))
        return true;
    QLOG_ERROR() << "User clicked 'Abort' for continue after hotspot login";
    return false;
}
