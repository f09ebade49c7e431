#pragma once

#include "debug/logview/BaseLogTableModel.h"
#include "duvoz/duvoz/dao/KxRowDataObserver.h"

#include <QCache>
#include <QString>

#include <atomic>

// The web requests of the log database (table web_log), one row per request:
// id, time, verb, URL, response code, JSON error and duration. Rows are read
// in windows of 30; the large request and response texts only for one row,
// when the viewer asks for them.
//
// The web log tells its observers on the thread that wrote the row, which
// need not be this model's: every notice becomes one queued reload on the
// model's own thread, and notices that arrive before it runs share it.
class WebLogDatabaseTableModel : public BaseLogTableModel, public kx::RowDataObserver
{
    Q_OBJECT

public:
    // The numbers web_log.method holds.
    enum Verb : int { None = 0, Get = 1, Post = 2, Put = 3, Delete = 4 };

    enum Column : int {
        IdColumn = 0,
        TimeColumn,
        VerbColumn,
        UrlColumn,
        ResponseCodeColumn,
        JsonErrorColumn,
        DurationColumn,
        RequestColumn,
        ResponseColumn,
        ColumnCount
    };

    struct Entry
    {
        int id = 0;
        QString time;
        int verb = None;
        QString displayUrl;
        QString url; // always complete
        int responseCode = 0;
        int jsonError = 0;
        int duration = 0; // ms
        // Empty until request() or response() reads them.
        mutable QString request;
        mutable QString response;

        static QString responseCodeWithMessage(int code);
    };

    explicit WebLogDatabaseTableModel(QObject* parent = nullptr);
    ~WebLogDatabaseTableModel() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The cached entry of the index's row, its window read when needed; null
    // when the row cannot be read. Valid until the next window or reload.
    const Entry* entry(const QModelIndex& index) const;
    // The full texts of the entry, read once and kept in it.
    const QString& request(const Entry& entry) const;
    const QString& response(const Entry& entry) const;

    static QString verbToString(Verb verb);
    // The one error rule of the log, for the colour and the filter alike: a
    // reply code other than 2xx (0, no reply yet, is none), or a JSON error.
    static bool isErrorCode(int responseCode) { return responseCode != 0 && (responseCode < 200 || responseCode > 299); }
    static bool hasError(int responseCode, int jsonError) { return isErrorCode(responseCode) || jsonError != 0; }

    void setModuleFilter(int module);
    void setShowSessionsContainingCurrentModuleOnly(bool on);
    void setUrlFilter(const QString& text);
    void setRequestFilter(const QString& text);
    void setResponseFilter(const QString& text);

    int moduleFilter() const { return m_moduleFilter; }
    bool hasErrorFilter() const { return m_hasErrorFilter; }
    bool showCompleteUrls() const { return m_showCompleteUrls; }

    void init() override;
    SessionCounts sessionsWithCount() const override;

    // kx::RowDataObserver, on the writing thread.
    void onRowInserted(int rowId) override;
    void onRowChanged(int rowId) override;
    void onRowRemoved(int rowId) override;

public slots:
    void setHasErrorFilter(bool on);
    void setShowCompleteUrls(bool on);

protected:
    void onAutoReloadChanged(bool on) override;

private:
    // The URL as column 3 shows it: from the slash after ".com/" on, unless
    // complete URLs are shown.
    QString displayUrl(const QString& url) const;
    void loadWindow(int row) const;
    const QString& loadText(const Entry& entry, QString* text, const char* column) const;
    void queueReload();
    // Reloads only when the value changed.
    template <typename T> void change(T* stored, const T& value);

    int m_moduleFilter = -1;
    bool m_showSessionsContainingCurrentModuleOnly = false;
    bool m_hasErrorFilter = false;
    QString m_urlFilter;
    QString m_requestFilter;
    QString m_responseFilter;
    bool m_showCompleteUrls = false;
    mutable QCache<int, Entry> m_cache;
    mutable int m_lastStartRow = -1;
    mutable int m_lastEndRow = -1;
    std::atomic<bool> m_reloadQueued{false};
};
