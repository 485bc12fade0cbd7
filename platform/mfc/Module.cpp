/*
 * Keeps one record per program file and hands out its address as the instance handle; names and
 * titles are derived from the stored path.
 */
#include "platform/mfc/Module.h"

#include <filesystem>
#include <list>
#include <system_error>

struct HINSTANCE__ {
    std::string path;
};

namespace {

// A list, because handles are addresses of its elements and adding to a list never moves them.
std::list<HINSTANCE__>& Modules()
{
    static std::list<HINSTANCE__> modules;
    return modules;
}

} // namespace

HINSTANCE AfxModuleFromPath(const std::string& path)
{
    // Reusing the record gives equal paths equal handles.
    for (HINSTANCE__& module : Modules()) {
        if (module.path == path)
            return &module;
    }
    Modules().push_back({path});
    return &Modules().back();
}

HINSTANCE AfxProgramModule(const char* argv0)
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Where the link cannot be read, the name the program was started by has to do.
    if (error)
        self = argv0 ? argv0 : "";
    return AfxModuleFromPath(self.string());
}

std::string AfxModuleFileName(HINSTANCE hInstance)
{
    return hInstance ? hInstance->path : std::string();
}

std::string AfxModuleTitle(HINSTANCE hInstance)
{
    return std::filesystem::path(AfxModuleFileName(hInstance)).stem().string();
}
