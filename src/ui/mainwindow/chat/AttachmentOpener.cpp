/*
 * Takes one attachment from a click to an opened or saved file through questions, promises and
 * dialogs. openOrSaveAs() marks the opener busy and picks the route: the original file, a download
 * offer, a decrypted copy to open, or saveAs(). Errors of the manager pass through failed(), which
 * chooses between offerDownload() and a warning by fail(). Unless the opener is destroyed on the
 * way, a request that got started finishes in end(), which clears the busy flag and emits
 * finished(). Dialog loops and promises can outlast the opener, so the code that follows them
 * tests a QPointer to it first.
 */
#include "ui/mainwindow/chat/AttachmentOpener.h"

#include "core/connect/AttachmentManager.h"
#include "qslog/QsLog.h"
#include "util/WindowsUtil.h"
#include "util/platform/DefaultHandler.h"
#include "util/platform/FileManager.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/ProgressSheet.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

using core::connect::AttachmentManager;
using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

// Handed out by reference, so that reading and setting the folder reach the same string, made on
// first use.
QString& lastSaveFolder()
{
    static QString folder;
    return folder;
}

const char MissingText[] = "The attachment file is missing.\nWould you like to download it again?";
const char CorruptedText[] = "The attachment file is corrupted.\nWould you like to download it again?";
const char DecryptionText[] =
    "There was an error while decrypting this attachment.\nWould you like to download it again?";

} // namespace

AttachmentOpener::AttachmentOpener(QWidget* parent) : QObject(parent), m_parent(parent)
{
    // The default questions are real dialogs. Each sheet is held by a QPointer because its owner
    // may delete it during exec(); deleting the null pointer afterwards does nothing. Answers
    // other than 1 and 2, such as a closed sheet, count as Cancel.
    m_choiceProvider = [](QWidget* owner, const QString&) {
        QPointer<PopupSheet> sheet(PopupSheet::questionPopup(
            owner,
            PopupSheet::Text::markup(
                tr("<html>The attachment is encrypted. You can <strong>Open</strong> and view it or "
                   "<strong>Save</strong> unencrypted in your private folder if you want to modify it.</html>"))));
        sheet->setPrimaryActionText(tr("Open"));
        sheet->setExtraActionText(tr("Save As…"));
        sheet->setSecondaryActionText(tr("Cancel"));
        const int answer = sheet->exec();
        delete sheet;
        return answer == 1 ? Choice::Open : answer == 2 ? Choice::SaveAs : Choice::Cancel;
    };
    m_savePathProvider = [](QWidget* owner, const QString& suggested, const QString& filter) {
        return ModalLoop::getSaveFileName(owner, tr("Save As"), suggested, filter);
    };
    m_downloadOfferProvider = [](QWidget* owner, const QString& text) {
        QPointer<PopupSheet> sheet(PopupSheet::questionPopup(owner, text, text));
        sheet->setPrimaryActionText(tr("Download"));
        sheet->setSecondaryActionText(tr("No"));
        const int answer = sheet->exec();
        delete sheet;
        return answer == 1;
    };
    // The callback receives a folder and opens it with the session manager's handler; without a
    // session it does nothing.
    m_reveal = [this](const QString& path) {
        platform::showInFileManager(path, this, [](const QUrl& folder) {
            AttachmentManager* manager = AttachmentManager::instance();
            QString error;
            if (manager && !manager->defaultHandler()->open(folder, &error))
                QLOG_ERROR() << "Cannot show the folder of a saved attachment:" << error;
        });
    };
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

void AttachmentOpener::setDownloadOfferProvider(DownloadOfferProvider provider)
{
    m_downloadOfferProvider = std::move(provider);
}

void AttachmentOpener::setReveal(Reveal reveal)
{
    m_reveal = std::move(reveal);
}

// "scan.pdf" gives "pdf Files (*.pdf);;All Files (*.*)". Only the part after the last dot counts,
// so "a.tar.gz" is offered as gz, and a name without a suffix gets just the second entry.
QString AttachmentOpener::saveFilter(const QString& fileName)
{
    const QString all = QStringLiteral("All Files (*.*)");
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty())
        return all;
    return QStringLiteral("%1 Files (*.%1);;").arg(suffix) + all;
}

QString AttachmentOpener::saveFolder()
{
    if (lastSaveFolder().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return lastSaveFolder();
}

void AttachmentOpener::setSaveFolder(const QString& folder)
{
    lastSaveFolder() = folder;
}

void AttachmentOpener::openOrSaveAs(ChatMessageAttachmentSharedPtr attachment)
{
    // An ignored click emits no finished(), so a caller must not wait for one here.
    if (!attachment || m_busy)
        return;
    QLOG_SUPPO() << "Attempting to open or save attachment" << attachment->id;
    AttachmentManager* manager = AttachmentManager::instance();
    if (!manager) {
        fail(tr("The file cannot be opened."), QStringLiteral("No session to open the attachment in"));
        return;
    }
    // Set before the first question, whose event loop can deliver another click. From here on
    // every way out has to reach end(), or later clicks would stay ignored.
    m_busy = true;
    // The user's own file, as it was sent: no question, nothing to decrypt.
    if (!attachment->originalPath.isEmpty() && QFileInfo::exists(attachment->originalPath)) {
        // Not watched: watching is there to remove a decrypted copy, and this is the user's own
        // file.
        open(attachment, attachment->originalPath, false);
        return;
    }
    if (attachment->localPath.isEmpty() || !QFileInfo::exists(attachment->localPath)) {
        QLOG_ERROR() << "The encrypted attachment file is missing, attachment" << attachment->id;
        offerDownload(attachment, tr(MissingText),
                      AttachmentManager::errorToString(AttachmentManager::EncryptedFileMissingError));
        return;
    }

    const QPointer<AttachmentOpener> self(this);
    // With no provider set, the answer is Cancel.
    const Choice choice =
        m_choiceProvider ? m_choiceProvider(m_parent, attachment->fileName) : Choice::Cancel;
    // The question ran an event loop of its own: the pane may have gone.
    if (!self)
        return;
    switch (choice) {
    case Choice::Cancel:
        // Both strings empty is how finished() reports a cancel.
        end(QString(), QString());
        return;
    case Choice::SaveAs:
        saveAs(attachment);
        return;
    case Choice::Open:
        break;
    }
    // Refused before a plain copy is made of it; the manager refuses it again at the open.
    const QString refusal = AttachmentManager::refusalReason(attachment->fileName);
    if (!refusal.isEmpty()) {
        fail(refusal, refusal);
        return;
    }
    // Watched only when this open makes the copy: an earlier one may be in
    // a viewer that is watched already.
    const bool makesCopy =
        attachment->decryptedPath.isEmpty() || !QFileInfo::exists(attachment->decryptedPath);
    showProgress(attachment->fileName);
    manager
        ->attachmentFilePathPromise(attachment,
                                    [self](int percent) {
                                        // The sheet belongs to the parent widget and may be gone
                                        // although the opener is still there, so both are tested.
                                        if (self && self->m_progress)
                                            self->m_progress->setValue(percent);
                                    })
        .then([self, attachment, makesCopy](const QString& path) {
            if (!self)
                return;
            // The progress goes first, because open() may put up a warning of its own.
            self->endProgress();
            self->open(attachment, path, makesCopy);
        })
        .fail([self, attachment](const QString& error) {
            if (!self)
                return;
            self->endProgress();
            self->failed(attachment, error, tr("The file cannot be opened."));
        })
        .fail([self] {
            if (!self)
                return;
            self->endProgress();
            self->fail(tr("The file cannot be opened."), QStringLiteral("Unexpected failure"));
        });
}

// Called with the busy flag already set, so each path here must end the request.
void AttachmentOpener::saveAs(const ChatMessageAttachmentSharedPtr& attachment)
{
    // The name comes with the message and may hold characters a file name cannot have. The cleaned
    // name serves both the suggested path and the filter.
    const QString safeName = WindowsUtil::removeFilenameForbiddenCharacters(attachment->fileName);
    const QPointer<AttachmentOpener> self(this);
    const QString chosen =
        m_savePathProvider
            ? m_savePathProvider(m_parent, QDir(saveFolder()).filePath(safeName), saveFilter(safeName))
            : QString();
    if (!self)
        return;
    // Looked up again after the dialog, during which the session may have ended. That case ends
    // like a cancel.
    AttachmentManager* manager = AttachmentManager::instance();
    if (chosen.isEmpty() || !manager) {
        end(QString(), QString());
        return;
    }
    // Remembered before the copy is written, so a save that fails still decides where the next
    // dialog starts.
    lastSaveFolder() = QFileInfo(chosen).absolutePath();
    showProgress(attachment->fileName);
    manager
        ->saveDecryptedCopy(attachment, chosen,
                            [self](int percent) {
                                if (self && self->m_progress)
                                    self->m_progress->setValue(percent);
                            })
        .then([self](const QString& saved) {
            if (!self)
                return;
            self->endProgress();
            if (self->m_reveal)
                self->m_reveal(saved);
            self->end(saved, QString());
        })
        .fail([self, attachment](const QString& error) {
            if (!self)
                return;
            self->endProgress();
            self->failed(attachment, error, tr("The attachment could not be saved."));
        })
        .fail([self] {
            if (!self)
                return;
            self->endProgress();
            self->fail(tr("The attachment could not be saved."), QStringLiteral("Unexpected failure"));
        });
}

// The label shows only the last part of the name, without any folders. The sheet is a child of the
// parent widget, and the QPointer turns null if it is deleted with it.
ProgressSheet* AttachmentOpener::showProgress(const QString& fileName)
{
    m_progress = new ProgressSheet(tr("Decrypting"), tr("Decrypting %1…").arg(QFileInfo(fileName).fileName()),
                                   m_parent);
    m_progress->showAfter(300);
    return m_progress;
}

void AttachmentOpener::endProgress()
{
    if (m_progress) {
        // Hidden at once but deleted from the event loop, as a callback of the sheet may still be
        // running. m_progress is not cleared here; it turns null when the deletion happens.
        m_progress->hide();
        m_progress->deleteLater();
    }
}

void AttachmentOpener::failed(const ChatMessageAttachmentSharedPtr& attachment, const QString& error,
                              const QString& warning)
{
    // The promise carries errors as text, which is mapped back to a code here. The three cases are
    // those where a fresh download can help; any other text leads to the caller's warning.
    switch (AttachmentManager::errorFromString(error)) {
    case AttachmentManager::EncryptedFileMissingError:
        offerDownload(attachment, tr(MissingText), error);
        return;
    case AttachmentManager::EncryptedFileCorruptedError:
        offerDownload(attachment, tr(CorruptedText), error);
        return;
    case AttachmentManager::DecryptionError:
        offerDownload(attachment, tr(DecryptionText), error);
        return;
    default:
        fail(warning, error);
        return;
    }
}

// The download is only started, not waited for. The request ends with the original error whether
// the user accepts or declines, and a fresh click is needed to open the new file.
void AttachmentOpener::offerDownload(const ChatMessageAttachmentSharedPtr& attachment, const QString& text,
                                     const QString& error)
{
    const QPointer<AttachmentOpener> self(this);
    const bool download = m_downloadOfferProvider && m_downloadOfferProvider(m_parent, text);
    if (!self)
        return;
    if (download) {
        if (AttachmentManager* manager = AttachmentManager::instance())
            manager->downloadAgain(attachment);
    }
    end(QString(), error);
}

void AttachmentOpener::open(const ChatMessageAttachmentSharedPtr& attachment, const QString& path, bool watch)
{
    AttachmentManager* manager = AttachmentManager::instance();
    QString refusal;
    QString failure;
    if (!manager || !manager->openAttachmentInDefaultApp(path, attachment, watch, &refusal, &failure)) {
        // A refusal is already worded for the user, so it is both shown and reported. A failure is
        // reworded for the warning, while finished() gets the raw detail, or a general sentence
        // when there is none.
        if (!refusal.isEmpty())
            fail(refusal, refusal);
        else
            fail(AttachmentManager::cannotOpenText(failure), failure.isEmpty()
                                                                 ? QStringLiteral("No application could open the file")
                                                                 : failure);
        return;
    }
    end(path, QString());
}

void AttachmentOpener::end(const QString& path, const QString& error)
{
    // Cleared before the signal, so that a slot can start the next request from finished(). The
    // signal comes last because a slot may also delete the opener.
    m_busy = false;
    emit finished(path, error);
}

// A busy flag set by the request stays set while the warning is up, so clicks made meanwhile are
// ignored. The opener may be gone on return, which is why callers touch no member after this call.
void AttachmentOpener::fail(const QString& text, const QString& error)
{
    const QPointer<AttachmentOpener> self(this);
    PopupSheet::execWarning(m_parent, QString(), text);
    // The warning ran an event loop of its own: the pane may have gone.
    if (self)
        end(QString(), error);
}
