#pragma once

#include <QFile>
#include <QTemporaryDir>

namespace kivo::test {

// A temporary folder of the test process's own, as TMPDIR for the process
// and what it starts. The program's private temporary folder is one per user
// of the machine, and the program sweeps its decrypted copies there at every
// sign-in and logout: test processes side by side would sweep each other's.
// Made first in main, so everything the process makes later (suite-shared
// servers included) lives there until the process ends.
class ProcessTempDir
{
public:
    ProcessTempDir()
    {
        if (m_dir.isValid())
            qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    }

private:
    QTemporaryDir m_dir;
};

} // namespace kivo::test
