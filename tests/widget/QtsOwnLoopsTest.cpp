// An ending asked for inside a loop that Qt runs in its own widgets, which
// registers nothing with the guard: the ending's work runs only once the
// thread's loop level is back at the top, and the loop is closed meanwhile as
// a cancel would close it, its answer the cancel's.

#include "util/NestedLoop.h"
#include "widget/ModalLoop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

enum class QtsLoop {
    // Qt's file dialog deletes a file on any answer but No to this one.
    DeleteQuestion,
    // Code under the dialog accepts it after the close (the print dialog
    // after its inner question returned).
    DialogAcceptedAfterTheClose,
    Menu,
    // A loop nothing can close: the work waits for it to end on its own.
    PlainLoop,
};

struct Row
{
    const char* name;
    QtsLoop loop;
    const char* cancelAnswer;
};

const Row rows[] = {
    {"DeleteQuestion", QtsLoop::DeleteQuestion, "No"},
    {"DialogAcceptedAfterTheClose", QtsLoop::DialogAcceptedAfterTheClose, "Rejected"},
    {"Menu", QtsLoop::Menu, "nothing chosen"},
    {"PlainLoop", QtsLoop::PlainLoop, "ended on its own"},
};

int level()
{
    return QThread::currentThread()->loopLevel();
}

class EndingInQtsOwnLoop : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override { NestedLoop::setQtsLoopsClose(&ModalLoop::closeQtsOwnLoops); }
    void TearDown() override { NestedLoop::setQtsLoopsClose(NestedLoop::Close()); }

    bool loopShown(QEventLoop* plain) const
    {
        switch (GetParam().loop) {
        case QtsLoop::DeleteQuestion:
        case QtsLoop::DialogAcceptedAfterTheClose:
            return QApplication::activeModalWidget() && QApplication::activeModalWidget()->isVisible();
        case QtsLoop::Menu:
            return QApplication::activePopupWidget() && QApplication::activePopupWidget()->isVisible();
        case QtsLoop::PlainLoop:
            return plain->isRunning();
        }
        return false;
    }

    // Runs the row's loop of Qt's; returns its answer.
    QString runLoop(QWidget* window, QEventLoop* plain)
    {
        switch (GetParam().loop) {
        case QtsLoop::DeleteQuestion: {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete"), QStringLiteral("Delete it?"),
                            QMessageBox::Yes | QMessageBox::No, window);
            box.exec();
            return box.standardButton(box.clickedButton()) == QMessageBox::No ? QStringLiteral("No")
                                                                               : QStringLiteral("not No");
        }
        case QtsLoop::DialogAcceptedAfterTheClose: {
            QDialog dialog(window);
            // Children of its own, as Qt's dialogs have.
            new QPushButton(QStringLiteral("Print"), &dialog);
            QObject::connect(&dialog, &QDialog::rejected, &dialog, &QDialog::accept);
            return dialog.exec() == QDialog::Accepted ? QStringLiteral("Accepted") : QStringLiteral("Rejected");
        }
        case QtsLoop::Menu: {
            QMenu menu(window);
            menu.addAction(QStringLiteral("Delete"));
            return menu.exec(window->mapToGlobal(QPoint(4, 4))) ? QStringLiteral("chosen")
                                                                : QStringLiteral("nothing chosen");
        }
        case QtsLoop::PlainLoop:
            return plain->exec() == 7 ? QStringLiteral("ended on its own") : QStringLiteral("closed");
        }
        return QString();
    }
};

TEST_P(EndingInQtsOwnLoop, TheWorkWaitsForTheTopAndTheLoopAnswersAsCancelled)
{
    QWidget window;
    window.resize(200, 120);
    window.show();
    QObject context;
    QEventLoop top; // where the program's own loop runs: level 1
    QEventLoop plain;
    int levelAsked = -1;
    int levelOfWork = -1;
    int looksAfterTheAsk = 0;
    QString answer;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        plain.exit(0);
        top.exit(99);
    });
    deadline.start(10000);
    QTimer ask;
    ask.setInterval(5);
    QObject::connect(&ask, &QTimer::timeout, [&] {
        if (levelAsked < 0 && loopShown(&plain)) {
            levelAsked = level();
            NestedLoop::whenAtTop(&context, [&] {
                levelOfWork = level();
                top.exit(0);
            });
            return;
        }
        // The plain loop ends by itself a while after the ask, the work still waiting.
        if (levelAsked > 0 && plain.isRunning() && levelOfWork < 0 && ++looksAfterTheAsk == 20)
            plain.exit(7);
    });
    ask.start();
    QTimer::singleShot(0, &context, [&] { answer = runLoop(&window, &plain); });

    ASSERT_EQ(top.exec(), 0) << "the ending's work never ran";
    EXPECT_EQ(levelAsked, 2);
    EXPECT_EQ(levelOfWork, 1) << "the work ran inside the loop of Qt's";
    EXPECT_EQ(answer, QLatin1String(GetParam().cancelAnswer));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, EndingInQtsOwnLoop, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
