#pragma once

#include <QColor>
#include <QString>

// The accent colours of the program, and the style-sheet variables that name
// them: a style sheet writes "${KivoPalette::buttonBackgroundColor()}" and
// passes through interpolateStyleSheetVariables before it is applied.
class KivoPalette
{
public:
    static QColor whiteButtonHoverColor();
    static QColor buttonBackgroundColor();
    static QColor buttonBackgroundColorPressed();

    static QString interpolateStyleSheetVariables(const QString& styleSheet);
};
