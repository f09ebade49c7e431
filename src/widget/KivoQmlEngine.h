#pragma once

#include <QQmlEngine>

class QQuickWidget;
class QUrl;

// The engine of every QML page of the program; pages may import the QML
// modules installed in the folder "qml" beside the program.
class KivoQmlEngine : public QQmlEngine
{
    Q_OBJECT
public:
    explicit KivoQmlEngine(QObject* parent = nullptr);

    // Shows the page in the view; a page that fails to load is logged as
    // `what` with each of its errors. False then.
    static bool loadPage(QQuickWidget* view, const QUrl& page, const char* what);
};
