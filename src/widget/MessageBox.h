#pragma once

#include <QMessageBox>
#include <QUrl>

class QTextBrowser;
class QTextEdit;

// A message box whose details show HTML with working links: a text browser
// laid over the box's plain details editor. A clicked link opens outside the
// program; the details keep their page.
class MessageBox : public QMessageBox
{
    Q_OBJECT
public:
    explicit MessageBox(QWidget* parent = nullptr);

    void setDetailedHtml(const QString& html);

    // Null until the first setDetailedHtml.
    QTextBrowser* detailsBrowser() const { return m_detailsBrowser; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onAnchorClicked(const QUrl& link);

private:
    QTextBrowser* m_detailsBrowser = nullptr;
    QTextEdit* m_coveredEdit = nullptr;
};
