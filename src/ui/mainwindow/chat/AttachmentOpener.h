#pragma once

#include "models/ChatMessageAttachment.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace platform {
class DefaultHandler;
}

// What a click on a received attachment in the chat page does: the user is
// asked whether to open it or to save a decrypted copy; the copy is
// decrypted on a worker thread while a progress dialog shows how far it got;
// an opened copy goes to the desktop's default handler, unless the file
// could run as a program there (a program, a script, a desktop entry), which
// only Save As gives the user.
//
// One request at a time; a click while one runs is ignored. The attachment's
// record is written on the GUI thread only.
class AttachmentOpener : public QObject
{
    Q_OBJECT

public:
    enum class Choice { Open, SaveAs, Cancel };
    // The question; tests answer it themselves.
    using ChoiceProvider = std::function<Choice(QWidget* parent, const QString& fileName)>;
    // The Save As dialog: the chosen path, empty when cancelled.
    using SavePathProvider = std::function<QString(QWidget* parent, const QString& suggestedPath)>;

    // `parent` is the widget the questions and the progress are shown over.
    explicit AttachmentOpener(QWidget* parent);
    ~AttachmentOpener() override;

    void setChoiceProvider(ChoiceProvider provider);
    void setSavePathProvider(SavePathProvider provider);
    void setDefaultHandler(std::unique_ptr<platform::DefaultHandler> handler);

    // Why the desktop's default handler must not be given this file (by its
    // name, and by its content when a path is given); empty when it may.
    static QString refusalReason(const QString& fileName, const QString& path = QString());

    // The user's own file, or the question and then a decrypted copy.
    void openOrSaveAs(const core::connect::ChatMessageAttachmentSharedPtr& attachment);
    bool isBusy() const { return m_busy; }
    QProgressDialog* progressDialog() const { return m_progress; }

signals:
    // The request ended: the file opened or saved, or the reason it was not
    // (empty when the user cancelled).
    void finished(const QString& path, const QString& error);

private:
    void open(const QString& path, const QString& fileName);
    // Decrypts the attachment into `target` off the GUI thread, then calls
    // `done` on the GUI thread with the reason it failed (empty on success).
    void decrypt(const core::connect::ChatMessageAttachmentSharedPtr& attachment, const QString& target,
                 std::function<void(const QString& error)> done);
    void end(const QString& path, const QString& error);
    // Tells the user, then ends the request.
    void fail(const QString& text, const QString& error);

    QWidget* m_parent;
    ChoiceProvider m_choiceProvider;
    SavePathProvider m_savePathProvider;
    std::unique_ptr<platform::DefaultHandler> m_defaultHandler;
    QPointer<QProgressDialog> m_progress;
    bool m_busy = false;
};
