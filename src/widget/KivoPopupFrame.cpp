/*
 * Wires a generated form into a popup: the close button closes the frame, the title goes to both
 * window and label, and callers fill the content frame and then place the popup.
 */
#include "widget/KivoPopupFrame.h"

#include "widget/WidgetResources.h"

#include "ui_KivoPopupFrame.h"

#include <QApplication>

KivoPopupFrame::KivoPopupFrame(QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , ui(std::make_unique<Ui::KivoPopupFrame>())
{
    WidgetResources::ensureRegistered(); // the close button's icon
    ui->setupUi(this);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
}

KivoPopupFrame::~KivoPopupFrame() = default;

void KivoPopupFrame::setWindowTitle(const QString& title)
{
    // Qualified, since the unqualified name would call this method again without end.
    QFrame::setWindowTitle(title);
    ui->titleLabel->setText(title);
}

QWidget* KivoPopupFrame::contentFrame() const
{
    return ui->contentFrame;
}

void KivoPopupFrame::centerOverWidget(QWidget* widget)
{
    if (!widget)
        return;
    // A child's position is in its parent's coordinates, a window's already global.
    QPoint position = widget->pos();
    if (QWidget* parent = widget->parentWidget())
        position = parent->mapToGlobal(position);
    // Half the size difference on each axis: a 200-wide popup over a 400-wide widget at x 100
    // lands at 100 + 200 - 100 = 200.
    position += QPoint(widget->width() / 2 - width() / 2, widget->height() / 2 - height() / 2);
    move(position);
}

void KivoPopupFrame::centerOverActiveWindow()
{
    centerOverWidget(QApplication::activeWindow());
}
