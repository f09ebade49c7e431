/*
 * Checks that placeholders in a style sheet become palette colours, that a real button is then
 * painted in such a colour, and that a QML engine finds modules in a folder beside the program.
 * The palette tests compare text and a grabbed pixel. The engine test writes a small module to
 * disk, imports it by name and removes it again.
 */
#include "widget/KivoPalette.h"
#include "widget/KivoQmlEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QQmlComponent>

#include <memory>

namespace kivo::test {
namespace {

TEST(KivoPaletteTest, InterpolatesTheThreeVariables)
{
    // Each pair is a sheet and its expected result. A placeholder is replaced at every place it
    // occurs, twice in the third pair, and text without a known one comes back unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {"QPushButton { color: red; }", "QPushButton { color: red; }"},
        {"QPushButton:hover { background: ${KivoPalette::whiteButtonHoverColor()}; }",
            "QPushButton:hover { background: #d8f4ff; }"},
        {"QPushButton { background: ${KivoPalette::buttonBackgroundColor()}; "
         "border: 1px solid ${KivoPalette::buttonBackgroundColor()}; }",
            "QPushButton { background: #02a8f3; border: 1px solid #02a8f3; }"},
        {"QPushButton:pressed { background: ${KivoPalette::buttonBackgroundColorPressed()}; }",
            "QPushButton:pressed { background: #009ed9; }"},
        // Case matters, and variables of the same shape that are not ours stay.
        {"a: ${kivoPalette::buttonBackgroundColor()}; b: ${KivoPalette::borderColor()};",
            "a: ${kivoPalette::buttonBackgroundColor()}; b: ${KivoPalette::borderColor()};"},
        {"", ""},
    };
    for (const auto& [sheet, expected] : cases)
        EXPECT_EQ(KivoPalette::interpolateStyleSheetVariables(sheet), expected) << sheet.toStdString();
}

// A style sheet written with the variables takes effect once interpolated.
TEST(KivoPaletteTest, InterpolatedSheetColoursAButton)
{
    QPushButton button(QStringLiteral("Save"));
    button.setStyleSheet(KivoPalette::interpolateStyleSheetVariables(
        QStringLiteral("QPushButton { background: ${KivoPalette::buttonBackgroundColor()}; border: none; }")));
    button.resize(80, 30);
    const QImage image = button.grab().toImage();
    // The pixel lies near the corner, clear of the centred caption, and with no border there it
    // shows the plain background.
    EXPECT_EQ(image.pixelColor(3, 3), KivoPalette::buttonBackgroundColor());
}

// A module installed in the folder "qml" beside the program can be imported.
TEST(KivoQmlEngineTest, ImportsModulesFromTheQmlFolderBesideTheProgram)
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    // Remembers whether the folder was there before mkpath makes it. The clean-up removes the
    // whole folder if this test created it, and otherwise just the probe module, so modules of
    // others stay.
    const bool made = !programDir.exists("qml");
    const QString moduleDir = programDir.filePath("qml/KivoEngineProbe");
    ASSERT_TRUE(QDir().mkpath(moduleDir));
    const auto write = [&moduleDir](const char* name, const char* content) {
        QFile file(moduleDir + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write("qmldir", "module KivoEngineProbe\nProbe 1.0 Probe.qml\n");
    write("Probe.qml", "import QtQml 2.12\nQtObject { property int answer: 42 }\n");

    {
        // The inner block destroys the probe, the component and the engine, in that order, before
        // the module's files are deleted.
        KivoQmlEngine engine;
        EXPECT_TRUE(engine.importPathList().contains(programDir.filePath("qml")));
        QQmlComponent component(&engine);
        // The source has an empty URL, so the module cannot be found relative to it and has to
        // come from the import path.
        component.setData("import KivoEngineProbe 1.0\nProbe {}\n", QUrl());
        std::unique_ptr<QObject> probe(component.create());
        ASSERT_TRUE(probe) << component.errorString().toStdString();
        EXPECT_EQ(probe->property("answer").toInt(), 42);
    }

    if (made)
        QDir(programDir.filePath("qml")).removeRecursively();
    else
        QDir(moduleDir).removeRecursively();
}

} // namespace
} // namespace kivo::test
