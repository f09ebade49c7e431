#pragma once

#include <QTableView>

class EmoticonsModel;

// The emoji grid of the picker: nine equal columns, rows of 70 pixels, no
// headers or grid lines, each cell painted by EmoticonDelegate. A click on a
// cell tells the emoji's image tag of 22 pixels; a click after the last emoji
// tells the empty text. A disabled grid takes no clicks.
class EmoticonsTableView : public QTableView
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 70;

    explicit EmoticonsTableView(QWidget* parent = nullptr);

    EmoticonsModel* model() const { return m_model; }

signals:
    void emojiClicked(const QString& html);

public slots:
    void onClicked(const QModelIndex& index);

private:
    EmoticonsModel* m_model;
};
