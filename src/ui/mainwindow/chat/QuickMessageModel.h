#pragma once

#include "models/QuickMessage.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

class WebClient;

// The user's quick messages (table quick_message), mirrored on the server: a
// text the server knows carries its uuid, one made here has none until the
// server accepted it. Filtered by a search text; additions and removals also
// reach the server. Rows are those of the filtered list while a filter is
// set, else of the full list.
class QuickMessageModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole, TextRole = Qt::UserRole + 1, DisplayOrderRole = Qt::UserRole + 2,
                CategoryRole = Qt::UserRole + 3 };

    // Null web client: nothing reaches the server.
    QuickMessageModel(WebClient* webClient, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filter() const { return m_filter; }
    Q_INVOKABLE bool contains(const QString& text) const;
    core::connect::QuickMessage message(int row) const;
    // Position in the full list; -1 when there is none with that id.
    int messageIndex(int id) const;
    void updateMessageWithNewUuid(int id, const QString& uuid);

    // Server deletions that have not gone through yet, kept for the next try.
    static QStringList pendingDeletions();

public slots:
    void displayAddQuickMessageDialog();
    void addNewQuickMessage(const QString& text);
    void setFilter(const QString& text);
    void remove(int index);
    void edit(const QString& text, int index);

private:
    const QList<core::connect::QuickMessage>& displayed() const;
    bool matchesFilter(const core::connect::QuickMessage& message) const;
    void upload(const core::connect::QuickMessage& message);
    void deleteOnServer(const QString& uuid);
    void retryPendingDeletions();
    // False when the settings file did not take the list.
    [[nodiscard]] static bool setPendingDeletions(const QStringList& uuids);

    WebClient* m_webClient;
    QList<core::connect::QuickMessage> m_all;
    QList<core::connect::QuickMessage> m_filtered;
    QString m_filter;
};
