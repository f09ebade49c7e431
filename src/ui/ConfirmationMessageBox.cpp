/*
 * Builds a one-button notice in code and remembers, per settings key, whether to skip it.
 * setCheckBoxSettingsKey loads the stored tick, exec() reads it to decide whether to show
 * anything, and onOkClicked writes it back. The key links the three: while it is empty the box is
 * shown each time and nothing is stored.
 */
#include "ui/ConfirmationMessageBox.h"

#include "qslog/QsLog.h"
#include "util/NestedLoop.h"
#include "util/Settings.h"
#include "widget/Toast.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

ConfirmationMessageBox::ConfirmationMessageBox(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_messageLabel(new QLabel(this)), m_checkBox(new QCheckBox(this)),
      m_okPushButton(new QPushButton(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ConfirmationMessageBox"));
    resize(458, 126);
    setWindowTitle(tr("riruDODEVAR"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(6, 6, 6, 6);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    // Default text, which stays unless setMessage replaces it.
    m_messageLabel->setText(
        tr("<html><head/><body><p>The application will continue to run in the background.</p><p>You can "
           "activate or quit it by clicking its icon in the system tray.</p></body></html>"));
    verticalLayout->addWidget(m_messageLabel);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_checkBox->setText(tr("Do not show again"));
    // Nothing to remember it under until a key is set.
    m_checkBox->hide();
    verticalLayout->addWidget(m_checkBox);
    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_okPushButton->setObjectName(QStringLiteral("okPushButton"));
    m_okPushButton->setText(tr("OK"));
    m_okPushButton->setAutoDefault(true);
    m_okPushButton->setDefault(true);
    horizontalLayout->addWidget(m_okPushButton);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);

    connect(m_okPushButton, &QPushButton::clicked, this, &ConfirmationMessageBox::onOkClicked);
}

ConfirmationMessageBox::~ConfirmationMessageBox() = default;

void ConfirmationMessageBox::setMessage(const QString& text)
{
    m_messageLabel->setText(text);
}

void ConfirmationMessageBox::setCheckBoxSettingsKey(const QString& key)
{
    // Trimming serves the test only; an accepted key is stored as given. Refusing also drops a key
    // set earlier, so the box does not go on using the old one.
    if (key.trimmed().isEmpty()) {
        QLOG_ERROR() << "Confirmation box: a settings key of blanks refused; the box cannot be silenced";
        m_settingsKey.clear();
        m_checkBox->setChecked(false);
        m_checkBox->hide();
        return;
    }
    m_settingsKey = key;
    // With nothing stored the value is false, so a new key starts with the notice shown.
    m_checkBox->setChecked(Settings::valueInGroup(QLatin1String(SettingsGroup), key, false).toBool());
    m_checkBox->show();
}

int ConfirmationMessageBox::exec()
{
    // The current tick decides, so a change made through checkBox() before exec() counts as well.
    if (!m_settingsKey.isEmpty() && m_checkBox->isChecked())
        return QDialog::Accepted;
    // Run as it is by callers of exec() who know no loop of ours: an ending rejects it.
    const QPointer<ConfirmationMessageBox> self(this);
    // The guarded pointer covers a box deleted before the callback runs. The object must live
    // until QDialog::exec() returns, hence the named local.
    const NestedLoop loop([self] {
        if (self)
            self->reject();
    });
    return QDialog::exec();
}

// Stores the tick in both states, so OK with the box unticked overwrites an earlier true. Closing
// the box by other means does not come through here and leaves the stored value alone.
void ConfirmationMessageBox::onOkClicked()
{
    // The question is answered either way; only the choice not to be asked
    // again may not have been kept.
    if (!m_settingsKey.isEmpty() &&
        !Settings::writeValueInGroup(QLatin1String(SettingsGroup), m_settingsKey, m_checkBox->isChecked()))
        Toast::showWarning(Settings::notSavedText(QStringLiteral("Whether to ask this again")));
    accept();
}
