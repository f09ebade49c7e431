#pragma once

#include "models/ChatMessageAttachment.h"
#include "widget/ProgressSheet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// What a click on an attachment in the chat page does: the user's own file
// opens as it is; a received one is asked about ("Open", "Save As…",
// "Cancel"). The session's attachment manager makes the decrypted copy on a
// pool thread while a progress dialog shows how far it got, and opens it in
// the desktop's application for its type, watching that application so the
// copy goes when it is done with it. Save As writes a decrypted copy where the
// user chooses and shows it in the file manager. A missing, damaged or
// undecryptable file is offered for download again. A file that could run as
// a program there (a program, a script, a desktop entry) is never opened (the
// manager refuses it, AttachmentManager::refusalReason); only Save As gives
// it to the user.
//
// One request at a time; a click while one runs is ignored. Questions and
// dialogs run as loops a logout can close; after each the opener checks that
// it still exists.
class AttachmentOpener : public QObject
{
    Q_OBJECT

public:
    enum class Choice { Open, SaveAs, Cancel };
    // The question; tests answer it themselves.
    using ChoiceProvider = std::function<Choice(QWidget* parent, const QString& fileName)>;
    // The Save As dialog: the chosen path, empty when cancelled.
    using SavePathProvider =
        std::function<QString(QWidget* parent, const QString& suggestedPath, const QString& filter)>;
    // The offer to download a file again: true for "Download".
    using DownloadOfferProvider = std::function<bool(QWidget* parent, const QString& text)>;
    // Shows a saved file in the file manager.
    using Reveal = std::function<void(const QString& path)>;

    // `parent` is the widget the questions and the progress are shown over.
    explicit AttachmentOpener(QWidget* parent);
    ~AttachmentOpener() override;

    void setChoiceProvider(ChoiceProvider provider);
    void setSavePathProvider(SavePathProvider provider);
    void setDownloadOfferProvider(DownloadOfferProvider provider);
    void setReveal(Reveal reveal);

    // The Save As dialog's filter for a file name: its suffix's files, then all.
    static QString saveFilter(const QString& fileName);
    // The folder the next Save As starts in: the user's documents at first,
    // then the folder chosen last, for every pane of the process.
    static QString saveFolder();
    static void setSaveFolder(const QString& folder);

    // The user's own file, or the question and then a decrypted copy. Taken
    // by value: the question runs an event loop, in which the caller's
    // message (and the list it handed a reference into) may be deleted.
    void openOrSaveAs(core::connect::ChatMessageAttachmentSharedPtr attachment);
    bool isBusy() const { return m_busy; }
    ProgressSheet* progressDialog() const { return m_progress; }

signals:
    // The request ended: the file opened or saved, or the reason it was not
    // (empty when the user cancelled).
    void finished(const QString& path, const QString& error);

private:
    void open(const core::connect::ChatMessageAttachmentSharedPtr& attachment, const QString& path,
              bool watch);
    void saveAs(const core::connect::ChatMessageAttachmentSharedPtr& attachment);
    ProgressSheet* showProgress(const QString& fileName);
    void endProgress();
    // A failure of the manager's lookup: the download offer where a new copy
    // helps, a warning otherwise.
    void failed(const core::connect::ChatMessageAttachmentSharedPtr& attachment, const QString& error,
                const QString& warning);
    // The offer, and the download when the user takes it; then the request ends.
    void offerDownload(const core::connect::ChatMessageAttachmentSharedPtr& attachment, const QString& text,
                       const QString& error);
    void end(const QString& path, const QString& error);
    // Tells the user, then ends the request.
    void fail(const QString& text, const QString& error);

    QWidget* m_parent;
    ChoiceProvider m_choiceProvider;
    SavePathProvider m_savePathProvider;
    DownloadOfferProvider m_downloadOfferProvider;
    Reveal m_reveal;
    QPointer<ProgressSheet> m_progress;
    bool m_busy = false;
};
