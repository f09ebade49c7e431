#pragma once

#include "models/KivoUser.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class AvatarWidget;
}

// A tile that shows one user, group or role: picture with presence, name and
// a second line (profession, "Group" or "Role"). A full and a compact ("mini")
// form, an optional close mark at the right, and clicks when asked for. The
// recipient field makes one per chip.
class AvatarWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AvatarWidget(QWidget* parent = nullptr);
    ~AvatarWidget() override;

    // A user, or a group or role read from the group table by id; a tile
    // shows one of them, so each forgets the other.
    void setUser(const KivoUser& user);
    const KivoUser& user() const { return m_user; }
    void setGroup(const QString& groupKivoId, const QString& name);
    // The user's id, else the group's.
    QString kivoId() const;

    void setName(const QString& name);
    QString name() const;
    void setProfession(const QString& profession);
    QString profession() const;
    // A null picture hides the picture.
    void setAvatar(const QPixmap& picture);

    // The flag starts true while the form starts full; only a change applies a form.
    void setMiniMode(bool mini);
    bool miniMode() const { return m_miniMode; }
    void setCloseLabelVisible(bool visible);
    bool isCloseLabelVisible() const;
    void setClickable(bool clickable);
    bool clickable() const { return m_clickable; }

    // The part of the style sheet that the mini form adds.
    static QString miniModeStyleSheet();

public slots:
    void onAvatarAvailable(const QString& kivoId);
    void onUsersChanged(const QList<KivoUser>& users);

signals:
    void clicked();
    void closeClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshAvatar();
    bool isOnCloseLabel(const QPoint& position) const;

    std::unique_ptr<Ui::AvatarWidget> m_ui;
    bool m_clickable = false;
    bool m_miniMode = true;
    KivoUser m_user;
    QString m_groupKivoId;
};
