// Where the program's file dialogs begin: the folder of the file chosen last,
// else the user's home, never the folder the program was started in.
#include "TempHome.h"

#include "widget/ModalLoop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

namespace kivo::test {
namespace {

// What one dialog showed when it opened. If none appeared, seen stays false and the other members
// stay empty.
struct Shown
{
    bool seen = false;
    QString folder;
    QString name; // the file name the dialog offers
};

// Answers the next file dialog: notes where it began, then picks `file`, or
// cancels when that is empty.
Shown answerNextFileDialog(const std::function<QString()>& run, const QString& file)
{
    Shown shown;
    // run() blocks until its dialog closes, so the answer has to come from a timer firing inside
    // the dialog's own event loop. It is therefore started before run().
    QTimer poll;
    poll.setInterval(5);
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // At 5 ms a tick this gives up after about ten seconds, leaving seen false.
            if (++ticks > 2000)
                poll.stop();
            return;
        }
        // Stopped before answering, so a later tick cannot answer a second time.
        poll.stop();
        shown.seen = true;
        shown.folder = dialog->directory().absolutePath();
        // This is the object name inside Qt's own dialog; without such a field the name stays
        // empty.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            shown.name = edit->text();
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(file);
        // accept() is virtual, so QFileDialog's version still runs through the base pointer.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it, and checks the name
    });
    poll.start();
    run();
    return shown;
}

// Runs each test from a temporary working folder, so a dialog that fell back on the working folder
// could be told from one that began at home.
class FileDialogStartTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        // Started somewhere else than home, as from a menu or a terminal.
        m_startedIn = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_workingFolder.path()));
    }
    // The working folder belongs to the whole process, and it has to be left before the temporary
    // folder is deleted with the fixture.
    void TearDown() override { QDir::setCurrent(m_startedIn); }

    QTemporaryDir m_workingFolder;
    QString m_startedIn;
};

TEST_F(FileDialogStartTest, TheDialogsBeginWhereTheLastFileWasChosenOrAtHome)
{
    const QString chosenIn = QDir(QDir::homePath()).filePath(QStringLiteral("scans"));
    ASSERT_TRUE(QDir().mkpath(chosenIn));
    const QString scan = QDir(chosenIn).filePath(QStringLiteral("one.txt"));
    {
        // The inner scope closes the file, so it exists on disk before a dialog picks it.
        QFile file(scan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Returns a call to be made later, once the timer is running; the folder is captured by copy
    // because the argument is gone by then.
    const auto open = [](const QString& folder) {
        return [folder] { return ModalLoop::getOpenFileName(nullptr, QStringLiteral("Open"), folder); };
    };
    const auto save = [](const QString& folder) {
        return [folder] { return ModalLoop::getSaveFileName(nullptr, QStringLiteral("Save"), folder); };
    };
    struct Step
    {
        const char* what;
        std::function<QString()> run;
        QString pick;
        QString folder;
        QString name;
        bool forgetFolder;
    };
    const QString homePath = QDir::homePath();
    // The order matters. The first step picks the scan, which sets the folder the next two expect;
    // those are cancelled, and a cancel must not change it. The last two remove that folder first,
    // so home is left.
    const Step steps[] = {
        {"a full path is where it begins", open(chosenIn), scan, chosenIn, QString(), false},
        {"nothing given: the folder of the last choice", open(QString()), QString(), chosenIn, QString(), false},
        {"a suggested name: offered in that folder", save(QStringLiteral("report.pdf")), QString(), chosenIn,
         QStringLiteral("report.pdf"), false},
        {"that folder gone: home, not the working folder", open(QString()), QString(), homePath, QString(), true},
        {"a suggested name then goes home", save(QStringLiteral("report.pdf")), QString(), homePath,
         QStringLiteral("report.pdf"), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.forgetFolder)
            QDir(chosenIn).removeRecursively();
        const Shown shown = answerNextFileDialog(step.run, step.pick);
        ASSERT_TRUE(shown.seen);
        EXPECT_EQ(shown.folder.toStdString(), QDir(step.folder).absolutePath().toStdString());
        EXPECT_NE(shown.folder.toStdString(), QDir(m_workingFolder.path()).absolutePath().toStdString());
        // An empty name means the step makes no claim about the offered name.
        if (!step.name.isEmpty())
            EXPECT_EQ(shown.name.toStdString(), step.name.toStdString());
    }
}

} // namespace
} // namespace kivo::test
