#pragma once

#include <QQmlEngine>

// The engine of every QML page of the program; pages may import the QML
// modules installed in the folder "qml" beside the program.
class KivoQmlEngine : public QQmlEngine
{
    Q_OBJECT
public:
    explicit KivoQmlEngine(QObject* parent = nullptr);
};
