#pragma once

class QWidget;

// Told of each tool window the support-report viewer makes, after making it
// and before showing it.
class NewTopLevelWindowObserver
{
public:
    virtual ~NewTopLevelWindowObserver() = default;
    virtual void onNewTopLevelWindow(QWidget* window) = 0;
};
