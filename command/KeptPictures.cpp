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
        const size_t slash = name.find_last_of('/');
        m_files.push_back({name, slash == std::string::npos ? name : name.substr(slash + 1),
                           outcome.folder, outcome.made});
    } catch (...) {
        return;
    }
    while (m_files.size() > m_keep) {
        const Kept& oldest = m_files.front();
        // A name that holds another file now is no longer this capture's to remove.
        DeleteMadeFileInA(oldest.folder.get(), oldest.base.c_str(), oldest.made);
        m_files.pop_front();
    }
}
