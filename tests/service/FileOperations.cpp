/*
 * Stores files in the shared test state and serves them from there. putFile returns the name it
 * generated, which the client passes to getFile later, while setAvatar keeps its picture at a
 * public path instead. Each handler authenticates before it looks at the request, and both uploads
 * find their bytes through uploadedFile.
 */
#include "FileOperations.h"

#include "OperationRegistry.h"

namespace kivo::test {

namespace {

OperationReply getFile(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString name = context.text("file_name");
    if (name.isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("file_name is required"));
    if (!context.state.hasFile(name))
        return OperationReply::error(NoSuchFile, QStringLiteral("No such file: ") + name);
    return OperationReply::file(context.state.file(name), name);
}

// The upload's part "uploaded_file"; null when there is none.
const FormPart* uploadedFile(const OperationContext& context)
{
    // The pointer returned leads into the request's own list of parts, so it must not outlive the
    // request.
    for (const FormPart& part : context.request.parts) {
        if (part.name == "uploaded_file")
            return &part;
    }
    return nullptr;
}

// Keeps the file under a name of the service's own, as get_file serves it.
OperationReply putFile(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    if (context.text("recipient_kivo_id").isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("recipient_kivo_id is required"));
    const FormPart* file = uploadedFile(context);
    // A part without a file name is refused like a missing part, but an empty body is accepted.
    if (!file || file->fileName.isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("uploaded_file is required"));
    // The client's file name serves only for the check above. With a serial of 7 the file is kept
    // as "att-7.bin".
    const QString savedName = QStringLiteral("att-%1.bin").arg(context.state.nextSerial());
    context.state.storeFile(savedName, file->body);
    QVariantMap data;
    data.insert(QStringLiteral("saved_file_name"), savedName);
    return OperationReply::success(data);
}

// The picture is served at "/avatars/<kivo id>.jpg"; a part without a body removes it.
OperationReply setAvatar(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const FormPart* file = uploadedFile(context);
    if (!file || file->fileName.isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("uploaded_file is required"));
    // The path depends on the user alone, so a new picture goes to the same place as the one
    // before.
    const QString path = QStringLiteral("/avatars/%1.jpg").arg(user->kivoId);
    if (file->body.isEmpty())
        context.state.removePublicFile(path);
    else
        context.state.storePublicFile(path, file->body);
    return OperationReply::success();
}

} // namespace

void registerFileOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_file"), getFile);
    registry.add(QStringLiteral("put_file"), putFile);
    registry.add(QStringLiteral("set_avatar"), setAvatar);
}

} // namespace kivo::test
