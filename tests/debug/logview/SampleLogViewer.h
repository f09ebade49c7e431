#pragma once

#include "debug/logview/BaseLogViewerWidget.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class SampleWebLogModel;

// A viewer on the frame with a form of its own, built in code, over the
// sample web-log model: for the frame's tests and screens.
class SampleLogViewer : public BaseLogViewerWidget
{
    Q_OBJECT

public:
    explicit SampleLogViewer(QWidget* parent = nullptr);

    SampleWebLogModel* sampleModel() const { return m_model; }
    QComboBox* sessionBox() const { return m_sessionBox; }
    QLabel* rowCountLabel() const { return m_rowCountLabel; }
    QCheckBox* autoReloadBox() const { return m_autoReloadBox; }
    QTableView* table() const { return m_table; }
    QLineEdit* urlFilter() const { return m_urlFilter; }
    QPushButton* reloadButton() const { return m_reloadButton; }

    // What the hooks were told.
    int openedExternalCount = 0;
    int noSelectionCount = 0;

protected:
    void onOpenedExternalDatabase() override { ++openedExternalCount; }

public:
    void onTableClicked(const QModelIndex& index) override;

private:
    SampleWebLogModel* m_model;
    QComboBox* m_sessionBox;
    QLabel* m_rowCountLabel;
    QCheckBox* m_autoReloadBox;
    QTableView* m_table;
    QLineEdit* m_urlFilter;
    QPushButton* m_reloadButton;
};
