/*
 * Builds a three-tab tool window that encrypts and decrypts text with the signed-in user's keys
 * and shows those keys. The button and label handlers fetch the crypto object anew through
 * cryptoOrRefuse(), which empties the key fields and warns when there is none. The constructor
 * builds the form before it fills the key tab, since fillKeys() writes into editors that
 * buildForm() creates. The private key field doubles as state: onPrivateKeyLabelClicked() compares
 * its text with the stored key to decide which form to show next.
 */
#include "debug/devtools/DecryptTextWidget.h"

#include "core/Crypto.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "session/HeadlessSession.h"
#include "widget/ClickableLabel.h"
#include "widget/ModalLoop.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Callers pass the same string they put in the editor, so a digest belongs to the form of the key
// shown with it, protected or not.
QString md5Of(const std::string& text)
{
    return QString::fromStdString(core::Crypto::md5(text));
}

// A caption, buttons pushed to the right, above an editor.
QWidget* captionedPart(const QString& objectName, QLabel* caption, const QList<QPushButton*>& buttons,
                       QWidget* below)
{
    auto* part = new QWidget;
    part->setObjectName(objectName);
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(caption);
    row->addStretch();
    for (QPushButton* button : buttons)
        row->addWidget(button);
    layout->addLayout(row);
    layout->addWidget(below);
    return part;
}

QPlainTextEdit* editor(const char* objectName, bool readOnly)
{
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setReadOnly(readOnly);
    return edit;
}

QLabel* label(const QString& text, const char* objectName)
{
    auto* caption = new QLabel(text);
    caption->setObjectName(QString::fromLatin1(objectName));
    return caption;
}

} // namespace

// The lambda holds a QPointer, which turns null when the session is destroyed: a window that
// outlives its session then gets no keys instead of a dangling pointer. A null session is accepted
// and counts as signed out.
DecryptTextWidget::DecryptTextWidget(HeadlessSession* session, QWidget* parent)
    : DecryptTextWidget(
          [session = QPointer<HeadlessSession>(session)] { return session ? session->crypto() : nullptr; }, parent)
{
    // Empties the fields at the logout itself; without this the keys would stay on screen until a
    // later action found them gone.
    if (session)
        connect(session, &HeadlessSession::loggedOut, this, &DecryptTextWidget::clearKeys);
}

// An empty std::function is accepted as the source: each use tests it before the call and treats
// it as having no keys.
DecryptTextWidget::DecryptTextWidget(CryptoSource source, QWidget* parent)
    : QWidget(parent)
    , m_crypto(std::move(source))
{
    buildForm();
    m_modeTabWidget->setCurrentIndex(0);
    fillKeys();
}

DecryptTextWidget::~DecryptTextWidget() = default;

// Parts are created without a parent and join the widget tree when a layout, splitter or tab
// widget takes them, so a new part must be added to one of these to have an owner.
void DecryptTextWidget::buildForm()
{
    setObjectName(QStringLiteral("DecryptTextWidget"));
    setWindowTitle(tr("Decrypt Text"));
    resize(400, 567);

    auto* decryptButton = new QPushButton(tr("Decrypt"));
    decryptButton->setObjectName(QStringLiteral("decryptButton"));
    decryptButton->setDefault(true);
    auto* clearButton = new QPushButton(tr("Clear"));
    clearButton->setObjectName(QStringLiteral("clearButton"));
    m_encryptedTextEdit = editor("encryptedTextEdit", false);
    m_decryptedTextEdit = editor("decryptedTextEdit", true);
    auto* outputTabs = new QTabWidget;
    outputTabs->setObjectName(QStringLiteral("tabWidget"));
    auto* rawTextTab = new QWidget;
    rawTextTab->setObjectName(QStringLiteral("rawTextTab"));
    auto* rawLayout = new QVBoxLayout(rawTextTab);
    rawLayout->setContentsMargins(0, 0, 0, 0);
    rawLayout->addWidget(m_decryptedTextEdit);
    outputTabs->addTab(rawTextTab, tr("Raw Text"));
    outputTabs->addTab(new QWidget, tr("JSON"));
    outputTabs->widget(1)->setObjectName(QStringLiteral("jsonTab"));
    outputTabs->addTab(new QWidget, tr("JSON Tree"));
    outputTabs->widget(2)->setObjectName(QStringLiteral("jsonTreeTab"));
    auto* decryptSplitter = new QSplitter(Qt::Vertical);
    decryptSplitter->setObjectName(QStringLiteral("decryptSplitter"));
    decryptSplitter->addWidget(captionedPart(QStringLiteral("decryptInput"), label(tr("Encrypted:"), "label"),
                                             {decryptButton, clearButton}, m_encryptedTextEdit));
    decryptSplitter->addWidget(
        captionedPart(QStringLiteral("decryptOutput"), label(tr("Decrypted:"), "label_2"), {}, outputTabs));

    auto* encryptButton = new QPushButton(tr("Encrypt"));
    encryptButton->setObjectName(QStringLiteral("encryptButton"));
    encryptButton->setDefault(true);
    auto* encryptClearButton = new QPushButton(tr("Clear"));
    encryptClearButton->setObjectName(QStringLiteral("encryptClearButton"));
    m_plainTextToEncryptTextEdit = editor("plainTextToEncryptTextEdit", false);
    m_encryptedPlainTextEdit = editor("encryptedPlainTextEdit", true);
    auto* encryptSplitter = new QSplitter(Qt::Vertical);
    encryptSplitter->setObjectName(QStringLiteral("encryptSplitter"));
    encryptSplitter->addWidget(captionedPart(QStringLiteral("encryptInput"), label(tr("Plain text:"), "label_3"),
                                             {encryptButton, encryptClearButton}, m_plainTextToEncryptTextEdit));
    encryptSplitter->addWidget(captionedPart(QStringLiteral("encryptOutput"), label(tr("Encrypted"), "label_4"), {},
                                             m_encryptedPlainTextEdit));

    auto* keysTab = new QWidget;
    keysTab->setObjectName(QStringLiteral("keysTab"));
    m_publicKeyMd5Label = label(QStringLiteral("-"), "publicKeyMd5Label");
    m_publicKeyTextEdit = editor("publicKeyTextEdit", true);
    m_privateKeyLabel = new ClickableLabel(tr("Private key:"));
    m_privateKeyLabel->setObjectName(QStringLiteral("privateKeyLabel"));
    m_privateKeyMd5Label = label(QStringLiteral("-"), "privateKeyMd5Label");
    m_privateKeyTextEdit = editor("privateKeyTextEdit", true);
    auto* keysLayout = new QVBoxLayout(keysTab);
    auto* publicRow = new QHBoxLayout;
    publicRow->addWidget(label(tr("Public key:"), "label_5"));
    publicRow->addWidget(m_publicKeyMd5Label, 1);
    keysLayout->addLayout(publicRow);
    keysLayout->addWidget(m_publicKeyTextEdit);
    auto* privateRow = new QHBoxLayout;
    privateRow->addWidget(m_privateKeyLabel);
    privateRow->addWidget(m_privateKeyMd5Label, 1);
    keysLayout->addLayout(privateRow);
    keysLayout->addWidget(m_privateKeyTextEdit);

    m_modeTabWidget = new QTabWidget(this);
    m_modeTabWidget->setObjectName(QStringLiteral("modeTabWidget"));
    auto* decryptTab = new QWidget;
    decryptTab->setObjectName(QStringLiteral("decryptTab"));
    (new QVBoxLayout(decryptTab))->addWidget(decryptSplitter);
    auto* encryptTab = new QWidget;
    encryptTab->setObjectName(QStringLiteral("encryptTab"));
    (new QVBoxLayout(encryptTab))->addWidget(encryptSplitter);
    m_modeTabWidget->addTab(decryptTab, tr("Decrypt"));
    m_modeTabWidget->addTab(encryptTab, tr("Encrypt"));
    m_modeTabWidget->addTab(keysTab, tr("Keys"));
    (new QVBoxLayout(this))->addWidget(m_modeTabWidget);

    connect(decryptButton, &QPushButton::clicked, this, &DecryptTextWidget::onDecryptClicked);
    connect(clearButton, &QPushButton::clicked, this, &DecryptTextWidget::clearDecrypt);
    connect(encryptButton, &QPushButton::clicked, this, &DecryptTextWidget::onEncryptClicked);
    connect(encryptClearButton, &QPushButton::clicked, this, &DecryptTextWidget::clearEncrypt);
    connect(m_privateKeyLabel, &ClickableLabel::clicked, this, &DecryptTextWidget::onPrivateKeyLabelClicked);
}

// Shows the private key as privateKey() returns it; the unprotected form reaches the field only
// through onPrivateKeyLabelClicked().
void DecryptTextWidget::fillKeys()
{
    core::Crypto* crypto = m_crypto ? m_crypto() : nullptr;
    if (!crypto) {
        clearKeys();
        return;
    }
    const std::string publicKey = crypto->publicKey();
    const std::string privateKey = crypto->privateKey();
    m_publicKeyTextEdit->setPlainText(QString::fromStdString(publicKey));
    m_publicKeyMd5Label->setText(md5Of(publicKey));
    m_privateKeyTextEdit->setPlainText(QString::fromStdString(privateKey));
    m_privateKeyMd5Label->setText(md5Of(privateKey));
}

// Text and digest go together, so no MD5 is left standing for a key no longer shown. The dash is
// the mark buildForm() starts the labels with.
void DecryptTextWidget::clearKeys()
{
    m_publicKeyTextEdit->clear();
    m_publicKeyMd5Label->setText(QStringLiteral("-"));
    m_privateKeyTextEdit->clear();
    m_privateKeyMd5Label->setText(QStringLiteral("-"));
}

// The pointer is for immediate use. After anything that runs an event loop, such as a message box,
// it has to be fetched again, because a logout may have ended the object.
core::Crypto* DecryptTextWidget::cryptoOrRefuse()
{
    core::Crypto* crypto = m_crypto ? m_crypto() : nullptr;
    if (!crypto) {
        // Done before the warning: the box is modal, and the keys would otherwise stay visible
        // behind it until it is answered.
        clearKeys();
        warn(tr("The user's keys are available only while signed in."));
    }
    return crypto;
}

void DecryptTextWidget::warn(const QString& text)
{
    ModalLoop::message(QMessageBox::Warning, this, windowTitle(), text);
}

void DecryptTextWidget::onDecryptClicked()
{
    // Blanks and line breaks around pasted Base64 are cut. A field with nothing else in it counts
    // as empty, which clears the output without asking for the keys or warning.
    const QString text = m_encryptedTextEdit->toPlainText().trimmed();
    if (text.isEmpty()) {
        m_decryptedTextEdit->clear();
        return;
    }
    core::Crypto* crypto = cryptoOrRefuse();
    if (!crypto) {
        m_decryptedTextEdit->clear();
        return;
    }
    bool ok = false;
    const QString plain = crypto->decryptFromBase64(text, &ok);
    if (ok) {
        m_decryptedTextEdit->setPlainText(plain);
        return;
    }
    // Emptied before the warning, so an earlier result does not stand beside an input it does not
    // belong to.
    m_decryptedTextEdit->clear();
    warn(tr("Cannot decrypt"));
}

void DecryptTextWidget::onEncryptClicked()
{
    // What gets encrypted is the trimmed text in UTF-8: " é " gives the two bytes of é, and the
    // blanks around it are not part of the message.
    const std::string bytes = m_plainTextToEncryptTextEdit->toPlainText().trimmed().toStdString();
    if (bytes.empty()) {
        m_encryptedPlainTextEdit->clear();
        return;
    }
    core::Crypto* crypto = cryptoOrRefuse();
    if (!crypto) {
        m_encryptedPlainTextEdit->clear();
        return;
    }
    std::string out;
    if (crypto->encryptToBase64(bytes, &out)) {
        m_encryptedPlainTextEdit->setPlainText(QString::fromStdString(out));
        return;
    }
    m_encryptedPlainTextEdit->clear();
    warn(tr("Cannot encrypt"));
}

void DecryptTextWidget::clearDecrypt()
{
    m_encryptedTextEdit->clear();
    m_decryptedTextEdit->clear();
    m_encryptedTextEdit->setFocus();
}

void DecryptTextWidget::clearEncrypt()
{
    m_plainTextToEncryptTextEdit->clear();
    m_encryptedPlainTextEdit->clear();
    m_plainTextToEncryptTextEdit->setFocus();
}

// Switches the field between the two forms of the key. If it shows the stored key, the click asks
// to reveal the unprotected one; if it shows anything else, even nothing, the click puts the
// stored key back without a question. Where the two forms differ, one click and Yes reveals the
// key and the next click hides it again.
void DecryptTextWidget::onPrivateKeyLabelClicked()
{
    core::Crypto* crypto = cryptoOrRefuse();
    if (!crypto)
        return;
    const std::string stored = crypto->privateKey();
    // Replaced only once every check below has passed; the early returns there do not write to the
    // field or its digest.
    std::string shown = stored;
    if (stored == m_privateKeyTextEdit->toPlainText().toStdString()) {
        // The unprotected key opens every message the user ever received.
        if (!kx::Session::instance() || !kx::Session::instance()->isTesterMode())
            return;
        // The question runs an event loop in which this widget can be deleted, so self has to be
        // tested before any member is touched.
        const QPointer<DecryptTextWidget> self(this);
        const QMessageBox::StandardButton answer = ModalLoop::message(
            QMessageBox::Warning, this, windowTitle(),
            tr("Show the private key without its password protection? Anyone who sees it can read every "
               "message sent to this user."),
            QMessageBox::Yes | QMessageBox::No);
        if (!self || answer != QMessageBox::Yes)
            return;
        // A logout can also come while the question is open and end the object fetched above, so
        // the old pointer must not be used after it.
        crypto = m_crypto ? m_crypto() : nullptr;
        if (!crypto)
            return;
        shown = crypto->privateKeyPlainText();
    }
    m_privateKeyMd5Label->setText(md5Of(shown));
    m_privateKeyTextEdit->setPlainText(QString::fromStdString(shown));
}
