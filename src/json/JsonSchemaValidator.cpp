#include "json/JsonSchemaValidator.h"

#include "core/StringUtil.h"
#include "json/JsonUtil.h"
#include "json/base/DictionaryValue.h"
#include "json/base/ListValue.h"
#include "json/reader/JSONReader.h"
#include "json/schema/JSONSchemaValidator.h"
#include "qslog/QsLog.h"
#include "util/SettingsHelper.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

static void initEmbeddedSchemas()
{
    // The schemas live in a static library: without this call the linker may
    // drop the resource object and every check would fail to find its schema.
    Q_INIT_RESOURCE(json_schemas);
}

std::atomic<bool> JsonSchemaValidator::ignoreValidation{false};
std::atomic<bool> JsonSchemaValidator::saveDebuggingInfoToDisk{false};
std::atomic<bool (*)()> JsonSchemaValidator::dumpCondition{nullptr};

namespace {

const char schemaRoot[] = ":/data/json-schema/";

const char* const schemaNames[JsonSchemaValidator::SchemaCount] = {
    "empty-message.schema",
    "message.schema",
    "chat-message.schema",
    "charges-response.schema",
    "groupinfo-response.schema",
    "services/message.schema",
    "services/login-response.schema",
    "services/get_user_config-response.schema",
    "services/get_all_contacts-response.schema",
    "services/get_avatar-response.schema",
    "services/create_invitation-response.schema",
    "invitation-message.schema",
    "services/find_kivo_user-response.schema",
    "services/get_contact_info-response.schema",
    "services/get_group_info-response.schema",
    "services/get_device_status-response.schema",
    "services/get_kivostor_config_response.schema",
    "services/get_key_pair-response.schema",
    "services/get_contact_pubkey_response.schema",
    "services/reset_password_response.schema",
    "services/get_group_keypair_response.schema",
    "services/create_multiparty_response.schema",
    "services/modify_multiparty_response.schema",
    "services/get_multiparty_response.schema",
    "services/set_presence_status-response.schema",
    "services/get_presence_status-response.schema",
    "services/get_security_settings-response.schema",
    "services/get_kivodirect_config_response.schema",
    "services/get_kivodirect_imap_settings_response.schema",
    "services/set-avatar-response.schema",
    "services/update_group_membership-response.schema",
    "services/get_group_contacts-response.schema",
    "services/get_quick_messages-response.schema",
    "services/validate_kivodirect_apikey_response.schema",
    "services/put_file_response.schema",
};

// Numbers the dumps of this process from 1; checks may fail on several threads at once.
std::atomic<int> seq{0};

struct TypeSchemas
{
    QMutex mutex;
    std::vector<std::unique_ptr<base::DictionaryValue>> types;
};

TypeSchemas& typeSchemas()
{
    static TypeSchemas instance;
    return instance;
}

void ensureResources()
{
    static const bool done = (initEmbeddedSchemas(), true);
    Q_UNUSED(done)
}

// The file's bytes up to the first NUL, as UTF-8; false when it cannot be opened.
bool readText(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    *text = QString::fromUtf8(bytes);
    return true;
}

std::unique_ptr<base::Value> readJson(const QString& text, int* code, std::string* message)
{
    return JSONReader::ReadAndReturnError(core::StringUtil::toStdString(text), false, code, message);
}

bool writePrivateFile(const QString& path, const QByteArray& content)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // A file left from an earlier run with wider rights is narrowed too.
    ::fchmod(fd, 0600);
    const char* data = content.constData();
    qint64 left = content.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += written;
        left -= written;
    }
    return ::close(fd) == 0 && ok;
}

// Keeps the newest dumps of this and earlier runs: ordered by the time they
// were written, then by their number within the same time.
void removeOldDumps(const QString& folder)
{
    static const QRegularExpression dumpName(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d-(\d+)\.txt$)"));
    struct Dump
    {
        QDateTime written;
        qint64 number;
        QString path;
    };
    std::vector<Dump> dumps;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = dumpName.match(entry.fileName());
        if (match.hasMatch())
            dumps.push_back({entry.lastModified(), match.captured(1).toLongLong(), entry.filePath()});
    }
    if (dumps.size() <= size_t(JsonSchemaValidator::MaxKeptDumps))
        return;
    std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
        return a.written != b.written ? a.written < b.written : a.number < b.number;
    });
    const size_t excess = dumps.size() - size_t(JsonSchemaValidator::MaxKeptDumps);
    for (size_t i = 0; i < excess; ++i) {
        if (!QFile::remove(dumps[i].path))
            QLOG_ERROR() << "Cannot remove old validation dump: " << dumps[i].path;
    }
}

void debugSaveToDisk(const QString& json, const QString& schema,
                     const std::vector<JSONSchemaValidator::Error>& errors)
{
    const QString folder = SettingsHelper::dataDirPath(QString(), {QStringLiteral("FailedJsonValidation")});
    if (!QFileInfo(folder).isDir())
        return;

    const int number = seq.fetch_add(1) + 1;
    const QString fileName = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss-"))
                             + QString::number(number) + QStringLiteral(".txt");
    const QString path = QDir::cleanPath(folder) + QDir::separator() + fileName;

    const QString rule = QString(80, QLatin1Char('='));
    QString text;
    QTextStream stream(&text);
    // The reply may hold passwords, API keys or key pairs; the dump never does.
    stream << rule << '\n' << "JSON instance:" << '\n' << rule << '\n' << JsonUtil::maskSecretsInJsonText(json)
           << '\n' << rule << '\n' << "JSON schema:" << '\n' << rule << '\n' << schema << '\n' << rule << '\n'
           << "Errors:" << '\n' << rule << '\n';
    for (const JSONSchemaValidator::Error& error : errors)
        stream << QString::fromStdString(error.path) << ": " << QString::fromStdString(error.message) << '\n';
    stream.flush();

    // One dump at a time: the newest are counted and the rest removed without
    // two threads removing the same files.
    static std::mutex dumpMutex;
    std::lock_guard<std::mutex> lock(dumpMutex);
    if (!writePrivateFile(path, text.toUtf8())) {
        QLOG_ERROR() << "Cannot open file for writing: " << path;
        return;
    }
    removeOldDumps(folder);
}

} // namespace

QString JsonSchemaValidator::schemaResourceName(Schema schema)
{
    if (schema < 0 || schema >= SchemaCount)
        return QString();
    return QString::fromLatin1(schemaNames[schema]);
}

namespace {

// The schema text as a tree; null, with the reason logged and given, when it
// is no JSON object.
std::unique_ptr<base::Value> parsedSchema(const QString& schema, QString* reason)
{
    int code = 0;
    std::string message;
    std::unique_ptr<base::Value> root = readJson(schema, &code, &message);
    if (!root) {
        QLOG_ERROR() << "Cannot parse schema: " << code << message.c_str();
        *reason = QStringLiteral("schema unreadable");
        return nullptr;
    }
    if (!root->IsType(base::Value::TypeDictionary)) {
        QLOG_ERROR() << "Schema root must be a dictionary";
        *reason = QStringLiteral("schema root is not a dictionary");
        return nullptr;
    }
    return root;
}

// The one check behind every form. A private body (a decrypted message)
// leaves nothing of itself in the log or on disk: the caller gets the reason.
// The schema is given as text (for the dump) and as its tree.
bool check(const QString& json, const QString& schema, const base::DictionaryValue& schemaRoot,
           bool privateBody, QString* reason)
{
    if (json.isEmpty()) {
        *reason = QStringLiteral("empty text");
        return false;
    }

    int code = 0;
    std::string message;
    std::unique_ptr<base::Value> instance = readJson(json, &code, &message);
    if (!instance) {
        *reason = QStringLiteral("not JSON (%1: %2)").arg(code).arg(QString::fromStdString(message));
        // The text may carry credentials and people's names and addresses:
        // the log gets the parser's account and the size only.
        if (!privateBody)
            QLOG_ERROR() << "Cannot parse json: " << code << message.c_str() << "size:" << json.size();
        return false;
    }

    JSONSchemaValidator engine(&schemaRoot);
    if (engine.Validate(instance.get()))
        return true;

    QStringList problems;
    for (const JSONSchemaValidator::Error& error : engine.errors())
        problems << QString::fromStdString(error.path) + QStringLiteral(": ") + QString::fromStdString(error.message);
    *reason = problems.join(QStringLiteral("; "));
    if (privateBody)
        return JsonSchemaValidator::ignoreValidation;
    for (const JSONSchemaValidator::Error& error : engine.errors())
        QLOG_ERROR() << "JSON schema error:" << error.path.c_str() << error.message.c_str();
    bool (*const condition)() = JsonSchemaValidator::dumpCondition.load();
    if (JsonSchemaValidator::saveDebuggingInfoToDisk && (!condition || condition()))
        debugSaveToDisk(json, schema, engine.errors());
    return JsonSchemaValidator::ignoreValidation;
}

// A schema compiled into the program, read and parsed once per process:
// every check on any thread then reads the same tree, which validation only
// reads. A schema that cannot be read or parsed stays so for the process.
struct EmbeddedSchema
{
    QString text;
    std::unique_ptr<base::Value> root;
};

// Counts the reads of embedded schemas, for the tests that hold them to one each.
std::atomic<int> schemaLoads{0};

const EmbeddedSchema* embeddedSchema(JsonSchemaValidator::Schema schema)
{
    if (schema < 0 || schema >= JsonSchemaValidator::SchemaCount) {
        QLOG_ERROR() << "Warning: non-existing embedded schema requested: " << int(schema);
        return nullptr;
    }
    static EmbeddedSchema schemas[JsonSchemaValidator::SchemaCount];
    static std::once_flag loaded[JsonSchemaValidator::SchemaCount];
    EmbeddedSchema& entry = schemas[schema];
    std::call_once(loaded[schema], [&entry, schema] {
        schemaLoads.fetch_add(1);
        ensureResources();
        const QString path = QLatin1String(schemaRoot) + QLatin1String(schemaNames[schema]);
        if (!readText(path, &entry.text) || entry.text.isEmpty()) {
            QLOG_ERROR() << "Warning: Cannot open embedded schema file: " << path;
            return;
        }
        QString reason;
        entry.root = parsedSchema(entry.text, &reason);
    });
    return entry.text.isEmpty() ? nullptr : &entry;
}

} // namespace

bool JsonSchemaValidator::validate(const QString& json, const QString& schema)
{
    QString reason;
    const std::unique_ptr<base::Value> root = parsedSchema(schema, &reason);
    return root && check(json, schema, static_cast<const base::DictionaryValue&>(*root), false, &reason);
}

bool JsonSchemaValidator::validatePrivateBody(const QString& json, Schema schema, QString* reason)
{
    const EmbeddedSchema* embedded = embeddedSchema(schema);
    if (!embedded) {
        *reason = QStringLiteral("no schema");
        return false;
    }
    if (!embedded->root) {
        *reason = QStringLiteral("schema unreadable");
        return false;
    }
    return check(json, embedded->text, static_cast<const base::DictionaryValue&>(*embedded->root), true,
                 reason);
}

bool JsonSchemaValidator::validate(const QString& json, Schema schema)
{
    const EmbeddedSchema* embedded = embeddedSchema(schema);
    if (!embedded || !embedded->root)
        return false;
    QString reason;
    return check(json, embedded->text, static_cast<const base::DictionaryValue&>(*embedded->root), false,
                 &reason);
}

int JsonSchemaValidator::embeddedSchemaLoads()
{
    return schemaLoads.load();
}

QString schemaForTypeName(const QString& typeName, JsonSchemaValidator::ErrorLogPolicy policy)
{
    ensureResources();
    const QString path = QLatin1String(schemaRoot) + QLatin1String("types") + typeName + QLatin1String(".schema");
    const bool log = policy == JsonSchemaValidator::LogErrors;
    QString text;
    if (!readText(path, &text)) {
        if (log)
            QLOG_ERROR() << "Cannot open schema for type " << typeName << "(" << path << ")";
        return QString();
    }
    if (log && text.trimmed().isEmpty())
        QLOG_ERROR() << "Empty schema file for type " << typeName << "(" << path << ")";
    return text;
}

bool JsonSchemaValidator::hasSchemaForTypeName(const QString& typeName)
{
    return !schemaForTypeName(typeName, IgnoreErrors).isEmpty();
}

bool JsonSchemaValidator::validateSchemaForTypeName(const QString& json, const QString& typeName)
{
    const QString schema = schemaForTypeName(typeName, LogErrors);
    if (schema.isEmpty())
        return false;
    return validate(json, schema);
}

bool JsonSchemaValidator::validateSchemaFromFile(const QString& json, const QString& schemaPath)
{
    QString schema;
    if (!readText(schemaPath, &schema)) {
        QLOG_ERROR() << "Cannot open schema file: " << schemaPath;
        return false;
    }
    return validate(json, schema);
}

bool JsonSchemaValidator::validateBothFromFile(const QString& jsonPath, const QString& schemaPath)
{
    QString json;
    if (!readText(jsonPath, &json)) {
        QLOG_ERROR() << "Cannot open json file: " << jsonPath;
        return false;
    }
    return validateSchemaFromFile(json, schemaPath);
}

bool JsonSchemaValidator::setTypes(const QStringList& files)
{
    TypeSchemas& schemas = typeSchemas();
    QMutexLocker locker(&schemas.mutex);
    schemas.types.clear();
    for (const QString& file : files) {
        QString text;
        if (!readText(file, &text)) {
            QLOG_ERROR() << "Cannot open schema file: " << file;
            continue;
        }
        int code = 0;
        std::string message;
        std::unique_ptr<base::Value> root = readJson(text, &code, &message);
        if (!root) {
            QLOG_ERROR() << "Cannot parse schema: " << code << message.c_str();
            continue;
        }
        if (!root->IsType(base::Value::TypeDictionary)) {
            QLOG_ERROR() << "Schema root must be a dictionary";
            continue;
        }
        schemas.types.emplace_back(static_cast<base::DictionaryValue*>(root.release()));
    }
    return true;
}

int JsonSchemaValidator::typeCount()
{
    TypeSchemas& schemas = typeSchemas();
    QMutexLocker locker(&schemas.mutex);
    return int(schemas.types.size());
}
