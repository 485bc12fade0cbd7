/*
 * Finds a clip by its name alone and encodes it only when that name is missing, so a changed shape
 * needs a new name or the clip already there is used.
 */
#include "bench/support/BenchClip.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

std::string BenchClip(const std::string& folder, const std::string& name, const ClipShape& shape)
{
    namespace fs = std::filesystem;
    const fs::path clip = fs::path(folder) / name;
    if (fs::exists(clip))
        return clip.string();
    const fs::path partial = fs::path(folder) / "partial.asf";
    std::string error;
    if (!MakeAsfFile(partial.string(), shape, &error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", clip.c_str(), error.c_str());
        std::exit(2);
    }
    fs::rename(partial, clip);
    return clip.string();
}
