#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"

#include "qslog/QsLog.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QPrinter>
#include <QToolBar>

#include <algorithm>

#include <cstdio>

namespace {

// A whole PDF file: its header, and its end marker near the end (a write
// cut short, by a full disk say, leaves the header without the end).
bool isPdfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(5) != "%PDF-")
        return false;
    const qint64 tail = std::min<qint64>(file.size(), 1024);
    return file.seek(file.size() - tail) && file.read(tail).contains("%%EOF");
}

} // namespace

ExtPrintPreviewDialog::ExtPrintPreviewDialog(QWidget* parent) : QPrintPreviewDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The pages are laid out for the printer's orientation; turning them in
    // the preview would print something else than what was shown.
    for (QAction* action : findChildren<QAction*>()) {
        if (action->text() == QLatin1String("Portrait") || action->text() == QLatin1String("Landscape"))
            action->setVisible(false);
    }
    if (QToolBar* toolBar = findChild<QToolBar*>()) {
        m_exportAction = new QAction(QIcon(QStringLiteral(":/gfx/utils/pdf.png")), tr("Export to PDF"), this);
        toolBar->addAction(m_exportAction);
        connect(m_exportAction, &QAction::triggered, this, &ExtPrintPreviewDialog::onExportToPdf);
    }
    m_fileNameProvider = [](QWidget* owner) {
        return ModalLoop::getSaveFileName(owner, tr("Export to PDF"), QString(), tr("PDF Files (*.pdf);;"));
    };
}

void ExtPrintPreviewDialog::setFileNameProvider(FileNameProvider provider)
{
    m_fileNameProvider = std::move(provider);
}

QString ExtPrintPreviewDialog::exportFailedText(const QString& path)
{
    return tr("The PDF file could not be written:\n%1").arg(path);
}

void ExtPrintPreviewDialog::onExportToPdf()
{
    const QString path = m_fileNameProvider ? m_fileNameProvider(this) : QString();
    if (path.isEmpty())
        return;
    // The document is written beside the chosen file and takes its place only
    // once it is whole: a failed export leaves a file that was there as it was.
    const QFileInfo chosen(path);
    QTemporaryFile written(chosen.absolutePath() + QStringLiteral("/.") + chosen.fileName() +
                           QStringLiteral(".XXXXXX"));
    bool exported = false;
    if (written.open()) {
        written.close();
        // A printer of its own, laid out as the preview's: a failed export
        // leaves the preview's printer as it was.
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setPageLayout(printer()->pageLayout());
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(written.fileName());
        emit paintRequested(&pdf);
        exported = pdf.printerState() != QPrinter::Error && isPdfFile(written.fileName()) &&
                   std::rename(QFile::encodeName(written.fileName()).constData(),
                               QFile::encodeName(chosen.absoluteFilePath()).constData()) == 0;
        if (exported)
            written.setAutoRemove(false);
    }
    if (exported) {
        accept();
        return;
    }
    QLOG_ERROR() << "Export of the conversation to PDF failed";
    PopupSheet::execWarning(this, tr("Export to PDF"), exportFailedText(path),
                            tr("The PDF file could not be written (path not logged)"));
}
