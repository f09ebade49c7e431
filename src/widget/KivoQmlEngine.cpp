/*
 * Sets up the import path for QML modules and loads pages into views, turning a failed load into
 * log lines.
 */
#include "widget/KivoQmlEngine.h"

#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QQuickWidget>

KivoQmlEngine::KivoQmlEngine(QObject* parent)
    : QQmlEngine(parent)
{
    addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
}

bool KivoQmlEngine::loadPage(QQuickWidget* view, const QUrl& page, const char* what)
{
    view->setSource(page);
    // Only Error counts as failure: a page still loading returns true, and errors it meets later
    // are not logged by this call.
    if (view->status() != QQuickWidget::Error)
        return true;
    for (const QQmlError& error : view->errors())
        QLOG_ERROR() << what << "failed to load:" << error.toString();
    return false;
}
