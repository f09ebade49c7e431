#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace kivo::test {

// Points HOME, the XDG folders and the per-user QSettings store at a fresh
// temporary folder for its lifetime, so no test touches the real home folder.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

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
