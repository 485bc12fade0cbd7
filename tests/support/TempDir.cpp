/*
 * Makes a uniquely named folder and removes the whole tree on destruction.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwick-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = buffer.data();
    // mkdtemp creates the folder for its owner alone.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
    // The error_code overload reports failures without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
