#pragma once

#include "util/platform/FileSecretStore.h"
#include "util/platform/UserDataProtection.h"

#include <QString>

#include <memory>

namespace kivo::test {

// Points user data protection at a secret file of the test's own (another
// file stands for another user's secret) and back at the default store when
// it ends. Needs the util library.
class FileSecret
{
public:
    explicit FileSecret(const QString& filePath) { use(filePath); }
    ~FileSecret() { platform::UserDataProtection::setSecretStore(nullptr); }
    FileSecret(const FileSecret&) = delete;
    FileSecret& operator=(const FileSecret&) = delete;

    static void use(const QString& filePath)
    {
        platform::UserDataProtection::setSecretStore(std::make_shared<platform::FileSecretStore>(filePath));
    }
};

} // namespace kivo::test
