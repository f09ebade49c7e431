#pragma once

#include <QPointer>
#include <QWidget>

class KivoSip;
class QPushButton;
class QTextEdit;

// "SIP Log": a developer window with a log that other code appends to and
// buttons that register and unregister the session's SIP account by hand.
// The log stays below a fixed size by dropping its older half. GUI thread
// only: appendLog is queued from other threads.
class SipDebugWidget : public QWidget
{
    Q_OBJECT

public:
    // In characters.
    static constexpr int LogLimit = 2 * 1024 * 1024;

    explicit SipDebugWidget(KivoSip* sip, QWidget* parent = nullptr);
    ~SipDebugWidget() override;

    // Characters appended since the last clear or trim (the paragraph breaks
    // between entries not counted).
    int logCharacterCount() const { return m_logCharacterCount; }

signals:
    // Nothing emits it yet: what simulating an incoming message from a file
    // would do is not settled, so its button stays disabled.
    void simulateJsonFromFile(const QString& path);

public slots:
    void appendLog(const QString& text);
    void onSimulateJsonFromFileClicked();
    void onSimulateErrorToggled(bool checked);
    void onSimulatedStatusEdited(QString status);
    void register_();
    // Without the LOGOUT request that precedes the un-REGISTER at logout.
    void unregister();

private:
    void clearLog();

    // The SIP layer goes with the session; the window must not call a gone one.
    QPointer<KivoSip> m_sip;
    QTextEdit* m_log;
    int m_logCharacterCount = 0;
};
