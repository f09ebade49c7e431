// Screens of the widget library's recipient field and avatar tile, over a
// database of fixture users and groups made for each screen.

#include "FixtureDirectory.h"
#include "Screenshots.h"

#include "dao/KivoUserDao.h"
#include "widget/AvatarWidget.h"
#include "widget/ContactLineEdit.h"
#include "completion/KexiCompleter.h"
#include "widget/ContactTextEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using kivo::screenshots::FixtureDirectory;
using kivo::screenshots::Stage;

namespace {

KivoContact contact(const char* id, int type = SipContact::User)
{
    KivoContact c;
    c.kivoId = QString::fromLatin1(id);
    c.contactType = type;
    return c;
}

KivoContact invitee(const char* email)
{
    KivoContact c;
    c.contactType = SipContact::User;
    c.email = QString::fromLatin1(email);
    return c;
}

// A "To:" row as the chat view has it, the field `width` wide, on a blank
// window; at its top, or at its bottom when the window stands at the bottom
// of the screen.
ContactTextEdit* fieldOn(Stage& stage, QWidget** window, int width = 480, int height = 220, bool atBottom = false)
{
    *window = stage.blankWindow(QSize(width + 70, height));
    auto* layout = new QVBoxLayout(*window);
    layout->setContentsMargins(12, 12, 12, 12);
    if (atBottom) {
        const QRect screen = (*window)->screen()->availableGeometry();
        (*window)->move(screen.left() + 20, screen.bottom() - (*window)->frameGeometry().height());
        stage.waitFor([&] { return (*window)->geometry().bottom() > screen.bottom() - 60; });
        layout->addStretch();
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("To:")), 0, Qt::AlignTop);
    auto* field = new ContactTextEdit(*window);
    field->setPlaceholderText(QStringLiteral("Type a name"));
    row->addWidget(field, 1, Qt::AlignTop);
    layout->addLayout(row);
    if (!atBottom)
        layout->addStretch();
    return field;
}

void addPeople(ContactTextEdit* field, int count)
{
    const char* ids[] = {"u-joan", "u-john", "u-joanna", "u-jolene", "u-jordan", "u-josh"};
    for (int i = 0; i < count && i < 6; ++i)
        field->addContact(contact(ids[i]));
}

// Joan is a recipient already; the text is typed into the focused entry line
// until the completion popup shows.
QAbstractItemView* typeAfterJoan(Stage& stage, QWidget* window, ContactTextEdit* field, const QString& text)
{
    field->addContact(contact("u-joan"));
    stage.settle();
    QApplication::setActiveWindow(window);
    field->lineEdit()->setFocus();
    stage.waitFor([&] { return field->lineEdit()->hasFocus(); });
    QTest::keyClicks(field->lineEdit(), text);
    QAbstractItemView* popup = field->completer()->popup();
    stage.waitFor([&] { return popup->isVisible(); });
    return popup;
}

// The completion popup is a window of its own, without a parent.
QImage withPopup(Stage& stage, QWidget* window, QWidget* popup)
{
    QImage image = stage.grab(window);
    if (popup->isVisible()) {
        QPainter painter(&image);
        painter.drawImage(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)),
                          popup->grab().toImage());
    }
    return image;
}

// The completion popup after typing into a field of the given height.
QImage completionScreen(Stage& stage, int height, const QString& typed, bool atTheBottom = false)
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window, 480, height, atTheBottom);
    QWidget* popup = typeAfterJoan(stage, window, field, typed);
    return withPopup(stage, window, popup);
}

} // namespace

KIVO_SCREENSHOT("recipient-field-empty")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    fieldOn(stage, &window);
    return stage.grab(window);
}

// Users, a group, a role and an invited person wrapping over three rows.
KIVO_SCREENSHOT("recipient-field-chips-wrapping")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window, 560);
    addPeople(field, 2);
    field->addContact(contact("g-card", SipContact::Group));
    field->addContact(contact("r-charge", SipContact::Group));
    field->addContact(invitee("new.colleague@clinic.test"));
    stage.settle();
    return stage.grab(window);
}

KIVO_SCREENSHOT("recipient-field-scrolling")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window, 360);
    addPeople(field, 6);
    field->addContact(contact("g-card", SipContact::Group));
    stage.settle();
    return stage.grab(window);
}

KIVO_SCREENSHOT("recipient-field-completion")
{
    return completionScreen(stage, 460, QStringLiteral("jo"));
}

// A word of the last name typed: the popup opens under the field.
KIVO_SCREENSHOT("recipient-field-completion-last-name")
{
    return completionScreen(stage, 300, QStringLiteral("ok"));
}

// The field at the bottom of the screen: the popup opens above it.
KIVO_SCREENSHOT("recipient-field-completion-above")
{
    return completionScreen(stage, 420, QStringLiteral("jo"), true);
}

KIVO_SCREENSHOT("recipient-field-pager-refused")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window, 480, 260);
    QAbstractItemView* popup = typeAfterJoan(stage, window, field, QStringLiteral("pat"));
    return stage.grabWhileModal(
        window,
        [&] {
            const QModelIndex row = popup->model()->index(0, 0);
            QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, popup->visualRect(row).center());
        },
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
}

KIVO_SCREENSHOT("recipient-field-one-contact")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window, 320, 80);
    field->setMaxContactCount(1);
    field->addContact(contact("u-joanna"));
    stage.settle();
    return stage.grab(window);
}

KIVO_SCREENSHOT("recipient-field-read-only-with-roles")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window);
    addPeople(field, 3);
    field->setCustomRolesPerKivoId({{QStringLiteral("u-joan"), QStringLiteral("Primary Care Team")},
                                    {QStringLiteral("u-john"), QStringLiteral("Bedside Nurse")}});
    field->setReadOnly(true);
    stage.settle();
    return stage.grab(window);
}

KIVO_SCREENSHOT("recipient-field-full-chips")
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactTextEdit* field = fieldOn(stage, &window);
    field->setMiniMode(false);
    field->setButtonBackgroundColor(QStringLiteral("#DDEBF7"));
    addPeople(field, 4);
    stage.settle();
    return stage.grab(window);
}

// The tile in its forms: full as made, compact, a group, a role, clickable
// with its close mark.
KIVO_SCREENSHOT("avatar-tile-forms")
{
    FixtureDirectory directory;
    QWidget* window = stage.blankWindow(QSize(260, 330));
    auto* layout = new QVBoxLayout(window);
    const KivoUser joan = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-joan"), QSqlDatabase::database());
    auto* full = new AvatarWidget(window);
    full->setUser(joan);
    full->setMiniMode(true);
    auto* fullForm = new AvatarWidget(window);
    fullForm->setUser(joan);
    fullForm->setMiniMode(false);
    auto* mini = new AvatarWidget(window);
    mini->setUser(joan);
    mini->setMiniMode(false);
    mini->setMiniMode(true);
    auto* group = new AvatarWidget(window);
    group->setGroup(QStringLiteral("g-card"), QStringLiteral("Cardiology"));
    auto* role = new AvatarWidget(window);
    role->setGroup(QStringLiteral("r-charge"), QStringLiteral("Charge Nurse"));
    role->setCloseLabelVisible(true);
    role->setClickable(true);
    for (AvatarWidget* tile : {full, fullForm, mini, group, role})
        layout->addWidget(tile);
    layout->addStretch();
    stage.settle();
    return stage.grab(window);
}
