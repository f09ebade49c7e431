#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class WebClient;

// "Code Debug": exercises the on-call group code. Shows how many contacts
// and on-call groups the local database holds, fires the web requests that
// fetch on-call groups (one by one in a burst, all at once, all updates
// since 0) and empties or reloads the on-call table access's caches. It
// shows nothing of the results: the web client and the table access handle
// them as for any other caller.
class CodeDebugWidget : public QWidget
{
    Q_OBJECT

public:
    // At most this many single-group requests in one burst.
    static constexpr int TestSize = 100;

    explicit CodeDebugWidget(QWidget* parent = nullptr);
    ~CodeDebugWidget() override;

    void setWebClient(WebClient* webClient);
    void updateLabel();

public slots:
    // The burst: a thread-pool job posts one queued single-group request per
    // group, in list order, each run on the GUI thread.
    void on_pushButton_clicked();
    void on_getAllOnCallGroupsButton_clicked();
    void on_getOnCallGroupsUpdatesSince0Button_clicked();
    void on_clearJsonCacheButton_clicked();
    void on_clearObjectCacheButton_clicked();
    void on_reloadCacheButton_clicked();

private:
    void showCounts(int contacts, int groups, int test);

    QPointer<WebClient> m_webClient;
    QLabel* m_statsLabel;
};
