#pragma once

#include "util/platform/NamedLock.h"

#include <QApplication>
#include <QPointer>

class QLocalServer;

// One instance of the program per user desktop: the Qt application object of
// the first start, which holds the key's lock for its life and takes short
// text messages from later starts; a later start sees that an instance runs,
// hands it a message and ends. The messages travel over a local socket in
// the user's private runtime folder; a message counts as delivered once the
// running instance has taken it and said so.
//
// The running instance brings its activation window to the front for every
// message when asked to. GUI thread only.
class SingleInstanceApplication : public QApplication
{
    Q_OBJECT

public:
    SingleInstanceApplication(const QString& key, int& argc, char** argv);
    ~SingleInstanceApplication() override;

    // Another process holds the key.
    bool isRunning() const { return m_running; }
    // Takes the key when nobody holds it (any more): this process becomes the
    // instance that later starts talk to. True when it is (or already was).
    bool claimInstance();
    // Delivers the message to the running instance within the time; false
    // when there is none, or it did not take the message in time.
    bool sendMessage(const QString& message, int timeoutMs);

    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return m_activationWindow; }

public slots:
    // Shows the activation window, raises it and gives it the focus.
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    void onNewConnection();
    QString socketPath() const;

    QString m_key;
    platform::NamedLock m_lock;
    bool m_running = false;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_activationWindow;
    bool m_activateOnMessage = false;
};
