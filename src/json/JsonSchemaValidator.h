#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// Checks JSON texts from outside (web replies, received application messages)
// against the schemas compiled into the program under ":/data/json-schema/".
// Every problem is logged at ERROR. A text that is not JSON is always refused;
// one that breaks its schema is refused unless `ignoreValidation` is set.
// With `saveDebuggingInfoToDisk` (and `dumpCondition`, when set, true) each
// failed check is also written, secrets masked, to a numbered 0600 file in the
// data folder "FailedJsonValidation"; only the newest MaxKeptDumps of them are
// kept. The log names the problem, never the text checked.
class JsonSchemaValidator
{
public:
    static constexpr int MaxKeptDumps = 100;

    // Values index the embedded schema names; -1 means no schema applies.
    enum Schema : int {
        EmptyMessageSchema = 0,
        MessageSchema,
        ChatMessageSchema,
        ChargesResponseSchema,
        GroupInfoResponseSchema,
        ServiceMessageSchema,
        LoginResponseSchema,
        GetUserConfigResponseSchema,
        GetAllContactsResponseSchema,
        GetAvatarResponseSchema,
        CreateInvitationResponseSchema,
        InvitationMessageSchema,
        FindKivoUserResponseSchema,
        GetContactInfoResponseSchema,
        GetGroupInfoResponseSchema,
        GetDeviceStatusResponseSchema,
        GetKivoStorConfigResponseSchema,
        GetKeyPairResponseSchema,
        GetContactPubkeyResponseSchema,
        ResetPasswordResponseSchema,
        GetGroupKeypairResponseSchema,
        CreateMultipartyResponseSchema,
        ModifyMultipartyResponseSchema,
        GetMultipartyResponseSchema,
        SetPresenceStatusResponseSchema,
        GetPresenceStatusResponseSchema,
        GetSecuritySettingsResponseSchema,
        GetKivoDirectConfigResponseSchema,
        GetKivoDirectImapSettingsResponseSchema,
        SetAvatarResponseSchema,
        UpdateGroupMembershipResponseSchema,
        GetGroupContactsResponseSchema,
        GetQuickMessagesResponseSchema,
        ValidateKivoDirectApikeyResponseSchema,
        PutFileResponseSchema,
        SchemaCount
    };

    enum ErrorLogPolicy { LogErrors = 0, IgnoreErrors = 1 };

    // Set at start-up from "--ignore-schema-validation".
    static std::atomic<bool> ignoreValidation;
    // Set by the web client.
    static std::atomic<bool> saveDebuggingInfoToDisk;
    // Asked before each dump when set: the web client lets dumps be written
    // only while web logging is on, since a failed reply may hold the names
    // and addresses of many people outside the encrypted store.
    static std::atomic<bool (*)()> dumpCondition;

    JsonSchemaValidator() = delete;

    static bool validate(const QString& json, const QString& schema);
    static bool validate(const QString& json, Schema schema);
    // The same for a decrypted message body: nothing of the text reaches the
    // log or a dump; why it failed goes to *reason (the parser's or the
    // schema's words, never the text).
    static bool validatePrivateBody(const QString& json, Schema schema, QString* reason);

    // The resource name of an embedded schema, relative to ":/data/json-schema/".
    static QString schemaResourceName(Schema schema);
    // How many embedded schemas this process has read and parsed: each is
    // read once, at its first use, and kept.
    static int embeddedSchemaLoads();

    static bool hasSchemaForTypeName(const QString& typeName);
    static bool validateSchemaForTypeName(const QString& json, const QString& typeName);
    static bool validateSchemaFromFile(const QString& json, const QString& schemaPath);
    static bool validateBothFromFile(const QString& jsonPath, const QString& schemaPath);
    // Loads type schemas; validation does not consult them. Always true.
    static bool setTypes(const QStringList& files);
    static int typeCount();
};

// ":/data/json-schema/types" + typeName + ".schema" (no separator is added).
QString schemaForTypeName(const QString& typeName, JsonSchemaValidator::ErrorLogPolicy policy);
