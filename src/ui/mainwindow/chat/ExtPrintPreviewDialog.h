#pragma once

#include <QPrintPreviewDialog>
#include <QString>

#include <functional>

class QAction;

// Qt's print preview as the chat pane uses it: the page orientation is the
// printer's (the orientation actions are hidden), and a toolbar action writes
// the document into a PDF file. A file that could not be written is reported
// and the preview stays open, so another place can be chosen.
class ExtPrintPreviewDialog : public QPrintPreviewDialog
{
    Q_OBJECT

public:
    // Asks for the PDF file's path; empty when the user cancelled.
    using FileNameProvider = std::function<QString(QWidget* parent)>;

    explicit ExtPrintPreviewDialog(QWidget* parent = nullptr);

    // Tests choose the file without a file dialog.
    void setFileNameProvider(FileNameProvider provider);
    QAction* exportToPdfAction() const { return m_exportAction; }

    // The text shown when the PDF file could not be written.
    static QString exportFailedText(const QString& path);

private slots:
    void onExportToPdf();

private:
    FileNameProvider m_fileNameProvider;
    QAction* m_exportAction = nullptr;
};
