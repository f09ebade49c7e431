#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace kivo::test {

struct SecretScan
{
    int filesRead = 0;
    // "<secret> in <file>" for every hit, and every file that could not be read.
    QStringList findings;
};

// Every file below the folder (hidden ones too) searched for each secret's
// UTF-8 bytes.
inline SecretScan scanForSecrets(const QString& folder, const QStringList& secrets)
{
    SecretScan scan;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            scan.findings << QStringLiteral("cannot read ") + file.fileName();
            continue;
        }
        const QByteArray content = file.readAll();
        ++scan.filesRead;
        for (const QString& secret : secrets) {
            if (content.contains(secret.toUtf8()))
                scan.findings << secret + QStringLiteral(" in ") + file.fileName();
        }
    }
    return scan;
}

} // namespace kivo::test
