#pragma once

#include <QString>

#include <functional>

// The steps of making a file that leaves the device (a cleared database copy,
// a support archive), told as each one is done: what lies on disk at a step
// is what a crash there would leave. Nothing watches them in the program; a
// test looks at the temporary folder at every step.
namespace CopySteps {

using Observer = std::function<void(const QString& step)>;

// One observer for the process; an empty one stops watching.
void setObserver(Observer observer);
void passed(const QString& step);

} // namespace CopySteps
