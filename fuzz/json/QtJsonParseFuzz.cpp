#include "FuzzTargets.h"

#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <cstdio>
#include <cstdlib>

namespace kivo::fuzz {

namespace {

void require(bool condition, const char* what, const QString& text)
{
    if (condition)
        return;
    std::fprintf(stderr, "invariant broken: %s\ntext: %s\n", what, text.toUtf8().constData());
    std::abort();
}

} // namespace

int qtJsonParse(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    bool ok = false;
    const QVariant tree = Json::parse(text, ok);
    JsonUtil::maskSecretsInJsonText(text);
    if (!ok)
        return 0;

    // What was read writes as JSON the reader takes back; after one more round
    // (which settles forms such as -0) the text no longer changes.
    const QString written = Json::toJson(tree);
    bool again = false;
    const QString settled = Json::toJson(Json::parse(written, again));
    require(again, "written text does not parse", written);
    bool third = false;
    require(Json::toJson(Json::parse(settled, third)) == settled && third, "round trip is not stable", settled);

    if (tree.type() == QVariant::Map) {
        QVariantMap map = tree.toMap();
        JsonUtil::toDebugString(map);
        JsonUtil::removeEmptyValueKeys(map);
        JsonUtil::maskSecretKeys(map);
    } else if (tree.type() == QVariant::List) {
        JsonUtil::toDebugString(tree.toList());
    }
    return 0;
}

} // namespace kivo::fuzz
