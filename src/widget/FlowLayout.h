#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items left to right and starts a new row when the next item would
// pass the right edge, like words in a paragraph; the last item takes the rest
// of its row. Owners that size themselves by rows (the recipient field) read
// the row count of the last pass that placed the items.
class FlowLayout : public QLayout
{
public:
    // A negative spacing lets the style decide.
    FlowLayout(QWidget* parent, int margin = -1, int hSpacing = -1, int vSpacing = -1);
    explicit FlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

    // Places the items in `rect`, or only measures when `testOnly`; returns the
    // height used and the number of rows through `rows`.
    int doLayout(const QRect& rect, bool testOnly, int* rows = nullptr) const;
    // Rows of the last pass that placed the items.
    int rowCount() const { return m_rowCount; }

private:
    int smartSpacing(QStyle::PixelMetric metric) const;
    int itemSpacing(QLayoutItem* item, Qt::Orientation orientation) const;

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
    // Written by the placing pass, which runs from the const doLayout.
    mutable int m_rowCount = 0;
};
