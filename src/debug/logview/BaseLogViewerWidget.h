#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QWidget>

class BaseLogTableModel;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QModelIndex;
class QTableView;

// The window frame of every log viewer. A viewer builds its own form and
// hands this base four of its widgets and its model, in this order:
//   setSessionComboBox, setSessionRowCountLabel, setAutoReloadCheckBox,
//   setTableView, setModel.
// The base then keeps them in step: the session selector ("<all>" and one
// entry per logged session, the newest chosen after every refill) filters the
// model, the label counts its rows, the box switches its auto-reload.
//
// A log database dropped onto the window (a user's log.db from a support
// archive) is opened read-only on a connection of this viewer's own, after
// asking for its key when the file is encrypted. The application's own log
// connection and kxlib's connections are never touched, so the running
// session goes on logging; a file that does not open, or is not a log of the
// viewer's kind, leaves the viewer on what it showed before with a box that
// says why. A read that fails later (a damaged page further in) is told in a
// box too, once per opened database; the session's own database is never
// the worse for a file opened here.
class BaseLogViewerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BaseLogViewerWidget(QWidget* parent = nullptr);
    ~BaseLogViewerWidget() override;

    void setSessionComboBox(QComboBox* box);
    void setSessionRowCountLabel(QLabel* label);
    void setAutoReloadCheckBox(QCheckBox* box);
    void setTableView(QTableView* view);
    // Builds the model's statements, sorts it by its first column, newest
    // first, and fills the widgets from it. Not owned.
    void setModel(BaseLogTableModel* model);

    BaseLogTableModel* model() const { return m_model; }
    // The model on another connection, with the selector and label refilled.
    void setDatabase(const QSqlDatabase& database);
    void populateSessionComboBox();

    // Opens the file read-only on a connection of this viewer's own and puts
    // the model on it (setDatabase); an empty key asks for one when the file
    // is encrypted.
    // On failure the error box shows and the model stays where it was.
    bool openDatabase(const QString& path, QString key = QString());
    // Whether the file does not start with SQLite's plain header; a file that
    // cannot be read counts as encrypted.
    static bool isEncryptedDatbaseFile(const QString& path);
    // The connection of the file opened last; invalid before the first.
    QSqlDatabase externalDatabase() const { return m_externalDatabase; }

public slots:
    // The model reloaded and the session selector refilled.
    virtual void reload();
    void onSessionCurrentIndexChanged(int index);
    // The row-count label, then the no-selection state of the subclass.
    void onModelReset();
    // The view's new current row (an invalid index: none). Base: nothing.
    virtual void onTableClicked(const QModelIndex& index);
    virtual void onTableDoubleClicked(const QModelIndex& index);

protected:
    // After a dropped file opened. Base: nothing.
    virtual void onOpenedExternalDatabase();

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // A modal prompt with the typed key hidden; empty when cancelled.
    virtual QString askForDatabaseKey();
    virtual void showErrorMessageBox(const QString& text);

private:
    // Opens a dropped file from the top of the event loop: the prompt and the
    // error box must not run inside the drag's own handling.
    void openDroppedFile(const QString& path);
    // Closes and forgets the connection of an earlier dropped file.
    static void closeExternalConnection(QSqlDatabase* connection);
    // The model's failed read, told from the top of the event loop (it
    // happens inside painting or a count) and once per database.
    void onModelReadFailed(const QString& text);

    QSqlDatabase m_externalDatabase;
    QComboBox* m_sessionComboBox = nullptr;
    QLabel* m_rowCountLabel = nullptr;
    QCheckBox* m_autoReloadCheckBox = nullptr;
    QTableView* m_tableView = nullptr;
    BaseLogTableModel* m_model = nullptr;
    QString m_savedTitle;
    bool m_readFailureTold = false;
};
