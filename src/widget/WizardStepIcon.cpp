/*
 * Paints a round step mark off screen and returns it as an icon, with either a tick image or a
 * white digit on the disc.
 */
#include "widget/WizardStepIcon.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace WizardStepIcon {

QIcon generateIcon(int number, bool active)
{
    const QRect bounds(0, 0, 31, 31);
    QPixmap pixmap(bounds.size());
    // A new pixmap's content is undefined; without this fill the corners outside the disc would
    // show leftovers.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(active ? QStringLiteral("#00416E") : QStringLiteral("#838383")));
    painter.drawEllipse(bounds);
    if (number == 4) {
        const QPixmap tick(QStringLiteral(":/gfx/widgets/tick-mark-on-gray-bg.png"));
        // Half the spare width and height centres the tick: a 15 pixel wide image would start at
        // (31 - 15) / 2 = 8.
        painter.drawPixmap((bounds.width() - tick.width()) / 2, (bounds.height() - tick.height()) / 2, tick);
    } else {
        QFont font = painter.font();
        font.setWeight(QFont::Bold);
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(bounds, Qt::AlignCenter, QString::number(number));
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace WizardStepIcon
