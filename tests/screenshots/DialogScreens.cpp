// Screens of the application's small dialogs: the personal group wizard (a
// new group's name, an edited group's members over the fixture directory,
// the warning of an empty name), the update announcement with an https and
// a plain-http address, the notice with "Do not show again" and the glucose
// entry before a value was given.

#include "FixtureDirectory.h"
#include "Screenshots.h"

#include "ui/AppUpdateAvailableDialog.h"
#include "ui/ConfirmationMessageBox.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/mainwindow/roster/PersonalGroupDialog.h"
#include "ui/models/UserListModel.h"
#include "widget/PopupSheet.h"

#include <QCheckBox>
#include <QLineEdit>

using kivo::screenshots::FixtureDirectory;
using kivo::screenshots::Stage;

namespace {

QVariant nightShiftRow()
{
    // The fixture's first personal group.
    UserListModel::RowData row;
    row.kivoId = QStringLiteral("1");
    row.displayName = QStringLiteral("Night Shift");
    return QVariant::fromValue(row);
}

template <typename Dialog> QImage shown(Stage& stage, Dialog& dialog)
{
    dialog.show();
    stage.settle(100);
    return stage.grab(&dialog);
}

} // namespace

KIVO_SCREENSHOT("personal-group-dialog-name")
{
    FixtureDirectory directory;
    PersonalGroupDialog dialog(nullptr, PersonalGroupDialog::CreateMode, QVariant());
    dialog.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QStringLiteral("Weekend Cover"));
    return shown(stage, dialog);
}

// Edited: the members ticked under their own caption, everybody else below.
KIVO_SCREENSHOT("personal-group-dialog-members")
{
    FixtureDirectory directory;
    PersonalGroupDialog dialog(nullptr, PersonalGroupDialog::EditMode, nightShiftRow());
    dialog.setWindowTitle(QStringLiteral("Edit Personal Group"));
    dialog.onNextClicked();
    return shown(stage, dialog);
}

KIVO_SCREENSHOT("personal-group-dialog-empty-name")
{
    FixtureDirectory directory;
    PersonalGroupDialog dialog(nullptr, PersonalGroupDialog::CreateMode, QVariant());
    dialog.show();
    stage.settle(100);
    return stage.grabWhileModal(
        &dialog, [&dialog] { dialog.onNextClicked(); },
        [&dialog] { return kivo::screenshots::shownPopupSheet(&dialog) != nullptr; });
}

KIVO_SCREENSHOT("app-update-available")
{
    AppUpdateAvailableDialog dialog;
    dialog.updateText(QStringLiteral("3.0"), QStringLiteral("https://downloads.kivosoft.com/pc/kivo-3.0.deb"));
    return shown(stage, dialog);
}

// A version holding markup is shown as text, and a plain-http address is no link.
KIVO_SCREENSHOT("app-update-available-plain-address")
{
    AppUpdateAvailableDialog dialog;
    dialog.updateText(QStringLiteral("<b>3.0</b>"), QStringLiteral("http://downloads.example.test/kivo.deb"));
    return shown(stage, dialog);
}

KIVO_SCREENSHOT("confirmation-message-box")
{
    ConfirmationMessageBox box;
    box.setCheckBoxSettingsKey(QStringLiteral("screenshots-never-stored"));
    box.checkBox()->setChecked(false);
    return shown(stage, box);
}

// Untouched: no value, so OK waits for one.
KIVO_SCREENSHOT("chat-measurement-dialog-empty")
{
    MeasurementDialog dialog;
    dialog.showGlucoseMeasurement();
    return shown(stage, dialog);
}
