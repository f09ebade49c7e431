#include "QuietBenchmarkMain.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "qslog/QsLog.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

// Scrolling the media browser's lists on an encrypted file holding 10,000
// chat attachments (half sent, half received, among 100 contacts) and 1,000
// uploads of each share type: every row read as the browser's delegates read
// it, data() and the row's record, from the first row to the last and back,
// and a shown list view painted page after page down to the last row with a
// delegate that paints each row's record as the browser's does. Each reports
// the model's data() and entry() calls per second.
namespace {

constexpr int attachmentCount = 10000;
constexpr int uploadsPerShareType = 1000;
constexpr int contactCount = 100;
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");
const QString me = QStringLiteral("u-me");

struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    bool ok = false;
};

bool run(QSqlDatabase db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery query(db);
    query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    qWarning("benchmark fixture: %s", qPrintable(query.lastError().text()));
    return false;
}

bool fill(QSqlDatabase db)
{
    const QString numbers =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ");
    return run(db, QStringLiteral("BEGIN")) &&
           run(db,
               numbers + QStringLiteral(
                             "INSERT INTO kivo_user (kivo_id, email, first_name, middle_name, last_name, "
                             "profession, status, presence_status, presence_message, is_pager_only_user, "
                             "avatar_url, favourite) SELECT printf('c%03d', i), printf('c%03d@x.org', i), "
                             "'First' || i, '', printf('Last%03d', i), 'Nurse', 'active', 0, '', 0, '', 0 "
                             "FROM n"),
               {contactCount - 1}) &&
           run(db,
               numbers +
                   QStringLiteral("INSERT INTO sip_contact (contact_kivo_id, sip_uri, public_key, type) "
                                  "SELECT printf('c%03d', i), '', 'key', 1 FROM n"),
               {contactCount - 1}) &&
           // Even messages sent by the user, odd ones received.
           run(db,
               numbers + QStringLiteral(
                             "INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                             "last_sent_at, has_attachment) SELECT 1 + i % 100, "
                             "CASE WHEN i % 2 = 0 THEN ? ELSE printf('c%03d', i % 100) END, "
                             "CASE WHEN i % 2 = 0 THEN printf('c%03d', i % 100) ELSE ? END, "
                             "'text', 'm' || i, 1700000000 + i, 1 FROM n"),
               {attachmentCount - 1, me, me}) &&
           run(db,
               numbers +
                   QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, thumbnail, status, "
                                  "media_file_status) SELECT 'm' || i, "
                                  "CASE i % 4 WHEN 0 THEN 'image/jpeg' WHEN 1 THEN 'application/pdf' "
                                  "WHEN 2 THEN 'text/plain' ELSE 'video/mp4' END, printf('file%05d.dat', i), "
                                  "'', 4, 0 FROM n"),
               {attachmentCount - 1}) &&
           run(db,
               numbers + QStringLiteral(
                             "INSERT INTO kx_media_file (mime, file_name, status, timestamp) "
                             "SELECT 'application/pdf', printf('upload%05d.pdf', i), 3 + i % 3, 0 FROM n"),
               {3 * uploadsPerShareType - 1}) &&
           run(db,
               numbers +
                   QStringLiteral("INSERT INTO kx_media_file_upload (upload_uuid, share_type, media_file_id, "
                                  "status) SELECT 'u' || i, 1 + i % 3, i + 1, 5 FROM n"),
               {3 * uploadsPerShareType - 1}) &&
           run(db, QStringLiteral("COMMIT"));
}

Fixture& fixture()
{
    const bool fresh = !BenchmarkFixture<Fixture>::made();
    Fixture& f = BenchmarkFixture<Fixture>::instance();
    if (fresh) {
        f.database = std::make_unique<Database>();
        f.database->setDatabasePath(f.folder.filePath(QStringLiteral("kivo.db")));
        f.database->setEncryptionKeyHexString(hexKey);
        f.database->setMyKivoId(me);
        QString error;
        f.ok = f.database->open(&error) && fill(f.database->database());
        kx::Session::instance()->setProfile({me.toStdString(), "me@x.org", "Me", ""});
    }
    return f;
}

bool ready(benchmark::State& state)
{
    if (!fixture().ok) {
        state.SkipWithError("cannot build the fixture database");
        return false;
    }
    return true;
}

void report(benchmark::State& state, qint64 calls, qint64 rows)
{
    state.counters["data_calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
    state.counters["rows"] = double(rows / std::max<qint64>(1, state.iterations()));
}

// Every row of a list made by `make` (each iteration a new one), as a
// delegate reads it: data() for the view, then the record.
template <typename Make, typename Read>
void scrollEveryRow(benchmark::State& state, Make make, Read read, bool upward = false)
{
    if (!ready(state))
        return;
    qint64 calls = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        const auto model = make();
        // As a view reaching the end fetches the rest.
        while (model->canFetchMore(QModelIndex()))
            model->fetchMore(QModelIndex());
        const int count = model->rowCount();
        for (int i = 0; i < count; ++i) {
            const int row = upward ? count - 1 - i : i;
            benchmark::DoNotOptimize(model->index(row).data(Qt::DisplayRole));
            read(*model, row);
        }
        calls += 2 * count;
        rows += count;
    }
    report(state, calls, rows);
}

void readAttachment(const MediaFileAttachmentListModel& model, int row)
{
    benchmark::DoNotOptimize(model.entry(row)->displayName);
}

std::unique_ptr<MediaFileAttachmentListModel> attachmentList(const QString& search = QString())
{
    auto model = std::make_unique<MediaFileAttachmentListModel>(nullptr);
    model->setSearchFilter(search);
    return model;
}

// Argument 0 from the first row down, 1 from the last row up.
void BM_ScrollAttachmentListEndToEnd(benchmark::State& state)
{
    scrollEveryRow(
        state, [] { return attachmentList(); }, readAttachment, state.range(0) == 1);
}
BENCHMARK(BM_ScrollAttachmentListEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with a file name search that matches one attachment in ten.
void BM_ScrollAttachmentListSearched(benchmark::State& state)
{
    scrollEveryRow(
        state, [] { return attachmentList(QStringLiteral("7.")); }, readAttachment);
}
BENCHMARK(BM_ScrollAttachmentListSearched)->Unit(benchmark::kMillisecond);

// The uploads of one share type (the argument), first row to last.
void BM_ScrollUploadListEndToEnd(benchmark::State& state)
{
    const auto shareType = static_cast<kx::MediaFileUpload::ShareType>(state.range(0));
    scrollEveryRow(
        state,
        [shareType] {
            auto model = std::make_unique<MediaFileUploadListModel>();
            model->setShareType(shareType);
            return model;
        },
        [](const MediaFileUploadListModel& model, int row) {
            benchmark::DoNotOptimize(model.entry(row).mediaFile.fileName);
        });
}
BENCHMARK(BM_ScrollUploadListEndToEnd)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The list as it opens or is reset: the row count and the first window.
void BM_OpenAttachmentList(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        MediaFileAttachmentListModel model(nullptr);
        benchmark::DoNotOptimize(model.rowCount());
        benchmark::DoNotOptimize(model.entry(0)->id);
    }
}
BENCHMARK(BM_OpenAttachmentList)->Unit(benchmark::kMillisecond);

// Each keystroke of a file name typed into the filter ("file0" matches
// every attachment): the reset, the row count and the twenty rows a view
// shows first.
void BM_AttachmentFilterPerKeystroke(benchmark::State& state)
{
    if (!ready(state))
        return;
    MediaFileAttachmentListModel model(nullptr);
    const QString typed = QStringLiteral("file0");
    qint64 keystrokes = 0;
    for (auto _ : state) {
        for (int letters = 1; letters <= typed.size(); ++letters, ++keystrokes) {
            model.setSearchFilter(typed.left(letters));
            const int shown = std::min(20, model.rowCount());
            for (int row = 0; row < shown; ++row)
                benchmark::DoNotOptimize(model.entry(row)->displayName);
        }
        model.setSearchFilter(QString());
    }
    state.SetItemsProcessed(keystrokes);
}
BENCHMARK(BM_AttachmentFilterPerKeystroke)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Paints each row's record at the browser's row size, 250 by 60.
class RecordDelegate : public QStyledItemDelegate
{
public:
    explicit RecordDelegate(MediaFileAttachmentListModel* model) : m_model(model) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++entries;
        const MediaFileAttachmentListModel::RowData* row = m_model->entry(index.row());
        const QString who = QString::fromLatin1(row->isSentByUser ? "To: " : "From: ") +
                            QString::fromStdString(row->displayName);
        painter->drawText(option.rect.adjusted(60, 4, 0, -30), QString::fromStdString(row->fileName));
        painter->drawText(option.rect.adjusted(60, 30, 0, 0), who);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(250, 60); }
    mutable qint64 entries = 0;

private:
    MediaFileAttachmentListModel* m_model;
};

class CountingAttachmentModel : public MediaFileAttachmentListModel
{
public:
    CountingAttachmentModel() : MediaFileAttachmentListModel(nullptr) {}
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++calls;
        return MediaFileAttachmentListModel::data(index, role);
    }
    mutable qint64 calls = 0;
};

// A shown list (300 by 600, ten rows) painted at each step of one screenful
// until the last row.
void BM_ScrollAttachmentViewEndToEnd(benchmark::State& state)
{
    if (!ready(state))
        return;
    qint64 calls = 0;
    qint64 pages = 0;
    for (auto _ : state) {
        CountingAttachmentModel model;
        RecordDelegate delegate(&model);
        QListView view;
        view.setUniformItemSizes(true);
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(300, 600);
        view.show();
        QApplication::processEvents();
        // A screenful at a time; at the end the list fetches more rows,
        // which the view lays out from the event loop.
        QScrollBar* bar = view.verticalScrollBar();
        for (int value = 0;;) {
            bar->setValue(value);
            view.viewport()->repaint();
            ++pages;
            if (value >= bar->maximum()) {
                if (!model.canFetchMore(QModelIndex()))
                    break;
                model.fetchMore(QModelIndex());
                QApplication::processEvents();
            }
            value = std::min(value + std::max(1, bar->pageStep()), bar->maximum());
        }
        calls += model.calls + delegate.entries;
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["data_calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScrollAttachmentViewEndToEnd)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly<QApplication>(argc, argv, [] {
        kx::Session::instance()->setProfile({});
        BenchmarkFixture<Fixture>::release();
        KxDatabase::deleteDefaultInstance();
    });
}
