// Decrypted copies outlive no run of the program: a picture Bob sent is
// opened in Alice's program (the application object as the program makes it,
// in a process of its own), the program is killed with its copy in clear on
// disk, and the program kivoDesktop, started again on the same computer
// account, signs in as another user: by then nothing of Alice's picture is
// left in clear anywhere in the temporary folder or in her data folder.

#include "EndToEndFixture.h"
#include "PictureBytes.h"
#include "ProgramPaths.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using kivo::test::HeadlessProcess;
using kivo::test::processEventsUntil;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DecryptedCopiesAfterAKill : public kivo::test::EndToEnd
{
protected:
    DecryptedCopiesAfterAKill() : application(argc, argv) {}

    void TearDown() override
    {
        if (alicesProgram)
            alicesProgram->kill();
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(5000);
        }
        EndToEnd::TearDown();
    }

    // The computer account both programs run under: the test's home, its
    // temporary folder, and a desktop whose one viewer of pictures records
    // the path it was given and exits at once, as a viewer that hands the
    // file to one already running does (the program then keeps its copy).
    QProcessEnvironment account()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString system = home.filePath(QStringLiteral("system"));
        QDir().mkpath(system + QStringLiteral("/share"));
        QDir().mkpath(system + QStringLiteral("/xdg"));
        QFile::link(QStringLiteral("/usr/share/mime"), system + QStringLiteral("/share/mime"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("TMPDIR"), tempDir);
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), system + QStringLiteral("/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), system + QStringLiteral("/xdg"));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        // No desktop keyring: the key files' secret stays in a file of the home.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QString viewer = home.filePath(QStringLiteral("bin/recording-viewer"));
        writeFile(viewer, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                              .arg(viewedPath())
                              .toUtf8());
        QFile::setPermissions(viewer,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString applications =
            QProcessEnvironment::systemEnvironment().contains(QStringLiteral("XDG_DATA_HOME"))
                ? qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications")
                : home.filePath(QStringLiteral(".local/share/applications"));
        writeFile(applications + QStringLiteral("/recording-viewer.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Recording viewer\nExec=\"%1\" %f\n")
                      .arg(viewer)
                      .toUtf8());
        const QString config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                                   ? qEnvironmentVariable("XDG_CONFIG_HOME")
                                   : home.filePath(QStringLiteral(".config"));
        writeFile(config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\nimage/png=recording-viewer.desktop\n");
        return environment;
    }

    QString viewedPath() const { return home.filePath(QStringLiteral("viewed-path.txt")); }

    // The files under the folder that hold the picture's bytes, whole or in part.
    static QStringList filesHolding(const QString& folder, const QByteArray& picture)
    {
        const QByteArray middle = picture.mid(picture.size() / 3, 48);
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (readFile(path).contains(middle))
                found << path;
        }
        return found;
    }

    static QJsonObject perform(HeadlessProcess& driver, const QString& command, const QString& answer)
    {
        const size_t from = driver.eventCount();
        driver.command(command);
        return driver.waitFor(answer, {}, 45000, from);
    }

    static bool ok(const QJsonObject& answer) { return answer.value(QStringLiteral("ok")).toBool(); }

    // The test's own event loop, for the servers and the processes it talks to.
    int argc = 1;
    char name[18] = "application_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application;
    std::unique_ptr<HeadlessProcess> alicesProgram;
    std::unique_ptr<QProcess> program;
};

TEST_F(DecryptedCopiesAfterAKill, NothingOfAnOpenedPictureInClearOutlivesTheRunForTheNextUser)
{
    // A picture whose bytes no file has by chance.
    QImage image(120, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 13) % 256, (x * y) % 256));
    const QByteArray picture = kivo::test::encodedPicture(image);
    const QString pictureName = QStringLiteral("ward-round.png");
    QTemporaryDir outside;
    const QString source = outside.filePath(pictureName);
    writeFile(source, picture);

    const QProcessEnvironment environment = account();
    alicesProgram = std::make_unique<HeadlessProcess>();
    ASSERT_TRUE(alicesProgram->start(
        {QStringLiteral("--data-dir"), alice.dataDir, QStringLiteral("--web-server"), service.url(),
         QStringLiteral("--ca-file"), service.caCertificatePath(), QStringLiteral("--sip-server"),
         peers.sipServer(), QStringLiteral("--sip-hosts-file"), kamailio->hostsFile()},
        environment, kivo::test::guiDriverProgram()));
    ASSERT_FALSE(alicesProgram->waitFor(QStringLiteral("ready")).isEmpty())
        << alicesProgram->standardError().toStdString();
    ASSERT_TRUE(ok(perform(*alicesProgram, QStringLiteral("login %1 %2").arg(alice.email, alice.password),
                           QStringLiteral("logged-in"))))
        << alicesProgram->standardError().right(4000).toStdString();

    // Bob sends the picture, and his session ends.
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    bobSession->command(QStringLiteral("send-file %1 %2 Ward round").arg(alice.kivoId, source));
    ASSERT_TRUE(
        ok(perform(*alicesProgram, QStringLiteral("recent-top Ward round"), QStringLiteral("recent-top"))))
        << alicesProgram->transcript().toStdString();
    EXPECT_EQ(bobSession->logout(), 0);

    // Alice opens it: the viewer gets a decrypted copy, which the program keeps.
    ASSERT_TRUE(ok(perform(*alicesProgram, QStringLiteral("open-top"), QStringLiteral("opened"))));
    ASSERT_TRUE(
        ok(perform(*alicesProgram, QStringLiteral("page-attachments 1"), QStringLiteral("attachments"))))
        << alicesProgram->transcript().toStdString();
    ASSERT_TRUE(ok(perform(*alicesProgram, QStringLiteral("open-attachment %1").arg(pictureName),
                           QStringLiteral("opening"))))
        << alicesProgram->transcript().toStdString() << alicesProgram->standardError().right(4000).toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(viewedPath()); }, 30000))
        << alicesProgram->standardError().right(4000).toStdString();
    const QString copy = QString::fromLocal8Bit(readFile(viewedPath()));
    EXPECT_EQ(readFile(copy), picture) << copy.toStdString();
    EXPECT_TRUE(copy.startsWith(tempDir + QLatin1Char('/'))) << copy.toStdString();

    // Killed: nothing of the program's own clean-up runs.
    alicesProgram->kill();
    ASSERT_EQ(filesHolding(tempDir, picture), QStringList{copy});

    // The program again, on the same account, signed in as Bob.
    program = std::make_unique<QProcess>();
    QProcessEnvironment programEnvironment = environment;
    programEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program->setProcessEnvironment(programEnvironment);
    const QString log = home.filePath(QStringLiteral("program-logs/support.log"));
    program->start(kivo::test::kivoProgram(),
                   {QStringLiteral("--data-dir"), alice.dataDir, QStringLiteral("--log-file"), log,
                    QStringLiteral("--web-server"), service.url(), QStringLiteral("--ignore-ssl-errors"),
                    QStringLiteral("--disable-sip"), QStringLiteral("--auto-login"),
                    QStringLiteral("--prefill-username"), bob.email, QStringLiteral("--prefill-password"),
                    bob.password});
    ASSERT_TRUE(program->waitForStarted(10000));
    ASSERT_TRUE(processEventsUntil(
        [&] { return readFile(log).contains("SIP is disabled by command line option"); }, 30000))
        << "not signed in; the log's end:\n"
        << readFile(log).right(3000).toStdString();

    EXPECT_EQ(filesHolding(tempDir, picture), QStringList());
    EXPECT_EQ(filesHolding(alice.dataDir, picture), QStringList());
    ::kill(program->processId(), SIGTERM);
    EXPECT_TRUE(program->waitForFinished(20000));
}

} // namespace
