// The application's name is the program file's name without folder and extension.

#include "platform/mfc/Module.h"

#include <gtest/gtest.h>

namespace {

TEST(ModuleTest, TitleIsTheFileNameWithoutItsExtension)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/tarnwick/Tarnwick", "Tarnwick"},
        {"C:/Program Files/Tarnwick.EXE", "Tarnwick"},
        {"relative/dir.d/Tarnwick", "Tarnwick"},
        {"/usr/bin/tool.v2.bin", "tool.v2"},
        {"Tarnwick", "Tarnwick"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AfxModuleTitle(AfxModuleFromPath(c.path)), c.title) << c.path;
    EXPECT_EQ(AfxModuleTitle(nullptr), "");
    EXPECT_EQ(AfxModuleFromPath("/x/Tarnwick"), AfxModuleFromPath("/x/Tarnwick"));
}

} // namespace
