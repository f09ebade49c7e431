/*
 * Runs the drop-down in which the user filters, adds, picks and deletes quick messages. One line
 * edit serves as both filter and input: typing narrows the table, Return or the add button stores
 * the text. The popup holds its model as a plain item model and calls its slots by name, so a
 * factory can supply another one. A click on a message hides the popup and emits the text ready
 * for insertion, while a click on the delete column asks first. The current filter is kept here so
 * that it survives a reload of the model.
 */
#include "ui/mainwindow/QuickMessagePopup.h"

#include "emoji/Emoticon.h"
#include "qslog/QsLog.h"
#include "ui/UiResources.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuickMessageDelegate.h"
#include "ui/mainwindow/chat/QuickMessageModel.h"
#include "widget/PopupSheet.h"
#include "widget/WidgetResources.h"

#include "ui_QuickMessagePopup.h"

#include <QHeaderView>

namespace {

// QuickMessageDelegate compares with the plain numbers 1 and 2, so a change of order here has to
// be made there too.
constexpr int textColumn = 0;
constexpr int editColumn = 1;
constexpr int deleteColumn = 2;

} // namespace

QuickMessagePopup::QuickMessagePopup(WebClient* webClient, QWidget* parent)
    : QuickMessagePopup(webClient, parent, [](WebClient* client, QObject* owner) {
          return new QuickMessageModel(client, owner);
      })
{
}

QuickMessagePopup::QuickMessagePopup(WebClient* webClient, QWidget* parent, ModelFactory modelFactory)
    : QFrame(parent, Qt::Popup), ui(std::make_unique<Ui::QuickMessagePopup>()), m_webClient(webClient),
      m_modelFactory(std::move(modelFactory)), m_question([](const QString& text) {
          // The question quotes the quick message: its text stays out of the log.
          return PopupSheet::execQuestion(MainWindow::findMainWindow(), text,
                                          QStringLiteral("Delete quick message? (text not logged)"));
      })
{
    // Registration comes before setupUi() and the delegate, which both may load pictures from the
    // resources.
    UiResources::ensureRegistered();
    WidgetResources::ensureRegistered();
    ui->setupUi(this);
    installModel(m_modelFactory(m_webClient, this));

    ui->tableView->setItemDelegate(new QuickMessageDelegate(ui->tableView));
    // Without tracking, the viewport gets mouse moves only while a button is down, and the row
    // highlight would not follow the pointer.
    ui->tableView->setMouseTracking(true);
    ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);

    connect(ui->tableView, &QTableView::activated, this, &QuickMessagePopup::onTableCellClicked);
    connect(ui->tableView, &QTableView::clicked, this, &QuickMessagePopup::onTableCellClicked);
    connect(ui->addButton, &QPushButton::clicked, this, &QuickMessagePopup::onAddClicked);
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &QuickMessagePopup::onAddClicked);
    // textEdited reports the user's typing but not changes made by code, so clearing the field in
    // onAddClicked() does not reset the filter by itself.
    connect(ui->lineEdit, &QLineEdit::textEdited, this, &QuickMessagePopup::setFilter);
}

QuickMessagePopup::~QuickMessagePopup() = default;

// The model has to be set before the header is touched, because the sections exist only once the
// model supplies columns. In a viewport 300 wide, the hidden edit column and the 21 of the delete
// column leave 279 for the text.
void QuickMessagePopup::installModel(QAbstractItemModel* model)
{
    m_model = model;
    ui->tableView->setModel(model);
    // A new model brings new header sections: their sizes are set again.
    QHeaderView* header = ui->tableView->horizontalHeader();
    // The style's minimum would make the picture columns wider than they are.
    header->setMinimumSectionSize(20);
    header->setSectionResizeMode(textColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(editColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(deleteColumn, QHeaderView::Fixed);
    header->resizeSection(editColumn, 20);
    header->resizeSection(deleteColumn, 21);
    ui->tableView->setColumnHidden(editColumn, true);
}

// The slot is looked up by name at run time, so a renamed slot or a different argument type still
// compiles and shows up only as the logged error. The direct connection runs the slot before this
// returns, so callers can rely on its effect.
void QuickMessagePopup::invokeOnModel(const char* slot, const QGenericArgument& argument)
{
    if (!QMetaObject::invokeMethod(m_model, slot, Qt::DirectConnection, argument))
        QLOG_ERROR() << "The quick message model has no slot" << slot;
}

QTableView* QuickMessagePopup::tableView() const
{
    return ui->tableView;
}

void QuickMessagePopup::setQuestion(Question question)
{
    m_question = std::move(question);
}

QString QuickMessagePopup::insertionText(const QString& message)
{
    // The composer holds emoji as 22-pixel pictures; its send path turns them
    // back into characters.
    return Emoticon::textToHtml(message, 22, nullptr, Emoticon::PictureSources::Paths);
}

void QuickMessagePopup::prepend(const QString& text)
{
    // Takes the same slot as the add button, but without the trimming and the check for empty text
    // done in onAddClicked().
    invokeOnModel("addNewQuickMessage", Q_ARG(QString, text));
}

void QuickMessagePopup::setFocusToTableView()
{
    ui->tableView->setFocus(Qt::OtherFocusReason);
}

void QuickMessagePopup::show2()
{
    ui->tableView->clearSelection();
    show();
}

void QuickMessagePopup::setFilter(const QString& text)
{
    // "  Hello " is kept as "hello"; reloadQuickMessages() hands this stored form to the next
    // model.
    m_filter = text.trimmed().toLower();
    invokeOnModel("setFilter", Q_ARG(QString, m_filter));
}

// Replaces the model with a fresh one from the factory. The view lets go of the old model before
// it is deleted, and the new one gets the filter before the view sees it, so the unfiltered list
// does not appear in between. m_model is set ahead of installModel() because invokeOnModel() calls
// whatever it points to.
void QuickMessagePopup::reloadQuickMessages()
{
    const QString filter = m_filter;
    QAbstractItemModel* old = m_model;
    ui->tableView->setModel(nullptr);
    delete old;
    m_model = nullptr;
    QAbstractItemModel* model = m_modelFactory(m_webClient, this);
    m_model = model;
    invokeOnModel("setFilter", Q_ARG(QString, filter));
    installModel(model);
}

void QuickMessagePopup::onAddClicked()
{
    const QString text = ui->lineEdit->text().trimmed();
    if (text.isEmpty())
        return;
    invokeOnModel("addNewQuickMessage", Q_ARG(QString, text));
    ui->lineEdit->clear();
    // The typed text was also the filter; resetting it brings the full list back.
    setFilter(QString());
}

void QuickMessagePopup::onTableCellClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QString message = index.sibling(index.row(), textColumn).data(Qt::DisplayRole).toString();
    if (index.column() == textColumn) {
        // The popup is hidden before the signal goes out, so receivers run with it already closed.
        hide();
        emit quickMessageClicked(insertionText(message));
        return;
    }
    if (index.column() != deleteColumn)
        return;
    const int row = index.row();
    if (m_question(QStringLiteral("Delete message?\n") + message))
        invokeOnModel("remove", Q_ARG(int, row));
    // The question took the focus, and so the popup, away.
    ui->tableView->clearSelection();
    show();
}
