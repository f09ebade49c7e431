#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

// The process-wide front of the per-user settings store (QSettings of
// "KivoSOFT"/"kivoDesktop"): values by group and key, observers of single
// keys that follow a change made elsewhere, and the typed accessors of the
// settings that several parties may decide.
//
// A value that several parties may decide carries its source ("user",
// "installer", "server", "autodetected"): "scaleForHighDpi" and
// "actionOnClose" keep the value first ("1-autodetected"),
// "minimizeAfterLogin" keeps the source first ("user-true").
//
// Nothing is cached: every access opens its own settings object, so the
// class-level readers work from any thread and before the singleton exists.
// A writer on another thread than an observer's reaches it queued.
class Settings : public QObject
{
    Q_OBJECT

public:
    // What closing the main window does.
    enum ActionOnCloseValue : int { AskUser = 0, KeepRunningInBackground = 1, Quit = 2 };
    Q_ENUM(ActionOnCloseValue)

    struct ObserverAndSlot
    {
        QObject* observer = nullptr; // not owned
        QString slot;                // a method name without signature, invocable without arguments
    };

    static constexpr char SettingsGroup[] = "Settings";
    static constexpr char MainWindowGroup[] = "MainWindow";
    static constexpr char MinimizeAfterLoginKey[] = "minimizeAfterLogin";
    static constexpr char ScaleForHighDpiKey[] = "scaleForHighDpi";
    static constexpr char ActionOnCloseKey[] = "actionOnClose";
    static constexpr char UseAvatarAsWindowIconKey[] = "useAvatarAsWindowIcon";
    // Keys of the installer's machine-wide store (kx::Settings::installerValue).
    static constexpr char InstallerMinimizeAfterLoginKey[] = "MinimizeAfterLogin";
    static constexpr char InstallerDisableNetworkProxyKey[] = "DisableNetworkProxy";

    // Becomes the singleton.
    explicit Settings(QObject* parent = nullptr);
    ~Settings() override;

    // Null before the application object made it and after it was destroyed.
    static Settings* instance();

    // Calls `slot` of `observer` after every real change of group/key made
    // through setValueInGroup; the pair is registered once however often it
    // is added, and removed when the observer is destroyed.
    void observeValueInGroup(const QString& group, const QString& key, QObject* observer, const char* slot);
    // Writes only when the stored value differs, and then calls the key's
    // observers in registration order. False when the settings file did not
    // take the value (logged): it then holds the old one, and nobody is called.
    [[nodiscard]] bool setValueInGroup(const QString& group, const QString& key, const QVariant& value);
    static QVariant valueInGroup(const QString& group, const QString& key,
                                 const QVariant& defaultValue = QVariant(), bool* found = nullptr);
    // The write of setValueInGroup without the observers, for those that run
    // before the singleton exists: only a value that differs from the stored
    // one is written (`changed` tells whether it was). True when the file
    // holds the value, false when it did not take it (logged).
    [[nodiscard]] static bool writeValueInGroup(const QString& group, const QString& key,
                                                const QVariant& value, bool* changed = nullptr);

    // What the user is told of a choice of hers (`choice` names it, "The
    // send key") that the settings file did not take.
    static QString notSavedText(const QString& choice);

    // The setters below answer as setValueInGroup does.
    // Stored as given ("user-true", "server-false", ...).
    [[nodiscard]] bool setMinimizeAfterLogin(const QString& sourceTaggedValue);
    // Who decides, in this order: the user's own choice ("user-true",
    // "user-false"); the installer's yes ("installer-true"; any other
    // installer value is no choice); else the server's policy the last login
    // stored ("server-true", "server-false"), else empty. Only the first two
    // stand over the server's policy.
    QString minimizeAfterLogin() const;

    [[nodiscard]] bool setScaleForHighDpi(bool scale, const QString& source);
    static bool scaleForHighDpi(bool* found = nullptr, QString* source = nullptr);

    // Emits actionOnCloseChanged with the value the file holds afterwards,
    // even when the stored text stays the same.
    [[nodiscard]] bool setActionOnClose(ActionOnCloseValue value, const QString& source);
    static ActionOnCloseValue actionOnClose(bool* found = nullptr, QString* source = nullptr);

    [[nodiscard]] bool setUseAvatarAsWindowIcon(bool use);
    bool useAvatarAsWindowIcon() const;

    // The administrator's machine-wide switch: no proxy, and no proxy settings for the user.
    bool isIgnoreWindowsProxySettings() const;
    // The same switch for those that run without the singleton (the web client).
    static bool isNetworkProxyDisabledByInstaller();
    // A value of the installer's machine-wide store; invalid when absent.
    static QVariant installerValue(const QString& key);

    // The observers of one key, for inspection.
    QList<ObserverAndSlot> observersOf(const QString& group, const QString& key) const;

public slots:
    void disconnectObserver(QObject* observer);

signals:
    void actionOnCloseChanged(int value);

private:
    static QString compositeKey(const QString& group, const QString& key);

    // The widgets register on the GUI thread; a writer may run elsewhere.
    mutable QMutex m_mutex;
    QHash<QString, QList<ObserverAndSlot>> m_observers;
};
