/*
 * Asks for the destination of an upload and can store it as the default. The constructor builds
 * the form, fills the list from the database and enables OK by the number of entries, in that
 * order. Each entry carries its group and server ids as one string, which selectedPart() takes
 * apart for the getters. Accepting runs onAccepted(), which writes the default only if the box is
 * checked. ChooseKivoStorWidget reuses the form without the list or the buttons.
 */
#include "ui/mainwindow/media/ChooseKivoStorDialog.h"

#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// The owner is the Qt parent of the widgets and deletes them; the form only points at them and
// must not be used after the owner is gone. The context is the class name under which the texts
// are translated. Without buttons the method returns early and buttonBox stays null.
void ChooseKivoStorDialog::Form::setupUi(QWidget* owner, const char* context, bool withButtons)
{
    verticalLayout = new QVBoxLayout(owner);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    label = new QLabel(owner);
    label->setObjectName(QStringLiteral("label"));
    label->setText(QCoreApplication::translate(
        context, "There are multiple KivoSTORs available.\nPlease choose the destination group:"));
    verticalLayout->addWidget(label);
    comboBox = new QComboBox(owner);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    verticalLayout->addWidget(comboBox);
    checkBox = new QCheckBox(owner);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    checkBox->setText(QCoreApplication::translate(context, "Save as default"));
    verticalLayout->addWidget(checkBox);
    if (!withButtons)
        return;
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(owner);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    verticalLayout->addWidget(buttonBox);
}

ChooseKivoStorDialog::ChooseKivoStorDialog(QWidget* parent)
    : QDialog(parent), m_form(std::make_unique<Form>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ChooseKivoStorDialog"));
    resize(400, 152);
    setWindowTitle(QCoreApplication::translate("ChooseKivoStorDialog", "kivoSTOR"));
    m_form->setupUi(this, "ChooseKivoStorDialog", true);
    connect(m_form->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_form->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    populateComboBox();
    // Must follow populateComboBox(), as the entries are counted once and OK is not updated later.
    m_form->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(m_form->comboBox->count() > 0);
    // Runs before exec() returns: the default is stored by the time the caller reads the choice.
    connect(this, &QDialog::accepted, this, &ChooseKivoStorDialog::onAccepted);
}

ChooseKivoStorDialog::~ChooseKivoStorDialog() = default;

void ChooseKivoStorDialog::populateComboBox()
{
    // Without a database the list stays empty, which leaves OK disabled.
    const KxDatabase::Connection database = KxDatabase::database();
    if (!database)
        return;
    // The data is "group:server", so for group G1 and server S1 it is "G1:S1". selectedPart()
    // relies on this order and on neither id containing a colon.
    for (const kx::KivoStorClient::KivoStorPerGroup& destination : kx::KivoStorClient::kivoStors(*database)) {
        // The ids, not the shown name, say what was chosen: a group renamed meanwhile stays itself.
        m_form->comboBox->addItem(
            QIcon(), QString::fromStdString(destination.displayName()),
            QString::fromStdString(destination.groupKivoId + ":" + destination.kivoStorKivoId));
    }
}

QString ChooseKivoStorDialog::selectedPart(int index) const
{
    if (m_form->comboBox->currentIndex() < 0)
        return QString();
    // From "G1:S1", index 0 gives "G1" and index 1 gives "S1". value() returns an empty string for
    // a part that isn't there, where at() would fail.
    return m_form->comboBox->currentData().toString().split(QLatin1Char(':')).value(index);
}

QString ChooseKivoStorDialog::selectedKivoStorKivoId() const
{
    return selectedPart(1);
}

QString ChooseKivoStorDialog::selectedGroupKivoId() const
{
    return selectedPart(0);
}

bool ChooseKivoStorDialog::isSaveAsDefaultChecked() const
{
    return m_form->checkBox->isChecked();
}

void ChooseKivoStorDialog::onAccepted()
{
    // With the box unchecked nothing is written, so a default stored earlier stays in place.
    if (!isSaveAsDefaultChecked() || m_form->comboBox->currentIndex() < 0)
        return;
    // The connection is fetched anew and not kept from the constructor; if there is none now, the
    // dialog is still accepted but no default is stored.
    const KxDatabase::Connection database = KxDatabase::database();
    if (!database)
        return;
    // Only the two ids are filled in, as the entry's data holds no names.
    kx::KivoStorClient::KivoStorPerGroup destination;
    destination.kivoStorKivoId = selectedKivoStorKivoId().toStdString();
    destination.groupKivoId = selectedGroupKivoId().toStdString();
    kx::KivoStorClient::setDefaultKivoStor(destination, *database);
}

ChooseKivoStorWidget::ChooseKivoStorWidget(QWidget* parent)
    : QWidget(parent), m_form(std::make_unique<ChooseKivoStorDialog::Form>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ChooseKivoStorWidget"));
    resize(400, 110);
    setWindowTitle(QCoreApplication::translate("ChooseKivoStorWidget", "riruDODEVAR"));
    // Only the label, the empty list and the check box are made: nothing fills the list or reacts
    // to the box, and buttonBox is null, so code shared with the dialog must check it before use.
    m_form->setupUi(this, "ChooseKivoStorWidget", false);
}

ChooseKivoStorWidget::~ChooseKivoStorWidget() = default;
