// CKeptPictures: --keep N, the newest N picture files of one capture kept and the older removed,
// the oldest as each new one is in place. Only files this capture made are ever removed: each is
// remembered as the file its write put under the name, in the folder the writer held open for it
// (platform/win32/ReplacingFile.h), and removed through that folder only while the name still
// holds that very file. So a file put under a matching name by anyone else, before or after, a
// link, a file with several names that was written in place, or a file in a folder since renamed
// away, is never touched; such files do not count against N either. A name written again counts
// once, as its newest picture.
//
// Threads: Add is called by the frame files' observer, one call at a time (the streaming thread or
// a writing worker).
#pragma once

#include "output/FrameFile.h"

#include <deque>
#include <memory>
#include <string>

class CKeptPictures {
public:
    explicit CKeptPictures(size_t keep) : m_keep(keep) {}

    // A picture file is in place under name (as the writer was given it) with outcome's folder and
    // made file; past N, the oldest kept is removed. A file the write did not make itself is
    // left out. Throws nothing: without memory the file is simply not remembered.
    void Add(const std::string& name, const FrameFileOutcome& outcome) noexcept;
    // The pictures now remembered, newest last.
    size_t Count() const { return m_files.size(); }

private:
    struct Kept {
        std::string name;
        // The name's last part, in folder.
        std::string base;
        std::shared_ptr<void> folder;
        FILE_ID_INFO made;
    };

    size_t m_keep;
    std::deque<Kept> m_files;
};
