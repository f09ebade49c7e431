#pragma once

#include <QWidget>

#include <memory>

class QLineEdit;
class QTableWidget;

// Every document of the ticket tracker's space (name, date, type), read page
// by page, 50 at a time, one request at a time, until a page comes back
// empty: that is the list's end and shows nothing; a failed page stops the
// listing with a warning and keeps the rows read so far. The search field
// shows only the rows whose name holds its text. Nothing in the program
// opens the panel; a caller makes it with a parent and shows it. Replies that
// come after the panel went, or that belong to an earlier listing, are
// dropped. GUI thread only.
class AssemblaDocumentListWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PageSize = 50;

    explicit AssemblaDocumentListWidget(QWidget* parent = nullptr);
    ~AssemblaDocumentListWidget() override;

    bool isLoading() const { return m_loading; }

public slots:
    // A fresh listing from page 1, in place of the rows shown.
    void reload();
    void onSearchTextEdited(const QString& text);

signals:
    // The listing ended: at its last page, or at a failure.
    void loadFinished(bool ok);

private:
    void getPage(int page);
    void applySearch();

    QLineEdit* m_search = nullptr;
    QTableWidget* m_table = nullptr;
    bool m_loading = false;
    // Tells a reply whether its listing is still the current one.
    int m_listing = 0;
};

// A panel for the tracker's tickets, with nothing on it yet.
class AssemblaTicketListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AssemblaTicketListWidget(QWidget* parent = nullptr);
};
