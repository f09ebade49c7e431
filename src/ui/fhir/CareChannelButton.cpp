/*
 * Builds a clickable frame that sums up one conversation or visit in a few lines, with a picture
 * and a chevron at the sides. The constructor creates the whole layout once, and the setters only
 * fill a label and show or hide it, so they can be called in any order and again later. The
 * patient text and the care team heading share one label, so the later call decides what it says.
 * Mouse releases that count as clicks leave the button as one signal.
 */
#include "ui/fhir/CareChannelButton.h"

#include "core/connect/CareChannel.h"
#include "dao/KivoUserDao.h"
#include "models/KivoContact.h"
#include "models/MultiPartyChat.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"
#include "widget/KivoPalette.h"
#include "widget/LabelClicks.h"
#include "widget/WidgetResources.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QSqlDatabase>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Makes a line that starts hidden, because the setters show it only when there is text. The object
// name is what the style sheet in the constructor matches, so a renamed line loses its look.
ElidedLabel* textLine(QWidget* parent, const char* objectName)
{
    auto* label = new ElidedLabel(parent);
    if (objectName)
        label->setObjectName(QString::fromLatin1(objectName));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    label->hide();
    // A press on a line belongs to the button, not to the label.
    label->setEmitClickedSignal(false);
    return label;
}

// Walks the layout tree from the top. An item that holds a widget has no layout and hands in null,
// which ends that branch.
void compact(QLayout* layout)
{
    if (!layout)
        return;
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(5);
    for (int i = 0; i < layout->count(); ++i)
        compact(layout->itemAt(i)->layout());
}

} // namespace

CareChannelButton::CareChannelButton(QWidget* parent) : QFrame(parent)
{
    // Comes before the chevron picture is loaded from the resource path below.
    WidgetResources::ensureRegistered();
    m_pictureLabel = new QLabel(this);
    m_careTeamLabel = textLine(this, "careTeamLabel");
    m_careTeamLabel->setMinimumWidth(50);
    m_participantsEdit = new ContactTextEdit(this);
    m_participantsEdit->setReadOnly(true);
    m_participantsEdit->setMiniMode(false);
    m_participantsEdit->hide();
    m_periodLabel = textLine(this, "periodLabel");
    m_locationLabel = textLine(this, "locationLabel");
    // Wrapped rather than cut: a warning is read whole.
    m_noticeLabel = new QLabel(this);
    m_noticeLabel->setObjectName(QStringLiteral("noticeLabel"));
    m_noticeLabel->setWordWrap(true);
    // Plain text, so a notice containing angle brackets is shown as written and not read as
    // markup.
    m_noticeLabel->setTextFormat(Qt::PlainText);
    m_noticeLabel->hide();

    // The picture is scaled to the label, whose size is capped: a 200 by 200 picture is drawn in
    // at most 35 by 35.
    m_pictureLabel->setScaledContents(true);
    m_pictureLabel->setMaximumSize(35, 35);
    m_pictureLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    m_pictureLabel->hide();
    m_chevronLabel = new QLabel(this);
    m_chevronLabel->setPixmap(QPixmap(QStringLiteral(":/gfx/toolbar-icons/normal/chevron_right-16.png")));
    m_chevronLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto* firstLine = new QHBoxLayout;
    firstLine->addWidget(m_careTeamLabel);
    firstLine->addWidget(m_participantsEdit);
    auto* lines = new QVBoxLayout;
    lines->addLayout(firstLine);
    lines->addWidget(m_periodLabel);
    lines->addWidget(m_locationLabel);
    lines->addWidget(m_noticeLabel);
    // Made on the frame itself, so this is the layout that layout() returns and that the compact
    // mode starts from.
    auto* row = new QHBoxLayout(this);
    row->addWidget(m_pictureLabel);
    row->addLayout(lines);
    row->addWidget(m_chevronLabel);

    setStyleSheet(KivoPalette::interpolateStyleSheetVariables(QStringLiteral(
        ".CareChannelButton { border: 1px solid ${KivoPalette::buttonBackgroundColor()}; } "
        ".CareChannelButton:hover { background-color: ${KivoPalette::whiteButtonHoverColor()}; } "
        ".CareChannelButton:pressed { background-color: ${KivoPalette::buttonBackgroundColorPressed()}; } "
        "#careTeamLabel { font-weight: bold; } "
        "#periodLabel { color: gray; font-size: smaller; } "
        "#noticeLabel { color: #C62828; font-size: smaller; } ")));
}

CareChannelButton::~CareChannelButton() = default;

void CareChannelButton::setPatient(const std::string& text)
{
    m_careTeamLabel->setText(QString::fromStdString(text));
    m_careTeamLabel->setVisible(!text.empty());
}

void CareChannelButton::setAvatar(const QPixmap& picture)
{
    m_pictureLabel->setPixmap(picture);
    m_pictureLabel->setVisible(!picture.isNull());
}

// Each part is added on its own: a start alone gives "From" and the date, both give "From" date
// "to" date, and two empty or unreadable values give an empty text, which hides the line in
// setPeriod.
QString CareChannelButton::periodText(const std::string& start, const std::string& end)
{
    // An end that reads as no date says nothing: "From " alone would be noise.
    const QString from = start.empty() ? QString() : CareChannel::formatIsoDateTime(start);
    const QString to = end.empty() ? QString() : CareChannel::formatIsoDateTime(end);
    QString text;
    if (!from.isEmpty())
        text = tr("From ") + from;
    if (!to.isEmpty())
        text += tr(" to ") + to;
    return text;
}

void CareChannelButton::setPeriod(const std::string& start, const std::string& end)
{
    const QString text = periodText(start, end);
    m_periodLabel->setText(text);
    m_periodLabel->setVisible(!text.isEmpty());
}

void CareChannelButton::setLocation(const QString& location, bool withPrefix)
{
    m_locationLabel->setText(withPrefix ? tr("Location: ") + location : location);
    // Judged by the location and not by the label's text, which is never empty when the prefix is
    // on.
    m_locationLabel->setVisible(!location.isEmpty());
}

void CareChannelButton::setLocation(const std::string& location, bool withPrefix)
{
    setLocation(QString::fromStdString(location), withPrefix);
}

void CareChannelButton::setNotice(const QString& text)
{
    m_noticeLabel->setText(text);
    m_noticeLabel->setVisible(!text.isEmpty());
}

void CareChannelButton::setMultiparty(const MultiPartyChat& chat)
{
    // The whole heading, so the chips beside it stay readable.
    m_careTeamLabel->setElideMode(Qt::ElideNone);
    m_careTeamLabel->setText(tr("Care Team: "));
    m_careTeamLabel->show();
    // Emptied first, so that a second call replaces the chips and does not add them again.
    m_participantsEdit->clear();
    QStringList ids = chat.participantIds().values();
    // The same chips in the same order on every showing.
    std::sort(ids.begin(), ids.end());
    const QSqlDatabase db = QSqlDatabase::database();
    for (const QString& kivoId : qAsConst(ids)) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
        // An empty id means no such user was found in the local database; that participant gets no
        // chip.
        if (!user.kivoId.isEmpty())
            m_participantsEdit->addContact(KivoContact(user));
    }
    m_participantsEdit->setCustomRolesPerKivoId(chat.userRoles());
    m_participantsEdit->show();
}

void CareChannelButton::enableCompactLayoutMode()
{
    compact(layout());
}

void CareChannelButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A drag that ends off the button, or another mouse button, is no click.
    event->accept();
    if (LabelClicks::isLeftReleaseInside(this, event))
        emit clicked();
}
