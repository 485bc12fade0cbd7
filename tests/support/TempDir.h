// TempDir: a fresh folder for one test's files, under $TMPDIR (or /tmp), removed with all it holds
// when the object goes. It is readable by every user, so a server started under an unprivileged
// account can serve the files in it.
#pragma once

#include <string>

class TempDir {
public:
    // Throws std::runtime_error when no folder can be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of a file of that name in the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
