/*
 * Checks the form of a multipart upload and, when it passes, answers with the upload_uuid the
 * client sent. Both operations share one handler, made once per registration with its own allowed
 * upload types and the name of its target member. The checks run in a fixed order, authentication
 * first, and the first one that fails decides the reply.
 */
#include "UploadOperations.h"

#include "OperationRegistry.h"

namespace kivo::test {

namespace {

// An upload of one of the given types with its target in the given member.
OperationHandler upload(const QStringList& uploadTypes, const QString& targetKey)
{
    // Captured by value because the handler is called after upload() has returned, when the
    // temporaries passed to it are gone.
    return [uploadTypes, targetKey](OperationContext& context) {
        OperationReply failure;
        if (!context.authenticate(&failure))
            return failure;
        const QVariantMap& data = context.request.data;
        if (context.text("upload_uuid").isEmpty())
            return OperationReply::error(MissingMember, QStringLiteral("upload_uuid is required"));
        const QString uploadType = context.text("upload_type");
        if (!uploadTypes.contains(uploadType))
            return OperationReply::error(MissingMember,
                                         QStringLiteral("upload_type must be ") + uploadTypes.join(" or "));
        // A target that is absent or not an object becomes an empty map here, so it gets the same
        // error as one without an id.
        const QVariantMap target = data.value(targetKey).toMap();
        if (target.value(QStringLiteral("kivostor_kivo_id")).toString().isEmpty())
            return OperationReply::error(MissingMember,
                                         targetKey + QStringLiteral(".kivostor_kivo_id is required"));
        // A fax goes through the archive server to the line its target names.
        if (uploadType == QLatin1String("FAX") && target.value(QStringLiteral("number")).toString().isEmpty())
            return OperationReply::error(MissingMember, targetKey + QStringLiteral(".number is required"));
        // A missing list counts as size 0, so none and two are both refused.
        if (data.value(QStringLiteral("media_files")).toList().size() != 1)
            return OperationReply::error(MissingMember, QStringLiteral("one media file is required"));
        bool hasFile = false;
        // Only the part's name counts here; its content is not looked at.
        for (const FormPart& part : context.request.parts)
            hasFile = hasFile || part.name == "uploaded_file";
        if (!hasFile)
            return OperationReply::error(MissingMember, QStringLiteral("uploaded_file is required"));
        QVariantMap reply;
        reply.insert(QStringLiteral("upload_uuid"), context.text("upload_uuid"));
        return OperationReply::success(reply);
    };
}

} // namespace

void registerUploadOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("upload_to_kivostor"),
                 upload({QStringLiteral("kivoStor"), QStringLiteral("FAX")}, QStringLiteral("upload_target")));
    registry.add(QStringLiteral("upload_to_emr"),
                 upload({QStringLiteral("EMR")}, QStringLiteral("emr_target")));
}

} // namespace kivo::test
