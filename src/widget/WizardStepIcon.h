#pragma once

#include <QIcon>

// The round step marks of the wizard-like dialogs (the personal group
// dialog, the care-channel wizard): one drawing for all of them, so their
// steps look alike.
namespace WizardStepIcon {

// A 31 x 31 disc, dark blue for the current step and grey for the others,
// with the step's number in white; number 4 carries the tick of a finished
// wizard instead.
QIcon generateIcon(int number, bool active);

} // namespace WizardStepIcon
