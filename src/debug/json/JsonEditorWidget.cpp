/*
 * Builds a two-page tab widget in code and passes on to it the text and the tree items it is
 * given. Form::setupUi creates the widgets and keeps pointers to those needed later; the
 * constructor runs it first and then connects the two buttons straight to the tree. setText and
 * addTopLevelItem each work on their own page, and neither updates the other.
 */
#include "debug/json/JsonEditorWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

// A nested class: tr() is the panel's, so every text has its context.
struct JsonEditorWidget::Form
{
    // These pointers hold nothing usable until setupUi has run. Form does not own the widgets:
    // they are deleted through their Qt parents under the panel.
    QTabWidget* tabWidget;
    QTextEdit* textEdit;
    QTreeWidget* treeWidget;
    QPushButton* collapseButton;
    QPushButton* expandButton;

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("JsonEditorWidget"));
        form->setWindowTitle(tr("JSON Viewer"));
        form->resize(530, 450);
        auto* outer = new QVBoxLayout(form);
        outer->setContentsMargins(0, 0, 0, 0);
        tabWidget = new QTabWidget(form);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));
        outer->addWidget(tabWidget);

        // Made without a parent: addTab below hands the page to the tab widget.
        auto* textTab = new QWidget;
        textTab->setObjectName(QStringLiteral("textTab"));
        auto* textLayout = new QVBoxLayout(textTab);
        textLayout->setContentsMargins(0, 0, 0, 0);
        textLayout->setSpacing(0);
        textEdit = new QTextEdit(textTab);
        textEdit->setObjectName(QStringLiteral("textEdit"));
        textEdit->setReadOnly(true);
        textEdit->setLineWrapMode(QTextEdit::NoWrap);
        textLayout->addWidget(textEdit);
        tabWidget->addTab(textTab, tr("Text"));

        auto* treeTab = new QWidget;
        treeTab->setObjectName(QStringLiteral("treeTab"));
        auto* treeLayout = new QVBoxLayout(treeTab);
        treeLayout->setContentsMargins(0, 0, 0, 0);
        treeWidget = new QTreeWidget(treeTab);
        treeWidget->setObjectName(QStringLiteral("treeWidget"));
        // The labels also set the column count: columns 0, 1 and 2 of an item are key, value and
        // type.
        treeWidget->setHeaderLabels({tr("Key"), tr("Value"), tr("Type")});
        treeLayout->addWidget(treeWidget);
        auto* buttons = new QHBoxLayout;
        treeLayout->addLayout(buttons);
        // The stretch takes up the free width, so both buttons sit together at the end of the row.
        buttons->addStretch(1);
        collapseButton = new QPushButton(tr("< Collapse All"), treeTab);
        collapseButton->setObjectName(QStringLiteral("collapseButton"));
        buttons->addWidget(collapseButton);
        expandButton = new QPushButton(tr("Expand All >"), treeTab);
        expandButton->setObjectName(QStringLiteral("expandButton"));
        buttons->addWidget(expandButton);
        tabWidget->addTab(treeTab, tr("Tree"));
        tabWidget->setCurrentIndex(0);
    }
};

JsonEditorWidget::JsonEditorWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Form>())
{
    ui->setupUi(this);
    connect(ui->collapseButton, &QPushButton::clicked, ui->treeWidget, &QTreeWidget::collapseAll);
    connect(ui->expandButton, &QPushButton::clicked, ui->treeWidget, &QTreeWidget::expandAll);
}

// Defined here because unique_ptr can only delete a complete type, and the header merely declares
// Form.
JsonEditorWidget::~JsonEditorWidget() = default;

void JsonEditorWidget::setText(const QString& text)
{
    ui->textEdit->setPlainText(text);
}

void JsonEditorWidget::addTopLevelItem(QTreeWidgetItem* item)
{
    ui->treeWidget->addTopLevelItem(item);
}
