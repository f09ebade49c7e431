#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ClickableLabel;
class HeadlessSession;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace core {
class Crypto;
}

// "Decrypt Text": decrypts Base64 RSA blocks with the signed-in user's
// private key, encrypts a text to the user's own public key in the same form,
// and shows both keys as PEM with their MD5. The keys are asked of the
// session for each use (the session's crypto object goes at logout, and the
// window outlives it), so after logout the tool refuses and shows no key.
// The unprotected private key shows only in tester mode, after a question.
class DecryptTextWidget : public QWidget
{
    Q_OBJECT

public:
    // The keys' source, asked for each use; null when there are none.
    using CryptoSource = std::function<core::Crypto*()>;

    explicit DecryptTextWidget(HeadlessSession* session, QWidget* parent = nullptr);
    explicit DecryptTextWidget(CryptoSource source, QWidget* parent = nullptr);
    ~DecryptTextWidget() override;

public slots:
    void onDecryptClicked();
    void clearDecrypt();
    void onEncryptClicked();
    void clearEncrypt();
    void onPrivateKeyLabelClicked();

private:
    void buildForm();
    void fillKeys();
    void clearKeys();
    // The session's keys, or null with the user told why.
    core::Crypto* cryptoOrRefuse();
    void warn(const QString& text);

    CryptoSource m_crypto;

    QTabWidget* m_modeTabWidget;
    QPlainTextEdit* m_encryptedTextEdit;
    QPlainTextEdit* m_decryptedTextEdit;
    QPlainTextEdit* m_plainTextToEncryptTextEdit;
    QPlainTextEdit* m_encryptedPlainTextEdit;
    QLabel* m_publicKeyMd5Label;
    QPlainTextEdit* m_publicKeyTextEdit;
    ClickableLabel* m_privateKeyLabel;
    QLabel* m_privateKeyMd5Label;
    QPlainTextEdit* m_privateKeyTextEdit;
};
