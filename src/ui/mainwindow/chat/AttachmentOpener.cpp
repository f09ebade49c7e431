#include "ui/mainwindow/chat/AttachmentOpener.h"

#include "core/Crypto.h"
#include "core/connect/AttachmentManager.h"
#include "qslog/QsLog.h"
#include "util/ThreadPool.h"
#include "util/platform/DefaultHandler.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

// Types the desktop would run rather than show: programs, libraries and
// scripts (which all descend from application/x-executable in the shared
// MIME database), desktop entries, and the Windows programs a Wine install
// would start.
bool isRunnableType(const QMimeType& type)
{
    static const QStringList runnable{
        QStringLiteral("application/x-executable"),        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-shellscript"),       QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-java-archive"),      QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-ms-shortcut")};
    for (const QString& name : runnable)
        if (type.inherits(name))
            return true;
    return false;
}

// Suffixes refused whatever the MIME database makes of them: launchers and
// script kinds it may not know, and the programs the composer refuses to send.
bool isRunnableSuffix(const QString& fileName)
{
    static const QStringList refused{
        QStringLiteral("exe"),     QStringLiteral("bat"),  QStringLiteral("cmd"),
        QStringLiteral("com"),     QStringLiteral("msi"),  QStringLiteral("scr"),
        QStringLiteral("sh"),      QStringLiteral("bash"), QStringLiteral("desktop"),
        QStringLiteral("run"),     QStringLiteral("bin"),  QStringLiteral("appimage"),
        QStringLiteral("jar"),     QStringLiteral("py"),   QStringLiteral("pl"),
        QStringLiteral("rb"),      QStringLiteral("js"),   QStringLiteral("vbs"),
        QStringLiteral("ps1"),     QStringLiteral("lnk"),  QStringLiteral("url"),
        QStringLiteral("command"), QStringLiteral("elf")};
    return refused.contains(QFileInfo(fileName).suffix().toLower());
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

AttachmentOpener::AttachmentOpener(QWidget* parent) : QObject(parent), m_parent(parent)
{
    m_choiceProvider = [](QWidget* owner, const QString&) {
        std::unique_ptr<PopupSheet> sheet(PopupSheet::questionPopup(
            owner,
            tr("<html>The attachment is encrypted. You can <strong>Open</strong> and view it or "
               "<strong>Save</strong> unencrypted in your private folder if you want to modify it.</html>")));
        sheet->setPrimaryActionText(tr("Open"));
        sheet->setExtraActionText(tr("Save As…"));
        sheet->setSecondaryActionText(tr("Cancel"));
        const int answer = sheet->exec();
        return answer == 1 ? Choice::Open : answer == 2 ? Choice::SaveAs : Choice::Cancel;
    };
    m_savePathProvider = [](QWidget* owner, const QString& suggested) {
        const QString suffix = QFileInfo(suggested).suffix();
        QString filter = tr("All Files (*)");
        if (!suffix.isEmpty())
            filter = tr("%1 Files (*.%1)").arg(suffix) + QStringLiteral(";;") + filter;
        return ModalLoop::getSaveFileName(owner, tr("Save As"), suggested, filter);
    };
    m_defaultHandler = platform::createDefaultHandler();
}

AttachmentOpener::~AttachmentOpener() = default;

void AttachmentOpener::setChoiceProvider(ChoiceProvider provider)
{
    m_choiceProvider = std::move(provider);
}

void AttachmentOpener::setSavePathProvider(SavePathProvider provider)
{
    m_savePathProvider = std::move(provider);
}

void AttachmentOpener::setDefaultHandler(std::unique_ptr<platform::DefaultHandler> handler)
{
    m_defaultHandler = std::move(handler);
}

QString AttachmentOpener::refusalReason(const QString& fileName, const QString& path)
{
    const QMimeDatabase mimes;
    bool runnable = isRunnableSuffix(fileName) ||
                    isRunnableType(mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension));
    // The content too: a script under the name of a text file is still a script.
    if (!runnable && !path.isEmpty())
        runnable = isRunnableType(mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent));
    if (!runnable)
        return QString();
    return tr(
        "This file could run as a program, so it is not opened from here. Use Save As to keep a copy and "
        "check it before you open it.");
}

void AttachmentOpener::openOrSaveAs(const ChatMessageAttachmentSharedPtr& attachment)
{
    if (!attachment || m_busy)
        return;
    QLOG_SUPPO() << "Attempting to open or save attachment" << attachment->id;
    // The user's own file, as it was sent: no question, nothing to decrypt.
    if (QFileInfo::exists(attachment->originalPath)) {
        m_busy = true;
        open(attachment->originalPath, attachment->fileName);
        return;
    }
    core::connect::AttachmentManager* manager = core::connect::AttachmentManager::instance();
    if (!manager || !attachment->isCanDecrypt()) {
        fail(tr("The file cannot be opened."), QStringLiteral("The attachment cannot be decrypted now"));
        return;
    }

    m_busy = true;
    const QPointer<AttachmentOpener> self(this);
    const Choice choice =
        m_choiceProvider ? m_choiceProvider(m_parent, attachment->fileName) : Choice::Cancel;
    // The question ran an event loop of its own: the pane may have gone.
    if (!self)
        return;
    switch (choice) {
    case Choice::Cancel:
        end(QString(), QString());
        return;
    case Choice::Open: {
        const QString refusal = refusalReason(attachment->fileName);
        if (!refusal.isEmpty()) {
            fail(refusal, refusal);
            return;
        }
        if (QFileInfo::exists(attachment->decryptedPath)) {
            open(attachment->decryptedPath, attachment->fileName);
            return;
        }
        QString error;
        const QString target = manager->decryptedCopyPath(attachment, &error);
        if (target.isEmpty()) {
            fail(tr("The file cannot be opened."), error);
            return;
        }
        decrypt(attachment, target, [this, attachment, target](const QString& failure) {
            if (!failure.isEmpty()) {
                fail(tr("The file cannot be opened."), failure);
                return;
            }
            if (core::connect::AttachmentManager* current = core::connect::AttachmentManager::instance())
                current->recordDecryptedCopy(attachment, target);
            open(target, attachment->fileName);
        });
        return;
    }
    case Choice::SaveAs: {
        const QString suggested =
            QDir(documentsFolder()).filePath(QFileInfo(attachment->fileName).fileName());
        const QString chosen = m_savePathProvider ? m_savePathProvider(m_parent, suggested) : QString();
        if (!self)
            return;
        if (chosen.isEmpty()) {
            end(QString(), QString());
            return;
        }
        // Written beside the chosen file and moved into place when whole: a
        // file already there stays as it was when the decryption fails.
        decrypt(attachment, chosen, [this, chosen](const QString& failure) {
            if (!failure.isEmpty()) {
                fail(tr("The attachment could not be saved."), failure);
                return;
            }
            QLOG_SUPPO() << "Decrypted and saved an attachment as chosen (path not logged)";
            end(chosen, QString());
        });
        return;
    }
    }
}

void AttachmentOpener::decrypt(const ChatMessageAttachmentSharedPtr& attachment, const QString& target,
                               std::function<void(const QString& error)> done)
{
    m_progress = new QProgressDialog(tr("Decrypting %1…").arg(QFileInfo(attachment->fileName).fileName()),
                                     QString(), 0, 100, m_parent);
    m_progress->setWindowTitle(tr("Decrypting"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setCancelButton(nullptr);
    m_progress->setMinimumDuration(300);
    m_progress->setAutoClose(false);
    m_progress->setValue(0);

    // The job holds what it reads; the record itself is written back here,
    // on the GUI thread, once the job has ended.
    const QString input = attachment->localPath;
    const QString key = attachment->encryptionKey;
    const QPointer<AttachmentOpener> self(this);
    ThreadPool::staticStart([self, input, target, key, done] {
        const auto report = [self](int percent) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, percent] {
                    if (self && self->m_progress)
                        self->m_progress->setValue(percent);
                },
                Qt::QueuedConnection);
        };
        QString reason;
        const int result = core::Crypto::aesDecryptFile(
            input, target, key, nullptr, &reason, [&report](std::int64_t doneBytes, std::int64_t total) {
                report(total > 0 ? static_cast<int>(doneBytes * 100 / total) : 100);
            });
        const QString failure =
            result == 0 ? QString() : (reason.isEmpty() ? QStringLiteral("error") : reason);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, failure] {
                if (!self)
                    return;
                if (self->m_progress)
                    self->m_progress->deleteLater();
                done(failure);
            },
            Qt::QueuedConnection);
    });
}

void AttachmentOpener::open(const QString& path, const QString& fileName)
{
    const QString refusal = refusalReason(fileName, path);
    if (!refusal.isEmpty()) {
        fail(refusal, refusal);
        return;
    }
    QString error;
    if (!m_defaultHandler || !m_defaultHandler->open(QUrl::fromLocalFile(path), &error)) {
        QLOG_ERROR() << "Cannot hand an attachment to the default program:" << error;
        fail(tr("The file cannot be opened."),
             error.isEmpty() ? QStringLiteral("no default program") : error);
        return;
    }
    end(path, QString());
}

void AttachmentOpener::end(const QString& path, const QString& error)
{
    m_busy = false;
    emit finished(path, error);
}

void AttachmentOpener::fail(const QString& text, const QString& error)
{
    const QPointer<AttachmentOpener> self(this);
    PopupSheet::execWarning(m_parent, QString(), RichText::fromPlainText(text));
    // The warning ran an event loop of its own: the pane may have gone.
    if (self)
        end(QString(), error);
}
