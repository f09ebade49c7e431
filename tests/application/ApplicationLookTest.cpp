// The program's look alone: palette and style sheet.

#include "application/ApplicationLook.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

TEST(ApplicationLook, ThePaletteAndTheStyleSheetAreTheProgramsOwn)
{
    int argc = 1;
    char programName[] = "application_tests";
    char* argv[] = {programName, nullptr};
    QApplication application(argc, argv);
    ASSERT_TRUE(application.styleSheet().isEmpty());
    ApplicationLook::apply(&application);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF2, 0xF2, 0xF2));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(0x00, 0x74, 0xA7));
    EXPECT_FALSE(application.styleSheet().isEmpty());
    // Read up to its end: no NUL is handed on to the style sheet parser.
    EXPECT_FALSE(application.styleSheet().contains(QChar(0)));
}

} // namespace
