/*
 * Fills the popup from a message and a stored user's id, and hands both back when asked. The check
 * box, the contact field's visibility and its content move together through onForwardToggled,
 * which the code also calls directly after setting the box. The owner sets the values before
 * show() and reads them after accepted().
 */
#include "ui/mainwindow/roster/SetAwayMessagewidget.h"

#include "ui_SetAwayMessagewidget.h"

#include "dao/KivoUserDao.h"
#include "models/KivoContact.h"
#include "widget/WidgetResources.h"

#include <QSqlDatabase>

SetAwayMessagewidget::SetAwayMessagewidget(QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_ui(std::make_unique<Ui::SetAwayMessagewidget>())
{
    // Comes before setupUi(), so that the form finds its resources when it is built.
    WidgetResources::ensureRegistered();
    m_ui->setupUi(this);
    // forwardingKivoId() returns a single id, so the field takes no second contact.
    m_ui->contactTextEdit->setMaxContactCount(1);
    m_ui->contactTextEdit->setPlaceholderText(tr("Type here to find a contact..."));
    m_ui->contactTextEdit->setMiniMode(false);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(m_ui->doneButton, &QPushButton::clicked, this, &SetAwayMessagewidget::onDoneClicked);
    connect(m_ui->forwardCheckBox, &QCheckBox::toggled, this, &SetAwayMessagewidget::onForwardToggled);
    m_ui->forwardCheckBox->setChecked(false);
    // setChecked() emits toggled only on a change. The box may be unchecked already, so the slot
    // is called directly to hide the field.
    onForwardToggled(false);
}

SetAwayMessagewidget::~SetAwayMessagewidget() = default;

void SetAwayMessagewidget::setWebClient(WebClient* webClient)
{
    m_ui->contactTextEdit->setWebClient(webClient);
}

void SetAwayMessagewidget::setMessage(const QString& message)
{
    m_ui->awayMessageTextEdit->setPlainText(message);
}

QString SetAwayMessagewidget::message() const
{
    return m_ui->awayMessageTextEdit->toPlainText();
}

void SetAwayMessagewidget::setForwardingKivoId(const QString& kivoId)
{
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
    // Cleared first, as the field holds one contact and an earlier one would take the place.
    m_ui->contactTextEdit->clear();
    if (user.kivoId.isEmpty()) {
        m_ui->forwardCheckBox->setChecked(false);
        onForwardToggled(false);
        return;
    }
    m_ui->contactTextEdit->addContact(KivoContact(user));
    m_ui->forwardCheckBox->setChecked(true);
    onForwardToggled(true);
}

QString SetAwayMessagewidget::forwardingKivoId() const
{
    if (!m_ui->forwardCheckBox->isChecked())
        return QString();
    const QSet<QString> ids = m_ui->contactTextEdit->kivoIds();
    return ids.isEmpty() ? QString() : *ids.begin();
}

void SetAwayMessagewidget::show()
{
    QFrame::show();
    if (m_ui->forwardCheckBox->isChecked() && m_ui->contactTextEdit->kivoIds().isEmpty()) {
        m_ui->forwardCheckBox->setChecked(false);
        onForwardToggled(false);
    }
    adjustSize();
}

void SetAwayMessagewidget::onDoneClicked()
{
    // Closed first, so the popup is gone when the owner reacts.
    close();
    emit accepted();
}

void SetAwayMessagewidget::onForwardToggled(bool checked)
{
    m_ui->contactTextEdit->setVisible(checked);
    // Unchecking forgets the contact; checking the box again starts with an empty field.
    if (!checked)
        m_ui->contactTextEdit->clear();
    adjustSize();
}
