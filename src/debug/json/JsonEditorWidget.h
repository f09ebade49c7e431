#pragma once

#include <QWidget>

#include <memory>

class QTreeWidgetItem;

// "JSON Viewer": one JSON document as text on the "Text" page and as a tree
// of items on the "Tree" page, with buttons that collapse or expand the whole
// tree. It reads no JSON itself: its user hands it the text and the finished
// items (columns "Key", "Value", "Type"). GUI thread only.
class JsonEditorWidget : public QWidget
{
    Q_OBJECT

public:
    explicit JsonEditorWidget(QWidget* parent = nullptr);
    ~JsonEditorWidget() override;

    // Replaces the text of the "Text" page; shown as plain text.
    void setText(const QString& text);
    // Appends the item with its children at the top of the tree, which takes
    // it over. Items stay until the window goes.
    void addTopLevelItem(QTreeWidgetItem* item);

private:
    struct Form;
    std::unique_ptr<Form> ui;
};
