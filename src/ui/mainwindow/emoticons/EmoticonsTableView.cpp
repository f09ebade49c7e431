/*
 * Sets up the emoji grid by joining EmoticonsModel and EmoticonDelegate, and turns a click on a
 * cell into the text of its edit role. The columns share the view's width equally, and the
 * delegate sizes the pictures from that width.
 */
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"

#include "ui/mainwindow/emoticons/EmoticonDelegate.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"

#include <QHeaderView>

EmoticonsTableView::EmoticonsTableView(QWidget* parent)
    : QTableView(parent), m_model(new EmoticonsModel(this))
{
    // QTableView does not take ownership of its delegate or model, so both have this view as their
    // parent.
    auto* delegate = new EmoticonDelegate(this);
    horizontalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    setShowGrid(false);
    // The delegate sees the cell under the mouse.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    connect(this, &QTableView::clicked, this, &EmoticonsTableView::onClicked);
    setItemDelegate(delegate);
    setModel(m_model);
}

void EmoticonsTableView::onClicked(const QModelIndex& index)
{
    emit emojiClicked(index.data(Qt::EditRole).toString());
}
