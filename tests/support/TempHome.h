#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace kivo::test {

// Points HOME, the XDG folders, the per-user QSettings store and the
// machine-wide (system-scope) one at a fresh temporary folder for its
// lifetime, so no test touches the real home folder or reads the machine's
// installer values.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // A value of the installer's machine-wide store, as the installer writes
    // it; an invalid value removes the key.
    static void setInstallerValue(const QString& key, const QVariant& value);

private:
    QTemporaryDir m_dir;
    QMap<QByteArray, QByteArray> m_saved;
};

class TempHomeTest : public ::testing::Test
{
protected:
    TempHome home;
};

} // namespace kivo::test
