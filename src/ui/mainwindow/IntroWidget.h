#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class IntroWidget;
}

// The page the main window shows while no conversation is open: the
// program's picture, a video thumbnail that opens the demonstration in the
// web browser and a picture that opens the maker's site.
class IntroWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IntroWidget(QWidget* parent = nullptr);
    ~IntroWidget() override;

    // The maker's site, the root of both links.
    static QString siteHost();

signals:
    // The button that would send it stays hidden, and nothing listens.
    void newConversationClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void onLearnMoreClicked();
    void onVideoClicked();

private:
    std::unique_ptr<Ui::IntroWidget> ui;
};
