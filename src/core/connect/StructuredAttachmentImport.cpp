#include "core/connect/StructuredAttachmentImport.h"

#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "qslog/QsLog.h"
#include "json/qt-json/Json.h"

namespace core::connect {

StructuredAttachmentImport& StructuredAttachmentImport::instance()
{
    static StructuredAttachmentImport import;
    return import;
}

bool StructuredAttachmentImport::processStructuredAttachments(const QVariantList& attachments)
{
    bool allStored = true;
    for (const QVariant& item : attachments) {
        const QVariantMap attachment = item.toMap();
        const QString type = attachment.value(QStringLiteral("type")).toString();
        if (type != QLatin1String("fhir/json")) {
            QLOG_WARN().noquote() << "Received message with structured attachment of unsupported type:"
                                  << type;
            continue;
        }
        QLOG_SUPPO().noquote() << "Received message with structured_attachment of type:" << type;
        allStored = processFhirAttachment(attachment.value(QStringLiteral("data")).toMap()) && allStored;
    }
    return allStored;
}

bool StructuredAttachmentImport::processFhirAttachment(const QVariantMap& data)
{
    return FhirProcessor::processFhirAttachment(Json::toJson(data, Json::MapOrder).toUtf8().toStdString());
}

} // namespace core::connect
