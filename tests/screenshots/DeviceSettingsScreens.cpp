// Screens of the General and Security pages' questions, the certificate and
// hotspot boxes and the proxy dialogs.

#include "Screenshots.h"

#include "ui/CredentialsDialog.h"
#include "ui/NetworkProxySettingsDialog.h"
#include "ui/helpers/SslErrorUiHelper.h"
#include "ui/settings/DeviceSettingsHost.h"
#include "ui/settings/SettingsWidget.h"
#include "widget/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

using kivo::screenshots::Stage;

namespace {

// Stands for the application object; the questions are ended unanswered.
class IdleDeviceSettingsHost : public DeviceSettingsHost
{
public:
    // Fixed answers: started automatically for this user, but not machine-wide.
    bool isAutoStartEnabled() const override { return true; }
    bool isMachineWideAutoStartEnabled() const override { return false; }
    void setAutoStartEnabled(bool, bool) override {}
    void scheduleDeleteDatabaseAfterLogout() override {}
    void logout(const QString&) override {}
    // Reports success without deleting anything and leaves the error string untouched.
    bool deleteSettings(QString*) override { return true; }
    void quitLater() override {}
};

// Opens the settings window on a category, clicks the control with the given object name and grabs
// the window while the question it raises is shown as a popup sheet.
QImage deviceSettingsQuestion(Stage& stage, SettingsWidget::Category category, const char* button)
{
    // Declared before the window, which keeps a pointer to it, so that it is destroyed last.
    IdleDeviceSettingsHost host;
    SettingsWidget window;
    window.setDeviceSettingsHost(&host);
    window.show();
    window.adjustHeightToFitScreen();
    // The category doubles as the row number of the list. The handler is called directly, and the
    // wait below checks that the page really became current.
    window.onCategoryListCurrentRowChanged(category);
    stage.waitFor([&] { return window.isVisible() && window.currentPage() == category; });
    // Looked up as QAbstractButton because the callers name both a switch and ordinary buttons.
    auto* control = window.findChild<QAbstractButton*>(QLatin1String(button));
    return stage.grabWhileModal(
        &window, [control] { control->click(); },
        [&] { return kivo::screenshots::shownPopupSheet(&window) != nullptr; });
}

// Takes the pages that would go to a browser.
class HotspotPageSink : public QObject
{
    Q_OBJECT
public:
    // QDesktopServices calls the handler by its name through the meta-object system, so the method
    // must stay invokable and keep the name "open" used at registration. The empty body swallows
    // the address.
    Q_INVOKABLE void open(const QUrl&) {}
};

// Finds a visible message box by its object name, or returns null. It searches all widgets of the
// application because the boxes are created inside SslErrorUiHelper and the caller has no pointer
// to them. Visibility is checked so that a box that was closed but not yet deleted does not count.
MessageBox* shownSslBox(const char* name)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* box = qobject_cast<MessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QLatin1String(name))
            return box;
    return nullptr;
}

// Shared by both certificate screens, so that they start from the same error.
const QByteArray fixtureCertificate = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUFixture\n-----END CERTIFICATE-----\n";
const QString fixtureSslDetails = QStringLiteral(
    "SSL error for url: https://web.kivosoft.example/services/login\nThe certificate is self-signed, and untrusted");

} // namespace

KIVO_SCREENSHOT("settings-general-high-dpi-question")
{
    return deviceSettingsQuestion(stage, SettingsWidget::General, "scaleForHighDpiSwitch");
}

KIVO_SCREENSHOT("settings-security-delete-data-question")
{
    return deviceSettingsQuestion(stage, SettingsWidget::Security, "deleteDataButton");
}

KIVO_SCREENSHOT("settings-security-delete-settings-question")
{
    return deviceSettingsQuestion(stage, SettingsWidget::Security, "deleteSettingsButton");
}

// The first box with its details shown: the error, the link to the
// received certificate and where it lies while the box is open.
KIVO_SCREENSHOT("ssl-error-hotspot")
{
    // modalErrorDialog() is run as the modal action, and the last callback decides when the
    // picture can be taken.
    QWidget* window = stage.window(QSize(760, 560));
    return stage.grabWhileModal(
        window, [window] { SslErrorUiHelper::modalErrorDialog(window, fixtureCertificate, fixtureSslDetails); },
        [&stage] {
            // Until the box is visible this answers false, and the check has to be made again.
            MessageBox* box = shownSslBox("sslErrorBox");
            if (!box)
                return false;
            // Matched by the beginning of the text, so an ending such as dots does not matter.
            // Once the details are open and the button is worded differently, it would no longer
            // match and not be clicked shut.
            for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
                if (button->text().startsWith(QStringLiteral("Show Details")))
                    button->click();
            // The box grows when its details open; the new layout has to be finished before the
            // grab.
            stage.settle();
            return true;
        });
}

KIVO_SCREENSHOT("ssl-error-hotspot-continue")
{
    QWidget* window = stage.window(QSize(760, 520));
    // Lives in this function, outside the callback, so it exists for as long as it is registered
    // as the handler.
    HotspotPageSink browser;
    return stage.grabWhileModal(
        window,
        [window, &browser] {
            // The first box is answered as a user going to the hotspot; its page is not opened here.
            QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
            // The http handler is in place before this call, since the click that opens the
            // hotspot page happens while the call is still running. It is removed right
            // afterwards, because the sink is a local object and later http addresses must not be
            // sent to it.
            SslErrorUiHelper::modalErrorDialog(window, fixtureCertificate, fixtureSslDetails);
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        },
        [] {
            // Works in two rounds. While the first box is visible, its hotspot button is clicked
            // and the answer is false, so no picture is taken of it. A later call finds the first
            // box gone and answers true once the second one is visible.
            if (MessageBox* first = shownSslBox("sslErrorBox")) {
                for (QAbstractButton* button : first->buttons())
                    if (button->text() == QStringLiteral("Goto Hotspot Site"))
                        button->click();
                return false;
            }
            return shownSslBox("hotspotContinueBox") != nullptr;
        });
}

KIVO_SCREENSHOT("proxy-settings-dialog")
{
    QWidget* window = stage.window();
    NetworkProxySettingsDialog dialog(window);
    // The fields are filled through their object names and the dialog is never accepted, so the
    // picture shows entered but unconfirmed values.
    dialog.findChild<QRadioButton*>(QStringLiteral("manualProxyRadioButton"))->setChecked(true);
    dialog.findChild<QLineEdit*>(QStringLiteral("hostnameLineEdit"))->setText(QStringLiteral("proxy.hospital.example"));
    dialog.findChild<QLineEdit*>(QStringLiteral("portLineEdit"))->setText(QStringLiteral("3128"));
    dialog.findChild<QLineEdit*>(QStringLiteral("userNameLineEdit"))->setText(QStringLiteral("ann.moreau"));
    dialog.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral("fixture"));
    dialog.show();
    stage.waitFor([&] { return dialog.isVisible(); });
    stage.settle();
    return stage.grab(&dialog);
}

// OK with the port left empty.
KIVO_SCREENSHOT("proxy-settings-dialog-port-warning")
{
    QWidget* window = stage.window();
    NetworkProxySettingsDialog dialog(window);
    dialog.resize(420, 320);
    // Manual mode with a host name leaves the port as the missing entry, so the warning is about
    // the port.
    dialog.findChild<QRadioButton*>(QStringLiteral("manualProxyRadioButton"))->setChecked(true);
    dialog.findChild<QLineEdit*>(QStringLiteral("hostnameLineEdit"))->setText(QStringLiteral("proxy.hospital.example"));
    // Cleared explicitly, so that a port the dialog may have filled in by itself does not prevent
    // the warning.
    dialog.findChild<QLineEdit*>(QStringLiteral("portLineEdit"))->clear();
    dialog.show();
    stage.waitFor([&] { return dialog.isVisible(); });
    // accept() is called directly in place of a click on OK. The grab waits for the popup sheet
    // that the dialog shows over itself.
    return stage.grabWhileModal(
        &dialog, [&dialog] { dialog.accept(); },
        [&] { return kivo::screenshots::shownPopupSheet(&dialog) != nullptr; });
}

KIVO_SCREENSHOT("proxy-credentials-dialog")
{
    QWidget* window = stage.window();
    CredentialsDialog dialog(window);
    // Only the message is set; the entry fields stay as the dialog creates them.
    dialog.setMessage(QStringLiteral("The proxy server proxy.hospital.example requires authentication"));
    dialog.show();
    stage.waitFor([&] { return dialog.isVisible(); });
    stage.settle();
    return stage.grab(&dialog);
}

#include "DeviceSettingsScreens.moc"
