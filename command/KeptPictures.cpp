#include "command/KeptPictures.h"

#include "platform/win32/ReplacingFile.h"

#include <algorithm>

void CKeptPictures::Add(const std::string& name, const FrameFileOutcome& outcome) noexcept
{
    if (outcome.result != FrameFileResult::Written)
        return;
    // The name's earlier file was replaced by this one.
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(),
                                 [&](const Kept& kept) { return kept.name == name; }),
                  m_files.end());
    if (!outcome.folder || outcome.made.FileId == 0)
        return;
    try {
        // Each run of a capture opens its folder anew: a file in the folder of the file before it
        // shares that one's handle, so that the files kept hold a descriptor for each folder
        // they are in, not one for each run.
        std::shared_ptr<void> folder = outcome.folder;
        if (!m_files.empty() && m_files.back().folder != folder &&
            IsSameFolder(m_files.back().folder.get(), folder.get()))
            folder = m_files.back().folder;
        const size_t slash = name.find_last_of('/');
        m_files.push_back({name, slash == std::string::npos ? name : name.substr(slash + 1),
                           std::move(folder), outcome.made});
        while (m_files.size() > m_keep) {
            const Kept& oldest = m_files.front();
            // A name that holds another file now is no longer this capture's to remove.
            DeleteMadeFileInA(oldest.folder.get(), oldest.base.c_str(), oldest.made);
            m_files.pop_front();
        }
    } catch (...) {
        // Without memory the file is not remembered, or the reason its removal failed is lost.
    }
}
