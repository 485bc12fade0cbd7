#include "tests/support/SmallDisk.h"

#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/statvfs.h>

SmallDisk::SmallDisk(const std::string& options) : m_path(m_dir.File("disk"))
{
    std::filesystem::create_directory(m_path);
    m_mounted = ::mount("tarnwick-test", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
}

unsigned long long SmallDisk::FreeBytes() const
{
    struct statvfs fs;
    if (::statvfs(m_path.c_str(), &fs) != 0)
        return 0;
    return 1ull * fs.f_frsize * fs.f_bavail;
}

unsigned long long SmallDisk::KeptFree() const
{
    struct statvfs fs;
    if (::statvfs(m_path.c_str(), &fs) != 0)
        return 0;
    return 1ull * fs.f_frsize * fs.f_blocks / 20;
}

bool SmallDisk::LeaveFree(unsigned long long free)
{
    const unsigned long long now = FreeBytes();
    if (now < free)
        return false;
    std::ofstream(File("filler"), std::ios::binary) << std::string(now - free, 'f');
    return FreeBytes() == free;
}
