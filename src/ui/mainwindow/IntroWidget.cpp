/*
 * Sets up a form whose two clickable labels lead to pages on one web host, and paints a white band
 * behind its pictures. Each click slot gives a path to siteUrl(), which builds the address on
 * siteHost(), and passes the result to LinkOpener. The band is worked out from the labels'
 * positions at each paint, so it follows the layout without any stored geometry.
 */
#include "ui/mainwindow/IntroWidget.h"

#include "ui/UiResources.h"
#include "ui_IntroWidget.h"
#include "widget/LinkOpener.h"

#include <QPainter>
#include <QUrl>

namespace {

QUrl siteUrl(const QString& path)
{
    QUrl url;
    // Over TLS: nothing on the way can swap the page the user is sent to.
    url.setScheme(QStringLiteral("https"));
    url.setHost(IntroWidget::siteHost());
    url.setPath(path);
    return url;
}

} // namespace

IntroWidget::IntroWidget(QWidget* parent) : QWidget(parent)
{
    UiResources::ensureRegistered();
    ui = std::make_unique<Ui::IntroWidget>();
    ui->setupUi(this);
    ui->newConversationButton->hide();
    connect(ui->videoLabel, &ClickableLabel::clicked, this, &IntroWidget::onVideoClicked);
    connect(ui->learnMoreLabel, &ClickableLabel::clicked, this, &IntroWidget::onLearnMoreClicked);
    connect(ui->newConversationButton, &QPushButton::clicked, this, &IntroWidget::newConversationClicked);
}

IntroWidget::~IntroWidget() = default;

QString IntroWidget::siteHost()
{
    return QStringLiteral("www.kivosoft.com");
}

void IntroWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A white band behind the pictures only; the rest keeps the page's style.
    const int top = ui->fgLabel->geometry().top() + 150;
    // The label may sit inside a nested container, so its lower edge is mapped into this widget's
    // coordinates first; an edge at 600 ends the band at 645.
    const int bottom = ui->learnMoreLabel->mapTo(this, QPoint(0, ui->learnMoreLabel->height())).y() + 45;
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(0, top, width(), bottom - top));
}

void IntroWidget::onLearnMoreClicked()
{
    LinkOpener::open(this, siteUrl(QStringLiteral("/")));
}

void IntroWidget::onVideoClicked()
{
    LinkOpener::open(this, siteUrl(QStringLiteral("/watch_demo")));
}
