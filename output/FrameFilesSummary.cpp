#include "output/FrameFilesSummary.h"

namespace {

std::string Files(long count)
{
    return std::to_string(count) + (count == 1 ? " frame file" : " frame files");
}

// An empty name is one the user left empty; it still has to show.
std::string Shown(const std::string& name) { return name.empty() ? "\"\"" : name; }

} // namespace

std::string FrameFilesSummary(const FrameFileTally& files)
{
    std::string summary;
    if (files.written == 1)
        summary = "1 frame file was written: " + files.lastWritten + ".";
    else if (files.written > 1 && files.oneName)
        summary = std::to_string(files.written) + " frames were written to " + files.lastWritten +
                  ", which holds the last.";
    else if (files.written > 1)
        summary = Files(files.written) + " were written, from " + files.firstWritten + " to " +
                  files.lastWritten + ".";
    if (files.failed > 0) {
        if (!summary.empty())
            summary += "\n";
        summary += std::to_string(files.failed) + " of " +
                   Files(static_cast<long>(files.written) + files.failed) +
                   " could not be written, the first being " + Shown(files.firstFailed) + " (" +
                   files.firstFailedReason + ").";
    }
    return summary;
}
