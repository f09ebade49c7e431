/*
 * Puts a label and six buttons in a column and turns each click into calls on the web client or on
 * OnCallGroupsDao. The counts come from the default database connection, read afresh in
 * updateLabel and at the start of a burst; the other buttons leave the label as it is. The web
 * client is held weakly, and without one the request buttons send nothing.
 */
#include "debug/dashboard/CodeDebugWidget.h"

#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "webclient/WebClient.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStringList>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

CodeDebugWidget::CodeDebugWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CodeDebugWidget"));
    setWindowTitle(QStringLiteral("Code Debug"));
    resize(400, 230);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_statsLabel = new QLabel(QStringLiteral("TextLabel"), this);
    m_statsLabel->setObjectName(QStringLiteral("statsLabel"));
    layout->addWidget(m_statsLabel);
    // Object name and slot name fit Qt's on_<name>_clicked pattern, but the connection is made
    // here by pointer. Calling connectSlotsByName on this widget as well would run each slot twice
    // per click.
    const auto button = [&](const char* name, const QString& text, void (CodeDebugWidget::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        connect(b, &QPushButton::clicked, this, slot);
    };
    button("pushButton", QStringLiteral("Get OnCall Group Test"), &CodeDebugWidget::on_pushButton_clicked);
    button("getAllOnCallGroupsButton", QStringLiteral("Get All OnCall Groups Test"),
           &CodeDebugWidget::on_getAllOnCallGroupsButton_clicked);
    button("getOnCallGroupsUpdatesSince0Button", QStringLiteral("Get OnCall Group Updates 0"),
           &CodeDebugWidget::on_getOnCallGroupsUpdatesSince0Button_clicked);
    button("clearJsonCacheButton", QStringLiteral("Clear Json Cache"),
           &CodeDebugWidget::on_clearJsonCacheButton_clicked);
    button("clearObjectCacheButton", QStringLiteral("Clear Object Cache"),
           &CodeDebugWidget::on_clearObjectCacheButton_clicked);
    button("reloadCacheButton", QStringLiteral("Reload Cache"), &CodeDebugWidget::on_reloadCacheButton_clicked);
    // Replaces the placeholder text, so it has to come after the label is made.
    updateLabel();
}

CodeDebugWidget::~CodeDebugWidget() = default;

void CodeDebugWidget::setWebClient(WebClient* webClient)
{
    m_webClient = webClient;
}

void CodeDebugWidget::showCounts(int contacts, int groups, int test)
{
    m_statsLabel->setText(QStringLiteral("Contacts: %1, OnCall groups: %2, Test: %3").arg(contacts).arg(groups).arg(test));
}

void CodeDebugWidget::updateLabel()
{
    const QSqlDatabase db = QSqlDatabase::database();
    // The third number here is the fixed upper limit, 100; a burst replaces it with the number of
    // requests it really queues.
    showCounts(KivoUserDao::count(db), OnCallGroupsDao::selectAll(db).size(), TestSize);
}

void CodeDebugWidget::on_pushButton_clicked()
{
    const QSqlDatabase db = QSqlDatabase::database();
    const int contacts = KivoUserDao::count(db);
    const QList<OnCallGroup> groups = OnCallGroupsDao::selectAll(db);
    // The smallest of the three keeps groups.at(j) in range. With 250 contacts and 40 groups n is
    // 40; with 5 contacts and 300 groups it is 5. If either table is empty n is 0 and nothing is
    // posted.
    const int n = std::min({contacts, static_cast<int>(groups.size()), TestSize});
    showCounts(contacts, groups.size(), n);
    QStringList ids;
    for (int j = 0; j < n; ++j)
        ids << groups.at(j).kivoId;
    // The job only posts; each call runs on the GUI thread, where the web
    // client lives and is looked at only then (it may have gone meanwhile).
    QPointer<WebClient> client = m_webClient;
    // The job may run after this method has returned, so it takes copies of the pointer and the
    // ids. One thread posts all the calls to one receiver, which keeps them in list order.
    QThreadPool::globalInstance()->start([client, ids] {
        for (const QString& id : ids)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [client, id] {
                    if (client)
                        client->getOnCallGroupSlot(id);
                },
                Qt::QueuedConnection);
    });
}

void CodeDebugWidget::on_getAllOnCallGroupsButton_clicked()
{
    if (m_webClient)
        m_webClient->getAllOnCallGroups({}, nullptr);
}

void CodeDebugWidget::on_getOnCallGroupsUpdatesSince0Button_clicked()
{
    if (m_webClient)
        m_webClient->getOnCallUpdatesSince(0);
}

void CodeDebugWidget::on_clearJsonCacheButton_clicked()
{
    // The caches are reached through static functions of OnCallGroupsDao, so clearing them affects
    // its other callers too.
    OnCallGroupsDao::clearJsonCache();
}

void CodeDebugWidget::on_clearObjectCacheButton_clicked()
{
    OnCallGroupsDao::clearObjectCache();
}

void CodeDebugWidget::on_reloadCacheButton_clicked()
{
    OnCallGroupsDao::preloadAndParseAsync(QSqlDatabase::database());
}
