#include "widget/KivoQmlEngine.h"

#include <QCoreApplication>

KivoQmlEngine::KivoQmlEngine(QObject* parent)
    : QQmlEngine(parent)
{
    addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
}
