#pragma once

#include <QFrame>

#include <memory>

namespace Ui {
class MessageStatusLogPopup;
}
class QTableWidget;

// A small popup table of two columns with a title and a close button: the
// details of a message (its ids and delivery history), of a conversation or of
// an upload. It shows what its user puts in; the one thing it reads itself is
// a message's status history (populate).
class MessageStatusLogPopup : public QFrame
{
public:
    explicit MessageStatusLogPopup(QWidget* parent = nullptr);
    ~MessageStatusLogPopup() override;

    // Also the title label's text.
    void setWindowTitle(const QString& title);
    void setColumnLabels(const QStringList& labels);
    void setHorizontalHeader(const QString& first, const QString& second);
    // The second cell of the table's first row can be put into edit mode, so
    // its value (an id) can be selected and copied; no other cell can.
    void addRow(const QString& first, const QString& second);
    int addNewRow();
    void setData(int row, int column, const QString& text);
    int columnCount() const;
    void clear();

    // Local time of `seconds` since 1970 as "MMM dd hh:mm:ss AP".
    static QString formatDate(uint seconds);

    // The message's ids and, in stored order, its status history read on the
    // default connection; `recipientCount` decides texts such as "to all".
    // The ids are not times and events: the table's header goes, and the
    // history has a heading row of its own ("Time", "Event") under them.
    void populate(int messageId, const QString& messageIdText, const QString& conversationIdText,
                  int recipientCount);

    QTableWidget* table() const;

private:
    std::unique_ptr<Ui::MessageStatusLogPopup> ui;
};
