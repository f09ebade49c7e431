/*
 * Builds the sample viewer's form in code and hands its parts to BaseLogViewerWidget, which fills
 * the session selector and row count from the model. The widgets are created first, then laid out,
 * then given to the frame together with the model, and only after that are the sample's own
 * signals connected. Reloads come from the button and from edits of the URL filter.
 */
#include "SampleLogViewer.h"

#include "SampleWebLogModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

SampleLogViewer::SampleLogViewer(QWidget* parent)
    : BaseLogViewerWidget(parent),
      m_model(new SampleWebLogModel(this)),
      m_sessionBox(new QComboBox(this)),
      m_rowCountLabel(new QLabel(this)),
      m_autoReloadBox(new QCheckBox(QStringLiteral("Auto reload"), this)),
      m_table(new QTableView(this)),
      m_urlFilter(new QLineEdit(this)),
      m_reloadButton(new QPushButton(QStringLiteral("Reload"), this))
{
    setWindowTitle(QStringLiteral("Web Log"));
    m_sessionBox->setObjectName(QStringLiteral("sessionComboBox"));
    m_sessionBox->setMinimumWidth(220);
    m_rowCountLabel->setObjectName(QStringLiteral("rowCountLabel"));
    m_urlFilter->setPlaceholderText(QStringLiteral("URL"));
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Session:"), this));
    bar->addWidget(m_sessionBox);
    bar->addWidget(m_urlFilter, 1);
    bar->addWidget(m_autoReloadBox);
    bar->addWidget(m_reloadButton);
    bar->addWidget(m_rowCountLabel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    setSessionComboBox(m_sessionBox);
    setSessionRowCountLabel(m_rowCountLabel);
    setAutoReloadCheckBox(m_autoReloadBox);
    setTableView(m_table);
    setModel(m_model);
    // Settings for single columns need a header that already has those sections, so they come
    // after the model has been set.
    m_table->setColumnWidth(SampleWebLogModel::Time, 120);
    m_table->horizontalHeader()->setSectionResizeMode(SampleWebLogModel::Url, QHeaderView::Stretch);

    // Connected last, so resets during the set-up above do not arrive through this connection.
    connect(m_model, &SampleWebLogModel::modelReset, this, &SampleLogViewer::onModelReset);
    connect(m_reloadButton, &QPushButton::clicked, this, &SampleLogViewer::reload);
    // Fires on every edit; the model ignores text equal to its current filter.
    connect(m_urlFilter, &QLineEdit::textChanged, m_model, &SampleWebLogModel::setUrlFilter);
}

// Counts only calls that carry no row. The tests use the count to see that the frame reports an
// empty selection; valid indexes are ignored.
void SampleLogViewer::onTableClicked(const QModelIndex& index)
{
    if (!index.isValid())
        ++noSelectionCount;
}
