#pragma once

#include "debug/logview/BaseLogViewerWidget.h"

#include <QModelIndex>
#include <QString>

class ChangeNotificationTableModel;
class Ui_ChangeNotificationViewerWidget;

// The support window over the change notifications of log.db: subject,
// kivo id and feature filters over the table (typed or chosen; "< all >"
// clears one, the signed-in user's own id is offered marked " (Me)"), and
// the JSON of the chosen notification in the message detail tabs.
// A log database dropped onto it opens as in the other log viewers.
// Opened without parent, as a top-level window.
class ChangeNotificationViewerWidget : public BaseLogViewerWidget
{
    Q_OBJECT

public:
    explicit ChangeNotificationViewerWidget(QWidget* parent = nullptr);
    ~ChangeNotificationViewerWidget() override;

    ChangeNotificationTableModel* model() const;

    // The filter box entry that clears its filter.
    static const QString allEntry;
    // Marks the signed-in user's own id in the kivo-id box.
    static const QString meSuffix;

public slots:
    void onSubjectEditTextChanged(const QString& text);
    void onKivoIdEditTextChanged(const QString& text);
    void onFeatureEditTextChanged(const QString& text);
    void onResetFilterClicked();
    void onTableClicked(const QModelIndex& index) override;
    // The JSON column, when shown, opens its text in a window of its own.
    void onTableDoubleClicked(const QModelIndex& index) override;

private:
    Ui_ChangeNotificationViewerWidget* m_ui;
};
