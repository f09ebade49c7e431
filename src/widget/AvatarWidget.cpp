#include "widget/AvatarWidget.h"

#include "ui_AvatarWidget.h"

#include "dao/KivoGroupDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/KivoGroup.h"
#include "qslog/QsLog.h"
#include "widget/WidgetResources.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSqlDatabase>
#include <QStyleOption>

namespace {

const int miniMaximumHeight = 35;
const int fullMaximumHeight = 50;

} // namespace

AvatarWidget::AvatarWidget(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::AvatarWidget>())
{
    WidgetResources::ensureRegistered();
    m_ui->setupUi(this);
    // Names and professions come from the server: shown as written, never as markup.
    m_ui->nameLabel->setTextFormat(Qt::PlainText);
    m_ui->professionLabel->setTextFormat(Qt::PlainText);
    m_ui->closeLabel->hide();
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &AvatarWidget::onAvatarAvailable);
}

AvatarWidget::~AvatarWidget() = default;

QString AvatarWidget::miniModeStyleSheet()
{
    return QStringLiteral(" #nameLabel {font-size: 9pt;} AvatarWidget { background-color: #EBECF0;} ");
}

void AvatarWidget::setUser(const KivoUser& user)
{
    setObjectName(user.displayName());
    m_user = user;
    m_groupKivoId.clear();
    m_ui->nameLabel->setText(user.displayName());
    m_ui->professionLabel->setText(user.profession);
    refreshAvatar();
    // The compact form's presence column.
    m_ui->presenceStatuslabel->setStyleSheet(
        QStringLiteral("image: url(%1);").arg(AvatarProvider::presencePixmapPath(user.presenceStatus)));
}

void AvatarWidget::setGroup(const QString& groupKivoId, const QString& name)
{
    m_user = KivoUser();
    m_groupKivoId = groupKivoId;
    m_ui->nameLabel->setText(name);
    setAvatar(AvatarProvider::groupAvatar());
    m_ui->presenceStatuslabel->setStyleSheet(QString());
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, groupKivoId, QSqlDatabase::database());
    m_ui->professionLabel->setText(group.groupType == KivoGroup::RoleGroup ? QStringLiteral("Role")
                                                                         : QStringLiteral("Group"));
}

QString AvatarWidget::kivoId() const
{
    return m_user.kivoId.isEmpty() ? m_groupKivoId : m_user.kivoId;
}

void AvatarWidget::setName(const QString& name)
{
    m_ui->nameLabel->setText(name);
}

QString AvatarWidget::name() const
{
    return m_ui->nameLabel->text();
}

void AvatarWidget::setProfession(const QString& profession)
{
    m_ui->professionLabel->setText(profession);
}

QString AvatarWidget::profession() const
{
    return m_ui->professionLabel->text();
}

void AvatarWidget::setAvatar(const QPixmap& picture)
{
    m_ui->avatarLabel->setPixmap(picture);
    m_ui->avatarLabel->setVisible(!picture.isNull());
}

void AvatarWidget::refreshAvatar()
{
    // The provider looks the picture's URL up itself; the default picture
    // until the user's own has come.
    AvatarProvider* provider = AvatarProvider::instance();
    const QPixmap picture = provider ? provider->avatar(m_user.kivoId, m_user.avatarUrl, QSqlDatabase())
                                     : AvatarProvider::defaultAvatar();
    m_ui->avatarLabel->setPixmap(AvatarProvider::avatarWithPresence(picture, m_user.presenceStatus, false, 35));
    m_ui->avatarLabel->setVisible(!m_miniMode);
}

void AvatarWidget::setMiniMode(bool mini)
{
    if (mini == m_miniMode)
        return;
    m_miniMode = mini;
    m_ui->avatarLabel->setVisible(!mini);
    m_ui->professionLabel->setVisible(!mini);
    m_ui->presenceStatuslabel->setVisible(mini);
    // The sheet is rebuilt for the mode, so it never grows and the compact
    // look goes with the compact form; what an owner added stays.
    QString sheet = styleSheet();
    sheet.remove(miniModeStyleSheet());
    if (mini)
        sheet += miniModeStyleSheet();
    setStyleSheet(sheet);
    setMaximumHeight(mini ? miniMaximumHeight : fullMaximumHeight);
}

void AvatarWidget::setCloseLabelVisible(bool visible)
{
    m_ui->closeLabel->setVisible(visible);
    adjustSize();
}

bool AvatarWidget::isCloseLabelVisible() const
{
    return !m_ui->closeLabel->isHidden();
}

void AvatarWidget::setClickable(bool clickable)
{
    m_clickable = clickable;
}

void AvatarWidget::onAvatarAvailable(const QString& kivoId)
{
    if (kivoId.isEmpty() || kivoId != m_user.kivoId)
        return;
    refreshAvatar();
}

void AvatarWidget::onUsersChanged(const QList<KivoUser>& users)
{
    for (const KivoUser& user : users) {
        if (!m_user.kivoId.isEmpty() && user.kivoId == m_user.kivoId) {
            QLOG_SUPPO() << "Processed usersChanged signal for this user:" << user.kivoId;
            setUser(user);
            return;
        }
    }
    QLOG_SUPPO() << "Ignoring usersChanged signal because not matching this user:" << m_user.kivoId;
}

bool AvatarWidget::isOnCloseLabel(const QPoint& position) const
{
    return isCloseLabelVisible() && m_ui->closeLabel->geometry().contains(position);
}

void AvatarWidget::mousePressEvent(QMouseEvent* event)
{
    if (m_clickable || isOnCloseLabel(event->pos())) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AvatarWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_clickable && !isCloseLabelVisible()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (isOnCloseLabel(event->pos())) {
        emit closeClicked();
        return;
    }
    if (m_clickable && rect().contains(event->pos()))
        emit clicked();
}

void AvatarWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    // As a plain styled widget, so style-sheet backgrounds show.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
