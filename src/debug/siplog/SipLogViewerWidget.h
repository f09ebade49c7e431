#pragma once

#include "debug/logview/BaseLogViewerWidget.h"

#include <QModelIndex>
#include <QString>

class SipLogDatabaseTableModel;
class Ui_SipLogViewerWidget;

// The support window over the SIP messages of log.db: direction, method,
// From, To and Call-ID filters over the table, and below it the request,
// the response or the debug text of the chosen row in the message detail
// tabs. A row's raw request or response can be saved as a text file.
// Opened without parent, as a top-level window.
class SipLogViewerWidget : public BaseLogViewerWidget
{
    Q_OBJECT

public:
    explicit SipLogViewerWidget(QWidget* parent = nullptr);
    ~SipLogViewerWidget() override;

    SipLogDatabaseTableModel* model() const;
    // Asks for a file and writes the text to it as UTF-8, exactly as given;
    // a file that cannot be written is reported. `what` names the text.
    void saveToFile(const QString& what, const QString& text);

public slots:
    void onTableClicked(const QModelIndex& index) override;
    void onTableDoubleClicked(const QModelIndex& index) override;

    void onDirectionCurrentIndexChanged(int index);
    void onMethodEditTextChanged(const QString& value);
    void onFromEditTextChanged(const QString& value);
    void onToEditTextChanged(const QString& value);
    void onCallIdEditTextChanged(const QString& value);
    void onResetFilterClicked();
    void onViewTypeToggled(bool checked);
    void onTableContextMenuRequested(const QPoint& pos);

private:
    Ui_SipLogViewerWidget* m_ui;
    QString m_lastSaveDirectory;
};
