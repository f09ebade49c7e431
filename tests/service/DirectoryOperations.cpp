#include "DirectoryOperations.h"

#include "OperationRegistry.h"
#include "TestService.h"

namespace kivo::test {

namespace {

const int NotFound = 103;

OperationReply notFound(const QString& kind, const QString& kivoId)
{
    return OperationReply::error(NotFound, QStringLiteral("No %1 %2").arg(kind, kivoId));
}

} // namespace

void addDirectoryOperations(TestService& service, const DirectoryData& data)
{
    service.addOperation(QStringLiteral("get_group_info"), [](OperationContext& context) {
        OperationReply failure;
        if (!context.authenticate(&failure))
            return failure;
        const QString kivoId = context.text("kivo_id");
        const TestGroup* group = context.state.group(kivoId);
        if (!group)
            return notFound(QStringLiteral("group"), kivoId);
        return OperationReply::success({{QStringLiteral("group"), context.state.groupObject(*group)}});
    });
    service.addOperation(QStringLiteral("get_group_keypair"), [data](OperationContext& context) {
        OperationReply failure;
        if (!context.authenticate(&failure))
            return failure;
        const QString kivoId = context.text("kivo_id");
        if (!context.state.group(kivoId) || !data.groupKeyPairs.contains(kivoId))
            return notFound(QStringLiteral("group key pair"), kivoId);
        const DirectoryData::KeyPair& pair = data.groupKeyPairs[kivoId];
        return OperationReply::success({{QStringLiteral("kivo_id"), kivoId},
                                        {QStringLiteral("public_key"), pair.publicKey},
                                        {QStringLiteral("private_key"), pair.privateKey}});
    });
    service.addOperation(QStringLiteral("get_multiparty"), [data](OperationContext& context) {
        OperationReply failure;
        if (!context.authenticate(&failure))
            return failure;
        const QString kivoId = context.text("kivo_id");
        if (!data.multipartyChats.contains(kivoId))
            return notFound(QStringLiteral("multiparty chat"), kivoId);
        return OperationReply::success({{QStringLiteral("multiparty"), data.multipartyChats[kivoId]}});
    });
}

} // namespace kivo::test
