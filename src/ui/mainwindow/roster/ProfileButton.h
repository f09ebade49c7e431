#pragma once

#include "models/KivoUser.h"

#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>

class KivoProfileMenu;
class QTemporaryFile;
class WebClient;

namespace Ui {
class ProfileButton;
}

// The dark tile at the top of the main window's left column: the signed-in
// user's avatar with a presence dot, the name and a presence line. It owns the
// user's own presence changes (online, do not disturb, invisible; away goes
// through the away-message editor, which it asks for with awayClicked) and the
// choice and removal of the avatar picture, with an immediate preview.
// Everything that needs the server waits for setWebClient.
class ProfileButton : public QFrame
{
    Q_OBJECT
public:
    explicit ProfileButton(QWidget* parent = nullptr);
    ~ProfileButton() override;

    void setWebClient(WebClient* webClient);
    void setUser(const KivoUser& user);
    QString kivoId() const { return m_kivoId; }
    KivoUser::PresenceStatus presence() const { return m_presence; }
    // The picture the avatar label shows (the main window may use it as its icon).
    QPixmap avatar() const;

    static QIcon menuIcon(int status);
    // The main menu's presence and avatar entries: the "Change Presence"
    // submenu (online, do not disturb, away) and, when the own row is stored,
    // "Change Avatar" or "Create New Avatar". The submenu is a KivoProfileMenu
    // with the main menu's style sheet.
    void addMenuEntries(KivoProfileMenu* mainMenu);

    // How the new avatar's file is asked for: the standard open-file dialog
    // over the active window by default; tests answer it themselves. An
    // empty path is a cancelled choice.
    using FileChooser = std::function<QString(QWidget* parent)>;
    void setFileChooser(FileChooser chooser);
    // The copy of the last chosen picture that was uploaded, or empty.
    QString avatarFilePath() const;

signals:
    void lockClicked();
    void logOutClicked();
    void quitClicked();
    void awayClicked();
    void clearAwayMessage();
    void settingsClicked();
    void avatarChanged();

public slots:
    void chooseNewAvatar();
    void removeAvatar();
    void onUsersChanged(const QList<KivoUser>& users, int changeReason);
    void onGotUserConig();
    void onOnlineClicked();
    void onInvisibleClicked();
    void onDoNotDisturbClicked();
    void onAwayClicked();

private slots:
    void onAvatarAvailable(const QString& kivoId);
    void onSetPresenceStatusFinished(const QString& errorMsg);
    void onSetAvatarFinished(const QString& errorMsg);

protected:
    // Presses on the tile stop here: they never reach the window behind it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setPresenceLine(const QString& text);
    void showAvatar(const QPixmap& picture);
    void refreshAvatarLabel();
    void changePresence(KivoUser::PresenceStatus status);
    void warn(const QString& text);
    // The own row as stored, looked up by the signed-in user's id.
    void showStoredSelf();
    // The picture for the shown user without the presence dot, the
    // provider's for the URL (an empty one: whatever it holds).
    QPixmap ownPicture(const QString& url) const;

    std::unique_ptr<Ui::ProfileButton> m_ui;
    QPointer<WebClient> m_webClient;
    QString m_kivoId;
    KivoUser::PresenceStatus m_presence = KivoUser::Offline;
    QString m_avatarUrl;
    QTemporaryFile* m_avatarFile = nullptr;
    // The picture chosen in this session, shown for the own user until the
    // avatar cache holds the server's copy.
    QPixmap m_chosenPicture;
    FileChooser m_fileChooser;
};
