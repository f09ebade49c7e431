#pragma once

#include <QFrame>

#include <functional>
#include <memory>

namespace Ui {
class QuickMessagePopup;
}
class QAbstractItemModel;
class QModelIndex;
class QTableView;
class WebClient;

// The drop-down list of quick (canned) messages under the composer's button:
// a field at its top filters the list or adds a message, a click on a message
// hands it to the composer, the delete picture of a row removes the message
// here and on the server.
//
// The list is a quick message model: three columns (the text in column 0, an
// edit and a delete column beside it) with the slots setFilter(QString),
// addNewQuickMessage(QString) and remove(int row). The popup is given a
// factory for it, so a reload can build a fresh one that reads the table again.
class QuickMessagePopup : public QFrame
{
    Q_OBJECT
public:
    using ModelFactory = std::function<QAbstractItemModel*(WebClient* webClient, QObject* parent)>;
    // Asks the user a yes/no question; true for yes.
    using Question = std::function<bool(const QString& text)>;

    // Over the quick messages table (QuickMessageModel).
    QuickMessagePopup(WebClient* webClient, QWidget* parent);
    QuickMessagePopup(WebClient* webClient, QWidget* parent, ModelFactory modelFactory);
    ~QuickMessagePopup() override;

    // Adds a quick message (stored first in the list and sent to the server).
    void prepend(const QString& text);
    void setFocusToTableView();

    QAbstractItemModel* model() const { return m_model; }
    QTableView* tableView() const;
    // The filter last handed to the model, kept across reloads.
    QString filter() const { return m_filter; }
    // For tests: how the delete question is asked (a popup sheet over the
    // main window otherwise).
    void setQuestion(Question question);

    // What the composer gets for a message: the text escaped, so it inserts
    // as HTML with no markup of its own, and its emoji as 22-pixel pictures.
    static QString insertionText(const QString& message);

signals:
    // HTML for the composer's cursor: the message escaped.
    void quickMessageClicked(const QString& message);

public slots:
    void show2();
    void setFilter(const QString& text);
    void reloadQuickMessages();

private slots:
    void onTableCellClicked(const QModelIndex& index);
    void onAddClicked();

private:
    void installModel(QAbstractItemModel* model);
    void invokeOnModel(const char* slot, const QGenericArgument& argument);

    std::unique_ptr<Ui::QuickMessagePopup> ui;
    WebClient* m_webClient;
    ModelFactory m_modelFactory;
    QAbstractItemModel* m_model = nullptr;
    QString m_filter;
    Question m_question;
};
