/*
 * Holds three fixed colours and swaps their variables in a style sheet for hex names such as
 * #02a8f3.
 */
#include "widget/KivoPalette.h"

#include <utility>

QColor KivoPalette::whiteButtonHoverColor()
{
    return QColor(0xd8, 0xf4, 0xff);
}

QColor KivoPalette::buttonBackgroundColor()
{
    return QColor(0x02, 0xa8, 0xf3);
}

QColor KivoPalette::buttonBackgroundColorPressed()
{
    return QColor(0x00, 0x9e, 0xd9);
}

QString KivoPalette::interpolateStyleSheetVariables(const QString& styleSheet)
{
    const std::pair<const char*, QColor> variables[] = {
        {"${KivoPalette::whiteButtonHoverColor()}", whiteButtonHoverColor()},
        {"${KivoPalette::buttonBackgroundColor()}", buttonBackgroundColor()},
        {"${KivoPalette::buttonBackgroundColorPressed()}", buttonBackgroundColorPressed()},
    };
    QString result = styleSheet;
    // The order is free: the "()}" ending keeps buttonBackgroundColor from matching inside
    // buttonBackgroundColorPressed. Text that matches none of the names stays as written.
    for (const auto& [name, color] : variables)
        result.replace(QLatin1String(name), color.name(), Qt::CaseSensitive);
    return result;
}
