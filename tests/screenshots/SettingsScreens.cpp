// Screens of the settings window: each category as it shows in this build.

#include "Screenshots.h"

#include "ui/settings/SettingsWidget.h"

using kivo::screenshots::Stage;

namespace {

QImage settingsCategory(Stage& stage, int category)
{
    SettingsWidget window;
    window.show();
    window.adjustHeightToFitScreen();
    window.onCategoryListCurrentRowChanged(category);
    stage.waitFor([&] { return window.isVisible() && window.currentPage() == category; });
    stage.settle();
    return stage.grab(&window);
}

} // namespace

KIVO_SCREENSHOT("settings-my-profile")
{
    return settingsCategory(stage, SettingsWidget::MyProfile);
}

KIVO_SCREENSHOT("settings-general")
{
    return settingsCategory(stage, SettingsWidget::General);
}

KIVO_SCREENSHOT("settings-security")
{
    return settingsCategory(stage, SettingsWidget::Security);
}

KIVO_SCREENSHOT("settings-support")
{
    return settingsCategory(stage, SettingsWidget::Support);
}

KIVO_SCREENSHOT("settings-sounds")
{
    return settingsCategory(stage, SettingsWidget::Sounds);
}

KIVO_SCREENSHOT("settings-notifications")
{
    return settingsCategory(stage, SettingsWidget::Notifications);
}

KIVO_SCREENSHOT("settings-escalated-call")
{
    return settingsCategory(stage, SettingsWidget::EscalatedCall);
}
