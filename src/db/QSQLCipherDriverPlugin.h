#pragma once

#include <QSqlDriverPlugin>

// Qt's own SQLite driver, compiled against SQLCipher, offered as a static
// plugin under "QSQLCIPHER-STATIC". No plugin file on disk is involved.
class QSQLCipherDriverPlugin : public QSqlDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QSqlDriverFactoryInterface" FILE "QSQLCipherDriverPlugin.json")

public:
    using QSqlDriverPlugin::QSqlDriverPlugin;

    QSqlDriver* create(const QString& name) override;
};
