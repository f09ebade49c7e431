// An attachment in the program's own main window: Alice picks a file with
// the composer's paper clip and the desktop's file dialog, sends it to Bob,
// sees it on her chat page with the icon of its type, clicks it, and the
// desktop's viewer of that type (a fake one from the test's own XDG folders)
// is handed her file; once her file is gone, the click asks first and "Open"
// hands the viewer a decrypted copy.

#include "SignedInProgram.h"

#include "ChatPageTexts.h"
#include "ProgramWindows.h"

#include "core/connect/AttachmentManager.h"
#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "util/SettingsHelper.h"
#include "util/platform/DesktopApplications.h"
#include "widget/PopupSheet.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextEdit>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>

#include <utility>
#include <vector>

namespace {

using kivo::test::chooseInFileDialog;
using kivo::test::processEventsUntil;

class AttachmentInTheProgram : public kivo::test::SignedInProgram
{
protected:
    // Only the test's associations: its own applications folder, the
    // system's MIME database, no desktop of the machine's.
    void beforeApplication() override
    {
        for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system/share"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system/xdg"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
        QDir().mkpath(home.filePath(QStringLiteral("system/share")));
        QFile::link(QStringLiteral("/usr/share/mime"), home.filePath(QStringLiteral("system/share/mime")));

        // The viewer copies the file it is given beside the test's home.
        const QString viewer = home.filePath(QStringLiteral("bin/fake-viewer"));
        QDir().mkpath(QFileInfo(viewer).absolutePath());
        writeFile(viewer, QStringLiteral("#!/bin/sh\ncat \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                              .arg(viewed())
                              .toUtf8());
        QFile::setPermissions(viewer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The user's own folders, as the temporary home set them.
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QDir().mkpath(applications);
        writeFile(applications + QStringLiteral("/fake-viewer.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=\"%1\" %f\n")
                      .arg(viewer)
                      .toUtf8());
        QDir().mkpath(config);
        writeFile(config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ntext/plain=fake-viewer.desktop\n");
    }

    void TearDown() override
    {
        SignedInProgram::TearDown();
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString viewed() const { return home.filePath(QStringLiteral("viewed.txt")); }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }

private:
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(AttachmentInTheProgram, ASentFileShowsItsIconAndOpensInTheDesktopsViewerThenDecryptedAfterTheQuestion)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    auto* chat = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
    ASSERT_TRUE(chat);
    const Ui_ChatWidget* form = chat->form();

    // A conversation with Bob, open on the pane.
    QString error;
    const auto first = application->session()->sendText(bob.kivoId, QStringLiteral("Results attached"), &error);
    ASSERT_TRUE(first) << error.toStdString();
    chat->openConversation(first->conversationId);
    ASSERT_TRUE(processEventsUntil([&] { return chat->isVisible(); }, 10000));

    const QByteArray content = "Potassium 4.1 mmol/L\nSodium 139 mmol/L\n";
    const QString source = home.filePath(QStringLiteral("labs.txt"));
    writeFile(source, content);
    {
        platform::DesktopApplication viewer;
        ASSERT_TRUE(platform::defaultApplicationFor(source, &viewer)) << "the test's viewer is not the default";
    }
    const std::shared_ptr<bool> chosen = chooseInFileDialog(source);
    QTest::mouseClick(form->attachButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return *chosen; }, 10000));
    form->textEdit->setFocus();
    QTest::keyClicks(form->textEdit, QStringLiteral("Lab results"));
    QTest::mouseClick(form->sendButton, Qt::LeftButton);

    // On the page: the file's name beside the picture of its type.
    QWebFrame* frame = form->webView2->page()->mainFrame();
    QWebElement link;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            link = frame->findFirstElement(QStringLiteral("a.attachment2"));
            return !link.isNull();
        },
        20000));
    EXPECT_EQ(link.findFirst(QStringLiteral(".attachment-filename")).toPlainText(), QStringLiteral("labs.txt"));
    const QWebElement picture = link.findFirst(QStringLiteral("img"));
    EXPECT_TRUE(picture.attribute(QStringLiteral("src")).startsWith(QLatin1String("data:image/")));
    EXPECT_GT(picture.attribute(QStringLiteral("width")).toInt(), 0);

    // Once it is at the file server, a click on it opens it.
    const auto status = [] {
        QSqlQuery query(QSqlDatabase::database());
        return query.exec(QStringLiteral("SELECT status FROM message_attachment ORDER BY id DESC LIMIT 1")) &&
                       query.next()
                   ? query.value(0).toInt()
                   : -1;
    };
    ASSERT_TRUE(processEventsUntil([&] { return status() == core::connect::ChatMessageAttachment::Sent; }, 20000))
        << "status " << status();

    const auto clickTheAttachment = [&] {
        frame->evaluateJavaScript(QStringLiteral("document.querySelector('a.attachment2').scrollIntoView();"));
        // The picture: the link wraps a table, whose box the link's own may not cover.
        const QPoint at = frame->findFirstElement(QStringLiteral("a.attachment2 img")).geometry().center() -
                          frame->scrollPosition();
        QTest::mouseClick(form->webView2, Qt::LeftButton, Qt::NoModifier, at);
    };
    const auto viewedContent = [&] {
        QFile opened(viewed());
        return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
    };

    // Her own file, as she sent it: the viewer gets it without a question.
    clickTheAttachment();
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(viewed()); }, 20000));
    EXPECT_EQ(viewedContent(), content);

    // Once her file is gone, the click asks first. The conversation closes
    // while the question is up (its messages deleted with it), and "Open"
    // still hands the viewer a decrypted copy of the stored encrypted file.
    ASSERT_TRUE(QFile::remove(viewed()));
    ASSERT_TRUE(QFile::remove(source));
    bool asked = false;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* sheet = qobject_cast<PopupSheet*>(widget);
            if (sheet && sheet->isVisible() && sheet->infoText().contains(QLatin1String("attachment is encrypted"))) {
                asked = true;
                answer.stop();
                chat->closeConversation();
                sheet->performPrimaryAction();
                return;
            }
        }
    });
    answer.start();
    clickTheAttachment();
    ASSERT_TRUE(processEventsUntil([&] { return asked; }, 10000));
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(viewed()); }, 20000));
    EXPECT_EQ(viewedContent(), content);
}

// What a decryption cut short by a crash leaves in the folder of decrypted
// copies (the copy and the atomic writer's temporary file, with no row) is
// gone after the sign-in, and again after the logout; the encrypted files
// in the user's attachment folder stay.
TEST_F(AttachmentInTheProgram, PlainCopiesNoRowKnowsAreGoneAfterTheSignInAndAfterTheLogout)
{
    const QDir decrypted(core::connect::AttachmentManager::decryptedDirectoryFor(alice.kivoId));
    ASSERT_FALSE(decrypted.path().isEmpty());
    const QString encrypted = QDir(SettingsHelper::dataDirPath(alice.kivoId, {QStringLiteral("attachments")}))
                                  .filePath(QStringLiteral("d41d8"));
    const QStringList leftByACrash{QStringLiteral("ward-round-a1B2c3.pdf"),
                                   QStringLiteral("ward-round-a1B2c3.pdf.Qk3mP1")};
    const auto leave = [&] {
        ASSERT_TRUE(QDir().mkpath(decrypted.path()));
        for (const QString& name : leftByACrash)
            writeFile(decrypted.filePath(name), "Jane Roe, record 4711");
    };
    const auto left = [&] { return decrypted.entryList(QDir::Files | QDir::Hidden | QDir::System); };

    leave();
    ASSERT_EQ(left().size(), leftByACrash.size());
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    EXPECT_EQ(left(), QStringList()) << "after the sign-in";

    leave();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(encrypted).absolutePath()));
    writeFile(encrypted, "encrypted bytes");
    application->logout(QString());
    ASSERT_TRUE(
        processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_EQ(left(), QStringList()) << "after the logout";
    EXPECT_TRUE(QFile::exists(encrypted));
}

} // namespace
