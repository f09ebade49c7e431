/*
 * Drives the proxy dialog through its child widgets and compares what it shows, refuses and
 * stores. Data goes from the fields through validationError() and accept() into the settings, and
 * is read back by a fresh NetworkProxySettings or QSettings, so a value that stayed in the dialog
 * would not pass. One test goes the other way, from stored settings to the fields. The last test
 * covers the credentials dialog, whose values are read straight from its getters.
 */
#include "SheetScript.h"
#include "TempHome.h"

#include "FileSecret.h"
#include "ui/CredentialsDialog.h"
#include "ui/NetworkProxySettingsDialog.h"
#include "util/NetworkProxySettings.h"
#include "util/SettingsHelper.h"
#include "widget/PopupSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

class NetworkProxySettingsDialogTest : public TempHomeTest
{
protected:
    // A default-constructed QSettings finds its store by the application and organization names,
    // so they must be set before a test body makes one.
    void SetUp() override { SettingsHelper::setApplicationAndOrganizationNames(); }

    // Looks through all descendants by object name and type. findChild gives null when either does
    // not match, and callers use the result directly, so a widget renamed in the dialog must be
    // renamed here too.
    template<typename T>
    static T* child(QWidget& dialog, const char* name)
    {
        return dialog.findChild<T*>(QLatin1String(name));
    }

    // Sets all five values and the manual kind, so nothing the dialog loaded from the store is
    // left in a field. The text is set, not typed; key filtering has a test of its own below.
    static void fill(QWidget& dialog, const char* host, const char* port, const char* user, const char* password)
    {
        child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
        child<QLineEdit>(dialog, "hostnameLineEdit")->setText(QLatin1String(host));
        child<QLineEdit>(dialog, "portLineEdit")->setText(QLatin1String(port));
        child<QLineEdit>(dialog, "userNameLineEdit")->setText(QLatin1String(user));
        child<QLineEdit>(dialog, "passwordLineEdit")->setText(QLatin1String(password));
    }

    // The inherited home is built before this member and destroyed after it, so the path is valid
    // for the whole life of the secret.
    FileSecret secret{home.filePath(QStringLiteral("secret.key"))};
};

// A manual proxy is checked field by field, in order; the first failure is
// told. Only the host name and user name are trimmed: a password is what was typed.
TEST_F(NetworkProxySettingsDialogTest, AManualProxyIsCheckedAndSavedAsTyped)
{
    // The port rows sit on the edges of the range: 0 and 65536 are refused, 65535 is accepted, and
    // "007" is read as the number 7. A refused row leaves the loop before savedPort is read, so
    // its 0 is only a filler.
    const struct
    {
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        const char* error; // empty: accepted
        int savedPort;
    } rows[] = {
        {"", "3128", "", "", "A host name is required.", 0},
        {"  ", "3128", "", "", "A host name is required.", 0},
        {"proxy.test", "", "", "", "A valid port number is required.", 0},
        {"proxy.test", "0", "", "", "A valid port number is required.", 0},
        {"proxy.test", "65536", "", "", "A valid port number is required.", 0},
        {"proxy.test", "65535", "", "", "", 65535},
        {"proxy.test", "007", "", "", "", 7},
        {"proxy.test", "3128", "ann", "", "The user name and password fields must be both filled or both empty.", 0},
        {"proxy.test", "3128", "", "pw", "The user name and password fields must be both filled or both empty.", 0},
        {" proxy.test ", "3128", " ann ", " pass word ", "", 3128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host) + "|" + row.port + "|" + row.user + "|" + row.password);
        // From the first accepted row on, the dialog opens on what an earlier row saved; fill()
        // then overwrites all of it.
        NetworkProxySettingsDialog dialog;
        fill(dialog, row.host, row.port, row.user, row.password);
        // A null QString equals an empty one, so accepted rows need no separate check.
        EXPECT_EQ(dialog.validationError(), QLatin1String(row.error));
        if (*row.error)
            continue;
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        NetworkProxySettings saved;
        saved.load();
        EXPECT_EQ(saved.configType, NetworkProxySettings::ManualProxy);
        EXPECT_EQ(saved.hostName, QStringLiteral("proxy.test"));
        EXPECT_EQ(saved.port, row.savedPort);
        // For the last row " ann " is expected back as "ann", while " pass word " must return with
        // both outer blanks.
        EXPECT_EQ(saved.userName, QString::fromLatin1(row.user).trimmed());
        EXPECT_EQ(saved.password, QLatin1String(row.password));
    }
}

// A refused OK tells why over the dialog, which stays open and stores nothing.
TEST_F(NetworkProxySettingsDialogTest, ARefusedOkWarnsAndStoresNothing)
{
    NetworkProxySettingsDialog dialog;
    dialog.show();
    fill(dialog, "proxy.test", "", "", "");
    // The script has to exist before accept(), which does not return until the sheet it opens is
    // closed. The script's timer fires inside that wait and presses the primary button.
    SheetScript script(&dialog, {[](PopupSheet* sheet) { sheet->performPrimaryAction(); }});
    dialog.accept();
    // Stops the test here if no sheet came, since the next check reads the first entry.
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].info, QStringLiteral("A valid port number is required."));
    EXPECT_TRUE(dialog.isVisible());
    // Looks for the group itself, because loading the settings could not tell stored values from
    // defaults.
    EXPECT_FALSE(QSettings().childGroups().contains(QLatin1String(NetworkProxySettings::Group)));
}

// The other kinds are saved unchecked with what the disabled fields hold,
// but never a password.
TEST_F(NetworkProxySettingsDialogTest, NoProxyIsSavedUncheckedWithoutAPassword)
{
    for (const char* kind : {"noProxyRadioButton", "autoDetectRadioButton"}) {
        SCOPED_TRACE(kind);
        NetworkProxySettingsDialog dialog;
        // The empty port would be refused for a manual proxy, so the accepted result below shows
        // that these kinds skip the check.
        fill(dialog, "junk host", "", "ann", "secret");
        // Switching the kind after filling disables the fields but must leave their text in place,
        // as it is saved with the settings.
        child<QRadioButton>(dialog, kind)->setChecked(true);
        EXPECT_FALSE(child<QLineEdit>(dialog, "hostnameLineEdit")->isEnabled());
        EXPECT_FALSE(child<QLabel>(dialog, "label_4")->isEnabled());
        EXPECT_EQ(child<QLineEdit>(dialog, "hostnameLineEdit")->text(), QStringLiteral("junk host"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        NetworkProxySettings saved;
        saved.load();
        EXPECT_EQ(saved.configType, QLatin1String(kind) == QLatin1String("noProxyRadioButton")
                                        ? NetworkProxySettings::NoProxy
                                        : NetworkProxySettings::SystemProxy);
        EXPECT_EQ(saved.hostName, QStringLiteral("junk host"));
        EXPECT_EQ(saved.userName, QStringLiteral("ann"));
        EXPECT_TRUE(saved.password.isEmpty());
        QSettings store;
        // Asks the store for the key itself: an empty loaded password alone would not prove that
        // none was written.
        EXPECT_FALSE(store.contains(QStringLiteral("NetworkProxySettings/password")));
    }
}

// What was stored opens the dialog: the kind's radio button, the fields
// enabled only for a manual proxy, a port below 1 as an empty field; the
// older "autoDetect" switch turned off is the manual kind.
TEST_F(NetworkProxySettingsDialogTest, OpensOnWhatWasStored)
{
    const struct
    {
        const char* name;
        std::function<void()> store;
        const char* checked;
        bool enabled;
        const char* port;
    } rows[] = {
        {"nothing stored", [] {}, "autoDetectRadioButton", false, ""},
        {"manual",
         [] {
             NetworkProxySettings value{NetworkProxySettings::ManualProxy, "proxy.test", 3128, "ann", "pw"};
             // A failed ASSERT returns only from this lambda; the row's checks still run.
             ASSERT_TRUE(value.save());
         },
         "manualProxyRadioButton", true, "3128"},
        {"none, port 0",
         [] {
             NetworkProxySettings value{NetworkProxySettings::NoProxy, "proxy.test", 0, "", ""};
             ASSERT_TRUE(value.save());
         },
         "noProxyRadioButton", false, ""},
        {"older switch off",
         [] {
             QSettings store;
             store.setValue(QStringLiteral("NetworkProxySettings/autoDetect"), false);
             store.setValue(QStringLiteral("NetworkProxySettings/configType"), 0);
             store.setValue(QStringLiteral("NetworkProxySettings/port"), 8080);
         },
         "manualProxyRadioButton", true, "8080"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty group, or values of the row before would show in the
        // dialog. The dialog must come after row.store(), since it reads the settings when built.
        QSettings().remove(QLatin1String(NetworkProxySettings::Group));
        row.store();
        NetworkProxySettingsDialog dialog;
        EXPECT_TRUE(child<QRadioButton>(dialog, row.checked)->isChecked());
        EXPECT_EQ(child<QLineEdit>(dialog, "portLineEdit")->isEnabled(), row.enabled);
        EXPECT_EQ(child<QLabel>(dialog, "label")->isEnabled(), row.enabled);
        EXPECT_EQ(child<QLineEdit>(dialog, "portLineEdit")->text(), QLatin1String(row.port));
    }
    // Cancel stores nothing.
    QSettings().remove(QLatin1String(NetworkProxySettings::Group));
    NetworkProxySettingsDialog dialog;
    // These values would pass the check, so only the cancel can be why nothing is stored.
    fill(dialog, "proxy.test", "3128", "", "");
    dialog.reject();
    EXPECT_FALSE(QSettings().childGroups().contains(QLatin1String(NetworkProxySettings::Group)));
}

TEST_F(NetworkProxySettingsDialogTest, ThePortFieldTakesDigitsOnly)
{
    NetworkProxySettingsDialog dialog;
    // The port field is disabled for the other kinds, and a disabled widget ignores key presses.
    child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
    QLineEdit* port = child<QLineEdit>(dialog, "portLineEdit");
    // Keys arrive one by one, and each that is not a digit is dropped without losing its
    // neighbours: 3, 1, 2 and 8 remain.
    QTest::keyClicks(port, QStringLiteral("3a 1-2x8"));
    EXPECT_EQ(port->text(), QStringLiteral("3128"));
}

// The credentials dialog checks nothing; the user name loses its blanks,
// the password keeps them.
TEST_F(NetworkProxySettingsDialogTest, TheCredentialsDialogTrimsOnlyTheUserName)
{
    CredentialsDialog dialog;
    EXPECT_EQ(dialog.message(), QStringLiteral("The proxy server requires authentication"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Enter credentials"));
    dialog.setMessage(QStringLiteral("The proxy server <b>proxy.test</b> requires authentication"));
    // As plain text the tags in the message appear as typed characters and are not turned into
    // bold type.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("messageLabel"))->textFormat(), Qt::PlainText);
    dialog.findChild<QLineEdit*>(QStringLiteral("userNameLineEdit"))->setText(QStringLiteral("  ann "));
    dialog.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral(" p w "));
    EXPECT_EQ(dialog.userName(), QStringLiteral("ann"));
    EXPECT_EQ(dialog.password(), QStringLiteral(" p w "));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->echoMode(), QLineEdit::Password);
}

} // namespace
} // namespace kivo::test
