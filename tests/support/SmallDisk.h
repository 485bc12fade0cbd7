// SmallDisk: a tmpfs of the size given, mounted on a fresh folder for a test and unmounted
// afterwards, for tests of what a capture does on a full or nearly full disk. Mounting needs
// root: Mounted() says whether it worked, and a test skips without it.
#pragma once

#include "tests/support/TempDir.h"

#include <string>

class SmallDisk {
public:
    // options as mount(8) takes them for a tmpfs: "size=8m", "size=8m,nr_inodes=2".
    explicit SmallDisk(const std::string& options);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // What its file system has free for an ordinary process; 0 when it cannot be told.
    unsigned long long FreeBytes() const;
    // What the disk guard keeps free of it: 5 % (these disks are far below 5 GB).
    unsigned long long KeptFree() const;
    // Fills it with a file "filler" until free bytes are left (a multiple of the page size);
    // false when it has less than that free, or the filler did not leave exactly that.
    bool LeaveFree(unsigned long long free);

private:
    TempDir m_dir;
    std::string m_path;
    bool m_mounted = false;
};
