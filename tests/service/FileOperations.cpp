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

} // namespace

void registerFileOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_file"), getFile);
}

} // namespace kivo::test
