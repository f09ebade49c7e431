/*
 * Fills a table with the tracker's documents, one page at a time, and hides the rows that don't
 * match the search text. A reload empties the table and asks for page 1; each reply that brings
 * documents appends its rows, filters again and asks for the next page, until an empty page or an
 * error ends the listing. Replies carry the number of the listing they belong to, so those of an
 * earlier reload are dropped. The ticket widget sets only its name, size and title.
 */
#include "ui/settings/AssemblaListWidgets.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaDocument.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaDocumentsWebService.h"
#include "widget/PopupSheet.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

AssemblaDocumentListWidget::AssemblaDocumentListWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AssemblaDocumentListWidget"));
    setWindowTitle(QStringLiteral("Documents"));
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(QStringLiteral("Search:"));
    label->setObjectName(QStringLiteral("label"));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchLineEdit"));
    row->addWidget(label);
    row->addWidget(m_search);
    layout->addLayout(row);
    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Type")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    // textEdited comes from the user's typing, not from setText(), so code that sets the search
    // text has to call applySearch() itself.
    connect(m_search, &QLineEdit::textEdited, this, &AssemblaDocumentListWidget::onSearchTextEdited);
    reload();
}

AssemblaDocumentListWidget::~AssemblaDocumentListWidget() = default;

void AssemblaDocumentListWidget::reload()
{
    // Outdates requests still under way: if listing 1 waits for page 3, the count becomes 2 and
    // that late reply can't add rows to the emptied table.
    ++m_listing;
    m_table->setRowCount(0);
    m_loading = true;
    getPage(1);
}

void AssemblaDocumentListWidget::onSearchTextEdited(const QString&)
{
    applySearch();
}

// Matches the Name column only, ignoring case and outer spaces; an empty search shows all rows.
void AssemblaDocumentListWidget::applySearch()
{
    const QString text = m_search->text().trimmed();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* name = m_table->item(row, 0);
        m_table->setRowHidden(row, !text.isEmpty() && !(name && name->text().contains(text, Qt::CaseInsensitive)));
    }
}

void AssemblaDocumentListWidget::getPage(int page)
{
    kx::web::AssemblaDocumentsWebService::ListParams params;
    params.page = page;
    params.perPage = PageSize;
    const QPointer<AssemblaDocumentListWidget> guard(this);
    const int listing = m_listing;
    kx::web::AssemblaDocumentsWebService().list(
        params, [guard, listing, page](const kx::web::KivoWebError& error,
                                       const std::vector<kx::AssemblaDocument>& documents) {
            // The guard is tested first, since the widget may be gone when the reply comes.
            if (!guard || guard->m_listing != listing)
                return;
            AssemblaDocumentListWidget* self = guard;
            if (!error.isSuccess()) {
                // Loading ends and listeners are told before the warning appears. Rows from
                // earlier pages stay.
                self->m_loading = false;
                emit self->loadFinished(false);
                PopupSheet::execWarning(self, self->windowTitle(),
                                        QStringLiteral("Cannot retrieve Assembla documents.\nError: ") +
                                            QString::fromStdString(error.toString()));
                return;
            }
            // A short page doesn't end the listing: with documents on pages 1 and 2, page 3 is
            // still requested and comes back empty.
            if (documents.empty()) {
                self->m_loading = false;
                emit self->loadFinished(true);
                return;
            }
            for (const kx::AssemblaDocument& document : documents) {
                const int row = self->m_table->rowCount();
                self->m_table->insertRow(row);
                int column = 0;
                for (const std::string* text : {&document.name, &document.createdAt, &document.contentType})
                    self->m_table->setItem(row, column++, new QTableWidgetItem(QString::fromStdString(*text)));
            }
            // New rows start out visible, so a search typed during loading must be applied to
            // them.
            self->applySearch();
            self->getPage(page + 1);
        });
}

AssemblaTicketListWidget::AssemblaTicketListWidget(QWidget* parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AssemblaTicketListWidget"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("Tickets"));
}
