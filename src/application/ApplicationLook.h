#pragma once

class QApplication;

// The program's look, set once on the application object before any window
// is made: the palette's window and highlight colours, the style sheet
// ":/css/application.css" and the icons of file types.
class ApplicationLook
{
public:
    static void apply(QApplication* application);
};
