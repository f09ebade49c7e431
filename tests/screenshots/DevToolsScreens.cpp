// Screens of the developer tools: the widget spy over a nested button, and
// the text encryption tool's three pages over a key pair of the fixture,
// and the JSON viewer panel's two pages.

#include "Screenshots.h"

#include "KeyForms.h"
#include "TestKeys.h"

#include "core/Crypto.h"
#include "core/FileCryptoKeyStore.h"
#include "debug/devtools/DecryptTextWidget.h"
#include "debug/json/JsonEditorWidget.h"
#include "debug/devtools/SpyWidget.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

using kivo::screenshots::Stage;

namespace {

// The pointer over one widget with Shift held.
class PointingAt : public SpyWidget::Input
{
public:
    explicit PointingAt(QWidget* widget) : m_widget(widget) {}
    // Worked out at each call, so it follows the widget if it moves. A button of 100 by 30 pixels
    // gives the local point (49, 14), which is then mapped to the screen.
    QPoint cursorPosition() const override { return m_widget->mapToGlobal(m_widget->rect().center()); }
    Qt::KeyboardModifiers keyboardModifiers() const override { return Qt::ShiftModifier; }

private:
    // Not owned; the widget must outlive the spy that holds this input.
    QWidget* m_widget;
};

// A key pair stored and loaded as a session loads the user's.
struct FixtureKeys
{
    // The key store is given the temporary folder's path, so the folder must exist before crypto
    // is built.
    FixtureKeys() : crypto(new core::FileCryptoKeyStore(folder.path().toStdString()))
    {
        // The same password encrypts the private key and is handed over with it; the two must
        // match for the key to be opened again.
        const std::string password = "fixture";
        crypto.saveKeysForUser("u-me", password, kivo::test::pkcs8Encrypted(kivo::test::Rsa2048Pem, password),
                               kivo::test::publicKeySpki(kivo::test::Rsa2048Pem));
    }
    // Members are built in the order of declaration and destroyed in reverse, so the folder has to
    // stay above crypto: it is there before the key store needs its path and is removed after
    // crypto is gone.
    QTemporaryDir folder;
    core::Crypto crypto;
};

// Runs a full round trip, encrypting a text and decrypting the result, whatever page is asked for.
// The page number only selects the tab in front at the end, so the three screens share one state.
QImage decryptTextPage(Stage& stage, int page)
{
    FixtureKeys keys;
    // The tool gets a callback that hands out a pointer into keys, so keys is declared first and
    // outlives the tool.
    DecryptTextWidget tool([&keys] { return &keys.crypto; });
    tool.show();
    auto* encrypt = tool.findChild<QPlainTextEdit*>(QStringLiteral("plainTextToEncryptTextEdit"));
    encrypt->setPlainText(QStringLiteral("{\"text\": \"Patient in room 4 is ready for discharge\"}"));
    tool.findChild<QPushButton*>(QStringLiteral("encryptButton"))->click();
    // Read straight after the click without waiting, so this relies on the encrypted text being in
    // place when click() returns.
    const QString encrypted = tool.findChild<QPlainTextEdit*>(QStringLiteral("encryptedPlainTextEdit"))->toPlainText();
    tool.findChild<QPlainTextEdit*>(QStringLiteral("encryptedTextEdit"))->setPlainText(encrypted);
    tool.findChild<QPushButton*>(QStringLiteral("decryptButton"))->click();
    tool.findChild<QTabWidget*>(QStringLiteral("modeTabWidget"))->setCurrentIndex(page);
    stage.settle();
    return stage.grab(&tool);
}

} // namespace

KIVO_SCREENSHOT("widget-spy")
{
    // The three object names form a chain, settingsWindow, buttonFrame, saveButton, so that the
    // spied button has named ancestors.
    QWidget* window = stage.blankWindow(QSize(360, 160));
    window->setObjectName(QStringLiteral("settingsWindow"));
    auto* frame = new QFrame(window);
    frame->setObjectName(QStringLiteral("buttonFrame"));
    auto* button = new QPushButton(QStringLiteral("Save"), frame);
    button->setObjectName(QStringLiteral("saveButton"));
    (new QVBoxLayout(frame))->addWidget(button);
    (new QVBoxLayout(window))->addWidget(frame);
    // Lets the layouts place the button before its centre is used as the pointer position.
    stage.settle();
    SpyWidget spy;
    spy.setInput(std::make_unique<PointingAt>(button));
    // Placed beside the window so that the spy does not cover the button it looks at. With a frame
    // from x = 0 and 360 pixels wide, right() is 359 and the spy starts at 369.
    spy.move(window->frameGeometry().right() + 10, 0);
    spy.show();
    stage.settle();
    // Called directly so that the reading is taken now, with the faked pointer and Shift key, and
    // does not depend on when a timer fires.
    spy.onTimerTimedOut();
    stage.settle();
    return stage.grab(&spy);
}

KIVO_SCREENSHOT("decrypt-text")
{
    return decryptTextPage(stage, 0);
}

KIVO_SCREENSHOT("decrypt-text-encrypt")
{
    return decryptTextPage(stage, 1);
}

KIVO_SCREENSHOT("decrypt-text-keys")
{
    return decryptTextPage(stage, 2);
}

// After logout: no keys, and the tool refuses.
KIVO_SCREENSHOT("decrypt-text-signed-out")
{
    // The source yields a null pointer of the type CryptoSource returns; the cast is there because
    // a bare nullptr would give the lambda another return type.
    DecryptTextWidget tool(DecryptTextWidget::CryptoSource([] { return static_cast<core::Crypto*>(nullptr); }));
    tool.show();
    // The same page as in "decrypt-text-keys", so the two pictures show it with and without keys.
    tool.findChild<QTabWidget*>(QStringLiteral("modeTabWidget"))->setCurrentIndex(2);
    stage.settle();
    return stage.grab(&tool);
}

// The JSON viewer with a small document: its "Text" page, then its "Tree"
// page expanded.
static QImage jsonViewerPage(Stage& stage, int page)
{
    // The text and the tree are filled separately: the items below are built by hand and not
    // parsed from the text. A change to the document has to be made in both places to keep the two
    // pages in step.
    JsonEditorWidget panel;
    panel.setText(QStringLiteral("{\n    \"Message\": {\n        \"Type\": \"chat\",\n        \"Data\": {\"Text\": "
                                 "\"Patient in room 4 is ready for discharge\", \"Priority\": 1}\n    }\n}"));
    // The columns are name, value and type. An object has an empty value and carries its content
    // as child items, which attach themselves through the parent given to their constructor.
    auto* message = new QTreeWidgetItem({QStringLiteral("Message"), QString(), QStringLiteral("object")});
    new QTreeWidgetItem(message, {QStringLiteral("Type"), QStringLiteral("chat"), QStringLiteral("string")});
    auto* data = new QTreeWidgetItem(message, {QStringLiteral("Data"), QString(), QStringLiteral("object")});
    new QTreeWidgetItem(data, {QStringLiteral("Text"), QStringLiteral("Patient in room 4 is ready for discharge"),
                               QStringLiteral("string")});
    new QTreeWidgetItem(data, {QStringLiteral("Priority"), QStringLiteral("1"), QStringLiteral("int")});
    panel.addTopLevelItem(message);
    panel.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(page);
    // Clicked after the items were added, since expanding acts on the items present. It is done
    // for the text page too, where it does not matter.
    panel.findChild<QPushButton*>(QStringLiteral("expandButton"))->click();
    panel.show();
    stage.settle();
    return stage.grab(&panel);
}

KIVO_SCREENSHOT("json-viewer-text")
{
    return jsonViewerPage(stage, 0);
}

KIVO_SCREENSHOT("json-viewer-tree")
{
    return jsonViewerPage(stage, 1);
}
