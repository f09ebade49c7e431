/*
 * Hosts a QML page in a see-through child widget and emits shown() on each show event. The
 * constructor makes the engine, then the view that runs on it, then loads the page, which reaches
 * its data and this panel through two context properties. The destructor unloads the page before
 * it deletes view and engine.
 */
#include "widget/NotificationsPopup.h"

#include "widget/KivoQmlEngine.h"
#include "widget/NotificationsManager.h"
#include "widget/WidgetResources.h"

#include <QQmlContext>
#include <QQuickWidget>
#include <QVBoxLayout>

NotificationsPopup::NotificationsPopup(QWidget* parent)
    : QWidget(parent)
{
    WidgetResources::ensureRegistered();
    resize(205, 136);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);

    m_engine = new KivoQmlEngine(this);
    m_quickWidget = new QQuickWidget(m_engine, this);
    m_quickWidget->resize(size());
    m_quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_quickWidget->setAttribute(Qt::WA_AlwaysStackOnTop);
    m_quickWidget->setClearColor(Qt::transparent);

    QQmlContext* context = m_engine->rootContext();
    // Both names are set before the page loads, or its bindings would first evaluate without them.
    context->setContextProperty(QStringLiteral("notificationsManager"), NotificationsManager::instance());
    context->setContextProperty(QStringLiteral("notificationsPopup"), this);
    KivoQmlEngine::loadPage(m_quickWidget, QUrl(QStringLiteral("qrc:/qml/NotificationsPopup.qml")),
                            "Notifications page");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_quickWidget);
}

NotificationsPopup::~NotificationsPopup()
{
    // The page refers to the panel: it goes while the panel still exists, and
    // the view before the engine it runs on.
    m_quickWidget->setSource(QUrl());
    delete m_quickWidget;
    delete m_engine;
}

void NotificationsPopup::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit shown();
}
