#pragma once

class QMouseEvent;
class QWidget;

// The click rule of the clickable labels: a left-button release whose
// position lies inside the label.
namespace LabelClicks {
bool isLeftReleaseInside(const QWidget* label, const QMouseEvent* event);
}
