#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"

#include "qslog/QsLog.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QPrinter>
#include <QToolBar>

namespace {

// What a written PDF file begins with.
bool isPdfFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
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
    QPrinter* target = printer();
    const QPrinter::OutputFormat format = target->outputFormat();
    const QString previousName = target->outputFileName();
    // Whatever the file held before, only what is written now counts.
    QFile::remove(path);
    target->setOutputFormat(QPrinter::PdfFormat);
    target->setOutputFileName(path);
    emit paintRequested(target);
    if (target->printerState() != QPrinter::Error && isPdfFile(path)) {
        accept();
        return;
    }
    QLOG_ERROR() << "Export of the conversation to PDF failed";
    // The preview goes on printing where it did before.
    target->setOutputFileName(previousName);
    target->setOutputFormat(format);
    PopupSheet::execWarning(this, tr("Export to PDF"), RichText::fromPlainText(exportFailedText(path)),
                            tr("The PDF file could not be written (path not logged)"));
}
