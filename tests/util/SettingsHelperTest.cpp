#include "TempHome.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class SettingsHelperTest : public kivo::test::TempHomeTest
{
protected:
    void TearDown() override { SettingsHelper::setDataDir(QString()); }

    static QFile::Permissions ownerOnly()
    {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
               | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    }
};

TEST_F(SettingsHelperTest, RootIsTheUsersDataFolderOfMakerAndProduct)
{
    const QString expected = home.path() + QStringLiteral("/home/.local/share/KivoSOFT/kivoDesktop");
    EXPECT_EQ(SettingsHelper::roamingDirPath(), expected);
    EXPECT_EQ(SettingsHelper::dataDirPath(), expected + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(SettingsHelperTest, BuildsAndCreatesPrivateNestedFolders)
{
    const QString root = SettingsHelper::roamingDirPath();
    const struct {
        QString first;
        QStringList names;
        QString expected;
    } cases[] = {
        {QStringLiteral("u1"), {QStringLiteral("keys")}, root + QStringLiteral("/u1/keys")},
        {QString(), {QStringLiteral("logs")}, root + QStringLiteral("/logs")},
        {QStringLiteral("u2"), {}, root + QStringLiteral("/u2")},
        {QStringLiteral("u3"), {QStringLiteral("a"), QStringLiteral("b")}, root + QStringLiteral("/u3/a/b")},
    };
    for (const auto& c : cases) {
        const QString path = SettingsHelper::dataDirPath(c.first, c.names);
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
        EXPECT_EQ(QFile::permissions(path), ownerOnly()) << path.toStdString();
    }
}

TEST_F(SettingsHelperTest, OverrideReplacesTheRoot)
{
    const QString custom = home.filePath(QStringLiteral("custom/data"));
    SettingsHelper::setDataDir(custom);
    EXPECT_EQ(SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")}),
              custom + QStringLiteral("/u1/keys"));
    EXPECT_TRUE(QFileInfo(custom + QStringLiteral("/u1/keys")).isDir());
    EXPECT_FALSE(QFileInfo::exists(SettingsHelper::roamingDirPath()));
}

TEST_F(SettingsHelperTest, UncreatableFolderIsStillReturned)
{
    const QString blocker = home.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SettingsHelper::setDataDir(blocker);
    EXPECT_EQ(SettingsHelper::dataDirPath(QStringLiteral("u1")), blocker + QStringLiteral("/u1"));
}

} // namespace
