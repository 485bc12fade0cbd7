#include "platform/win32/ReplacingFile.h"

#include "platform/win32/FileObject.h"
#include "platform/win32/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <limits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel itself follows before it gives up.
constexpr int kMaxLinks = 40;
// Another writer may have picked the same temporary name in the same folder; a few fresh tries
// settle it.
constexpr int kTemporaryNameAttempts = 16;
// Writes up to this size (a frame file's headers) are held and go out with the next write or at
// commit, so that a whole file usually costs one system call.
constexpr size_t kHeldBytes = 4096;
// What one system call writes at most: a larger write lets the page cache go for large pages,
// which made whole pictures written in one call several times slower (bench/README.md). The pieces
// start where the held headers leave off, not aligned, so that they do not all become large pages.
constexpr size_t kMostBytesPerWrite = 256 * 1024;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        Reset(other.m_fd);
        other.m_fd = -1;
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    void Reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives up the descriptor without closing it.
    void Release() { m_fd = -1; }

private:
    int m_fd = -1;
};

// Short on purpose: the target's own name may be close to the file system's limit.
std::string TemporaryName()
{
    thread_local std::mt19937 random{std::random_device{}()};
    char name[16];
    std::snprintf(name, sizeof name, ".tw%08x.tmp", static_cast<unsigned>(random()));
    return name;
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

BOOL FailAs(DWORD error, int systemError, const char* kind = nullptr)
{
    SetLastFileError(error, systemError, kind);
    return FALSE;
}

// A folder that is missing, or a file where a folder should be.
BOOL FailForFolder(int error, const std::string& folder)
{
    if (error == ENOENT || error == ENOTDIR)
        return FailAs(ERROR_PATH_NOT_FOUND, error);
    return FailWithErrno(error, folder.c_str());
}

// Whether a name in folder that belongs to owner may be trusted: everywhere, except in a folder
// shared the way /tmp is (sticky, and writable by every user), where anyone may plant a name; there
// only what belongs to the process's user or to the folder's owner is, as the kernel's
// protected-symlinks and protected-regular rules (off on many hosts) would have it.
BOOL TrustedInFolder(int folder, uid_t owner, bool* trusted)
{
    struct stat status;
    if (::fstat(folder, &status) != 0)
        return FailWithErrno(errno);
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    *trusted =
        (status.st_mode & kShared) != kShared || owner == ::geteuid() || owner == status.st_uid;
    return TRUE;
}

// Pushes the components of path so that the first comes off the back first; a name that ends in
// '/' can only be a folder, which a last "." says.
void PushComponents(const std::string& path, std::vector<std::string>* pending)
{
    if (path.empty() || path.back() == '/')
        pending->push_back(".");
    size_t end = path.size();
    while (end > 0) {
        size_t slash = path.rfind('/', end - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin)
            pending->push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos)
            break;
        end = slash;
    }
}

// What a name stands for once its symbolic links are followed, the links themselves staying: the
// folder it lands in, held open, and the name there.
struct Target {
    // The folder: owned, or borrowed from the folder the walk started in.
    int folder = -1;
    Descriptor owned;
    // The folder as the walk spelled it, for reasons; empty for the current directory.
    std::string folderName;
    std::string base;
    bool exists = false;
    // The name itself was a link, followed to base in folder.
    bool linked = false;
    struct stat status {};

    // Moves on to the folder fd, which the target then owns; FALSE with errno when fd is -1.
    BOOL Enter(int fd)
    {
        if (fd < 0)
            return FALSE;
        owned.Reset(fd);
        folder = fd;
        return TRUE;
    }
};

// The contents of the link that link (opened with O_PATH | O_NOFOLLOW) is.
BOOL ReadLink(int link, const struct stat& status, std::string* destination)
{
    std::vector<char> text(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    ssize_t length = ::readlinkat(link, "", text.data(), text.size());
    if (length < 0)
        return FailWithErrno(errno);
    if (static_cast<size_t>(length) >= text.size())
        return FailAs(ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG);
    if (length == 0)
        return FailAs(ERROR_FILE_NOT_FOUND, ENOENT);
    destination->assign(text.data(), static_cast<size_t>(length));
    return TRUE;
}

BOOL EnterRoot(Target* target)
{
    target->folderName = "/";
    return target->Enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) ? TRUE
                                                                        : FailWithErrno(errno);
}

// Walks name from the target's folder one component at a time, never letting the system follow a
// link: each link is opened itself, judged and read through that descriptor, so no name changed
// meanwhile can lead the walk elsewhere, and what is finally created or replaced is reached from
// the folder held open. With folderOnly the whole name is a folder, and the walk ends in it.
BOOL Walk(const std::string& name, bool folderOnly, Target* target)
{
    std::vector<std::string> pending;
    PushComponents(name, &pending);
    if (!name.empty() && name.front() == '/' && !EnterRoot(target))
        return FALSE;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        const bool last = !folderOnly && pending.empty();
        const int folder = target->folder;
        if (part == "." || part == "..") {
            if (last)
                return FailAs(ERROR_BAD_FILE_TYPE, EISDIR, KindOf(S_IFDIR));
            if (part == "..") {
                if (!target->Enter(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)))
                    return FailForFolder(errno, target->folderName);
                target->folderName += "../";
            }
            continue;
        }
        if (!last) {
            if (target->Enter(::openat(folder, part.c_str(),
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))) {
                target->folderName += part + "/";
                continue;
            }
            // A link here fails as no folder (ELOOP on some kernels).
            if (errno != ENOTDIR && errno != ELOOP)
                return FailForFolder(errno, target->folderName + part);
        } else {
            if (::fstatat(folder, part.c_str(), &target->status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    return FailWithErrno(errno, (target->folderName + part).c_str());
                target->base = std::move(part);
                target->exists = false;
                return TRUE;
            }
            if (!S_ISLNK(target->status.st_mode)) {
                target->base = std::move(part);
                target->exists = true;
                return TRUE;
            }
        }
        // A link, or on the way a name that is no folder.
        Descriptor link(::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!link || ::fstat(link.Get(), &status) != 0)
            return FailForFolder(errno, target->folderName + part);
        if (!S_ISLNK(status.st_mode)) {
            if (!last)
                return FailForFolder(ENOTDIR, target->folderName + part);
            // It stopped being a link between the two looks: looked at again, as a step.
            pending.push_back(std::move(part));
        } else {
            bool trusted = false;
            if (!TrustedInFolder(folder, status.st_uid, &trusted))
                return FALSE;
            if (!trusted)
                return FailAs(ERROR_STOPPED_ON_SYMLINK, 0);
            std::string destination;
            if (!ReadLink(link.Get(), status, &destination))
                return FALSE;
            if (last)
                target->linked = true;
            PushComponents(destination, &pending);
            if (destination.front() == '/' && !EnterRoot(target))
                return FALSE;
        }
        if (++links > kMaxLinks)
            return FailAs(ERROR_GEN_FAILURE, ELOOP);
    }
    if (folderOnly)
        return TRUE;
    return FailAs(ERROR_BAD_FILE_TYPE, EISDIR, KindOf(S_IFDIR));
}

// Starts a walk in the current directory, opened so that the name lands there whatever the
// process's current directory becomes.
BOOL StartHere(Target* target)
{
    return target->Enter(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) ? TRUE
                                                                        : FailForFolder(errno, ".");
}

// File systems without unnamed files answer O_TMPFILE so; very old kernels take it for
// O_DIRECTORY.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The identity of the file that status describes, reached as name in folder (as name_to_handle_at
// takes them with flags): its file system and number, and what tells it from a later file that
// gets the same number once it is gone (file systems give a freed number again at once): the file
// system's handle for it, which holds a generation for that, hashed (FNV-1a), or where there is
// none the last change of its contents.
FILE_ID_INFO IdentityOf(int folder, const char* name, int flags, const struct stat& status)
{
    FILE_ID_INFO identity{static_cast<ULONGLONG>(status.st_dev),
                          static_cast<ULONGLONG>(status.st_ino), 0};
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(folder, name, handle, &mount, flags) != 0 ||
        handle->handle_bytes > MAX_HANDLE_SZ) {
        identity.Incarnation = static_cast<ULONGLONG>(status.st_mtim.tv_sec) * 1000000000u +
                               static_cast<ULONGLONG>(status.st_mtim.tv_nsec);
        return identity;
    }
    ULONGLONG hash = 0xCBF29CE484222325u;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001B3u;
    };
    for (size_t i = 0; i < sizeof handle->handle_type; ++i)
        mix(static_cast<unsigned char>(static_cast<unsigned>(handle->handle_type) >> (8 * i)));
    const unsigned char* bytes = storage + offsetof(struct file_handle, f_handle);
    for (unsigned i = 0; i < handle->handle_bytes; ++i)
        mix(bytes[i]);
    identity.Incarnation = hash;
    return identity;
}

class ReplacingFile final : public FileObject {
public:
    enum class Way {
        // An O_TMPFILE file, named only when complete.
        Unnamed,
        // A temporary file under a hidden name beside the target.
        Named,
        // The target itself, rewritten from its start.
        InPlace,
    };

    ReplacingFile(Target&& target, ULONGLONG size)
        : FileObject(-1),
          m_folderName(std::move(target.folderName)),
          m_base(std::move(target.base)),
          m_targetExists(target.exists),
          m_linked(target.linked),
          m_target(target.status),
          m_folder(target.folder),
          m_ownedFolder(std::move(target.owned)),
          m_size(size)
    {}
    ~ReplacingFile() override
    {
        if (fd >= 0)
            Close();
    }

    BOOL Open();
    // *made as CommitReplacingFile gives it.
    BOOL Commit(FILE_ID_INFO* made);
    // Discards the contents.
    BOOL Close() override;
    BOOL Write(const char* bytes, DWORD count, DWORD* written) override;
    std::string FinalPath() const override;
    // What the target takes of its disk now: its size, or its blocks where it has holes.
    ULONGLONG ReplacedBytes() const
    {
        if (!m_targetExists)
            return 0;
        const ULONGLONG size = static_cast<ULONGLONG>(std::max<off_t>(m_target.st_size, 0));
        const ULONGLONG blocks = static_cast<ULONGLONG>(std::max<blkcnt_t>(m_target.st_blocks, 0));
        return std::min(size, blocks * 512);
    }
    // Reserve now, before any byte; a failure loses the file as a failed write does.
    BOOL ReserveNow()
    {
        if (m_lost)
            return FailAsLost();
        return m_reserved || Reserve() ? TRUE : Lose();
    }

private:
    BOOL OpenTemporary(mode_t mode);
    BOOL OpenInPlace();
    // Takes the space of the whole contents before the first byte is written: in place, so that a
    // full disk fails with the target as it was; in a new file, so that the file system allocates
    // the file at once rather than block by block as the bytes come. FALSE when the file system
    // has not that much.
    BOOL Reserve();
    // Sends the held bytes and then count bytes from bytes, as one write where the system takes
    // it whole; *written counts only the bytes from bytes.
    BOOL Send(const char* bytes, DWORD count, DWORD* written);
    BOOL CloseDescriptor();
    // Gives the unnamed file the name; an errno value, 0 on success.
    int LinkUnnamed(const std::string& name) const;
    // Picks a fresh temporary name into m_temporary, registered so that no file of that name
    // outlives the program, and calls make to put a file there (an errno value, 0 on success),
    // again with another name while the name is taken, a few times at most: 0, or make's last
    // error, with the name forgotten.
    int TakeTemporaryName(const std::function<int()>& make);
    BOOL CommitUnnamed();
    BOOL CommitNamed();
    BOOL CommitInPlace();
    void RemoveTemporary();

    std::string m_folderName;
    std::string m_base;
    bool m_targetExists;
    bool m_linked;
    // What the target was when its name was resolved.
    struct stat m_target;
    // The target's folder, owned here or by the target folder handle it was created in.
    int m_folder;
    Descriptor m_ownedFolder;
    ULONGLONG m_size;
    Way m_way = Way::Unnamed;
    // Whether the whole size has been reserved, or need not be.
    bool m_reserved = false;
    // Bytes sent to the file: a reservation makes a new file m_size long, and a file that gets
    // fewer is cut back to them.
    ULONGLONG m_sent = 0;
    std::string m_temporary;
    int m_record = -1;
    char m_held[kHeldBytes];
    size_t m_heldCount = 0;
    // Set when a write failed, to its error and errno: the file then lacks bytes that earlier
    // calls were told it took, so it must never be committed.
    bool m_lost = false;
    DWORD m_lostError = ERROR_SUCCESS;
    int m_lostErrno = 0;

    // Keeps the thread's last error as the file's loss; FALSE.
    BOOL Lose()
    {
        m_lost = true;
        m_lostError = GetLastError();
        m_lostErrno = GetLastFileSystemError();
        m_heldCount = 0;
        return FALSE;
    }
    BOOL FailAsLost() const { return FailAs(m_lostError, m_lostErrno); }
};

BOOL ReplacingFile::Open()
{
    if (m_targetExists &&
        ::faccessat(m_folder, m_base.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return FailWithErrno(errno, (m_folderName + m_base).c_str());
    // Every name of a file with several must see the new contents; in a shared folder only a
    // file that could be trusted as a link there is written through.
    if (m_targetExists && m_target.st_nlink > 1) {
        bool trusted = false;
        if (!TrustedInFolder(m_folder, m_target.st_uid, &trusted))
            return FALSE;
        if (trusted)
            return OpenInPlace();
    }

    // The contents stay private until they are complete; the final bits are set right after.
    if (!OpenTemporary(m_targetExists ? 0600 : 0666)) {
        int error = errno;
        if (m_targetExists && (error == EACCES || error == EPERM || error == EROFS))
            return OpenInPlace();
        return FailForFolder(error, m_folderName);
    }
    if (m_targetExists) {
        // Only a privileged process may give the file away, and only a member may keep the
        // group; where neither is allowed the file stays the writer's own.
        if (::fchown(fd, m_target.st_uid, m_target.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), m_target.st_gid) != 0)
            SetLastFileError(ERROR_SUCCESS, 0);
        if (::fchmod(fd, m_target.st_mode & 0777) != 0)
            return FailWithErrno(errno);
    }
    return TRUE;
}

// FALSE with errno set when no temporary could be made.
BOOL ReplacingFile::OpenTemporary(mode_t mode)
{
    fd = ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        m_way = Way::Unnamed;
        return TRUE;
    }
    if (!NoUnnamedFiles(errno))
        return FALSE;
    m_way = Way::Named;
    const int error = TakeTemporaryName([this, mode] {
        fd = ::openat(m_folder, m_temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    if (error == 0)
        return TRUE;
    errno = error;
    return FALSE;
}

int ReplacingFile::TakeTemporaryName(const std::function<int()>& make)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
        m_temporary = TemporaryName();
        m_record = RegisterTemporaryFile(m_folder, m_temporary.c_str());
        error = make();
        if (error == 0)
            return 0;
        ForgetTemporaryFile(m_record);
        m_record = -1;
        m_temporary.clear();
    }
    return error;
}

BOOL ReplacingFile::OpenInPlace()
{
    // Non-blocking so that a FIFO put there meanwhile cannot hold the open; it is refused below.
    fd = ::openat(m_folder, m_base.c_str(),
                  O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FailWithErrno(errno);
    m_way = Way::InPlace;
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return FailWithErrno(errno);
    if (!S_ISREG(status.st_mode))
        return FailAs(ERROR_BAD_FILE_TYPE, 0, KindOf(status.st_mode));
    // Another file put under the name since it was judged is not written through.
    if (status.st_dev != m_target.st_dev || status.st_ino != m_target.st_ino)
        return FailAs(ERROR_FILE_INVALID, 0);
    m_target = status;
    return TRUE;
}

BOOL ReplacingFile::Reserve()
{
    if (m_size > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max()))
        return FailAs(ERROR_DISK_FULL, EFBIG);
    // Past the old end the file reads as zeros until the contents reach there.
    if (m_size == 0 || ::fallocate(fd, 0, 0, static_cast<off_t>(m_size)) == 0) {
        m_reserved = true;
        return TRUE;
    }
    int error = errno;
    if (error != EOPNOTSUPP)
        return FailWithErrno(error);
    // A new file is written as it comes; an old one can still have the blocks it already has
    // rewritten.
    if (m_way == Way::InPlace && static_cast<ULONGLONG>(m_target.st_blocks) < (m_size + 511) / 512)
        return FailAs(ERROR_NOT_SUPPORTED, error);
    m_reserved = true;
    return TRUE;
}

BOOL ReplacingFile::Write(const char* bytes, DWORD count, DWORD* written)
{
    if (m_lost)
        return FailAsLost();
    if (count <= kHeldBytes - m_heldCount) {
        if (count != 0)
            std::memcpy(m_held + m_heldCount, bytes, count);
        m_heldCount += count;
        *written = count;
        return TRUE;
    }
    return Send(bytes, count, written);
}

BOOL ReplacingFile::Send(const char* bytes, DWORD count, DWORD* written)
{
    if (!m_reserved && !Reserve()) {
        *written = 0;
        return Lose();
    }
    const size_t held = m_heldCount;
    const size_t total = held + count;
    size_t done = 0;
    while (done < total) {
        iovec parts[2];
        int used = 0;
        if (done < held)
            parts[used++] = {m_held + done, held - done};
        size_t fromBytes = done < held ? 0 : done - held;
        if (fromBytes < count)
            parts[used++] = {const_cast<char*>(bytes) + fromBytes,
                             std::min<size_t>(count - fromBytes, kMostBytesPerWrite)};
        ssize_t n = ::writev(fd, parts, used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *written = static_cast<DWORD>(done < held ? 0 : done - held);
            FailWithErrno(errno);
            return Lose();
        }
        done += static_cast<size_t>(n);
    }
    m_sent += total;
    m_heldCount = 0;
    *written = count;
    return TRUE;
}

BOOL ReplacingFile::CloseDescriptor()
{
    int descriptor = fd;
    fd = -1;
    if (::close(descriptor) != 0 && errno != EINTR)
        return FailWithErrno(errno);
    return TRUE;
}

void ReplacingFile::RemoveTemporary()
{
    if (!m_temporary.empty())
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
    ForgetTemporaryFile(m_record);
    m_record = -1;
    m_temporary.clear();
}

BOOL ReplacingFile::Close()
{
    if (fd < 0)
        return TRUE;
    BOOL closed = CloseDescriptor();
    if (m_way == Way::Named)
        RemoveTemporary();
    return closed;
}

int ReplacingFile::LinkUnnamed(const std::string& name) const
{
    if (::linkat(fd, "", m_folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    // Without the capability that AT_EMPTY_PATH asks for, the file is reached through /proc.
    if (errno != ENOENT && errno != EPERM)
        return errno;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

BOOL ReplacingFile::CommitUnnamed()
{
    // A new name takes the file directly; nothing else ever appears in the folder.
    if (!m_targetExists) {
        int error = LinkUnnamed(m_base);
        if (error == 0)
            return CloseDescriptor();
        if (error != EEXIST) {
            CloseDescriptor();
            return FailForFolder(error, m_folderName);
        }
    }
    // An existing name is replaced by a rename, which needs a name to start from.
    const int error = TakeTemporaryName([this] { return LinkUnnamed(m_temporary); });
    if (error != 0) {
        CloseDescriptor();
        return FailForFolder(error, m_folderName);
    }
    m_way = Way::Named;
    return CommitNamed();
}

BOOL ReplacingFile::CommitNamed()
{
    if (!CloseDescriptor()) {
        RemoveTemporary();
        return FALSE;
    }
    if (::renameat(m_folder, m_temporary.c_str(), m_folder, m_base.c_str()) != 0) {
        int error = errno;
        RemoveTemporary();
        return FailWithErrno(error);
    }
    ForgetTemporaryFile(m_record);
    m_record = -1;
    m_temporary.clear();
    return TRUE;
}

BOOL ReplacingFile::CommitInPlace()
{
    // The old contents may have been longer.
    off_t length = ::lseek(fd, 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(fd, length) != 0) {
        int error = errno;
        CloseDescriptor();
        return FailWithErrno(error);
    }
    return CloseDescriptor();
}

BOOL ReplacingFile::Commit(FILE_ID_INFO* made)
{
    *made = FILE_ID_INFO{};
    if (fd < 0)
        return FailAs(ERROR_INVALID_HANDLE, EBADF);
    DWORD written = 0;
    if (!m_lost && m_heldCount != 0)
        Send(nullptr, 0, &written);
    if (m_lost) {
        Close();
        return FailAsLost();
    }
    // A new file that got less than its reservation is cut back; in place, CommitInPlace cuts.
    if (m_way != Way::InPlace && m_reserved && m_sent < m_size &&
        ::ftruncate(fd, static_cast<off_t>(m_sent)) != 0) {
        int error = errno;
        Close();
        return FailWithErrno(error);
    }
    // The file behind the descriptor, now complete, is the one that takes the name.
    struct stat contents;
    if (::fstat(fd, &contents) != 0) {
        int error = errno;
        Close();
        return FailWithErrno(error);
    }
    const FILE_ID_INFO identity = IdentityOf(fd, "", AT_EMPTY_PATH, contents);
    BOOL committed = FALSE;
    switch (m_way) {
    case Way::Unnamed:
        committed = CommitUnnamed();
        break;
    case Way::Named:
        committed = CommitNamed();
        break;
    case Way::InPlace:
        return CommitInPlace();
    }
    if (committed && !m_linked)
        *made = identity;
    return committed;
}

std::string ReplacingFile::FinalPath() const
{
    // The folder as it was opened, whatever the current directory has become since.
    std::vector<char> folder(PATH_MAX + 1);
    std::string self = "/proc/self/fd/" + std::to_string(m_folder);
    ssize_t length = ::readlink(self.c_str(), folder.data(), folder.size() - 1);
    std::string name;
    if (length > 0) {
        name.assign(folder.data(), static_cast<size_t>(length));
    } else if (!m_folderName.empty() && m_folderName.front() == '/') {
        name = m_folderName;
    } else {
        if (::getcwd(folder.data(), folder.size()) == nullptr)
            return {};
        name = std::string(folder.data()) + "/" + m_folderName;
    }
    if (name.back() != '/')
        name += '/';
    return name + m_base;
}

// What a target folder handle names: an O_PATH descriptor of the folder.
struct TargetFolder final : FileObject {
    TargetFolder(int descriptor, std::string name) : FileObject(descriptor), name(std::move(name))
    {}
    // As the walk spelled it, for reasons.
    std::string name;
};

// The replacing file for name, walked from target's folder (a name starting with '/' from the
// root).
HANDLE CreateFrom(Target&& target, const std::string& name, ULONGLONG size)
{
    if (!Walk(name, false, &target))
        return INVALID_HANDLE_VALUE;
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        SetLastFileError(ERROR_BAD_FILE_TYPE, 0, KindOf(target.status.st_mode));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_unique<ReplacingFile>(std::move(target), size);
    if (!file->Open())
        return INVALID_HANDLE_VALUE;
    SetLastFileError(ERROR_SUCCESS, 0);
    return file.release();
}

HANDLE Create(HANDLE hFolder, LPCSTR lpName, ULONGLONG size)
{
    if (lpName == nullptr) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return INVALID_HANDLE_VALUE;
    }
    IgnoreFileSizeSignal();
    Target target;
    if (hFolder == nullptr) {
        if (*lpName == '\0') {
            SetLastFileError(ERROR_INVALID_NAME, ENOENT);
            return INVALID_HANDLE_VALUE;
        }
        if (*lpName != '/' && !StartHere(&target))
            return INVALID_HANDLE_VALUE;
    } else {
        auto* folder = dynamic_cast<TargetFolder*>(FileFromHandle(hFolder));
        if (folder == nullptr) {
            SetLastFileError(ERROR_INVALID_HANDLE, EBADF);
            return INVALID_HANDLE_VALUE;
        }
        target.folder = folder->fd;
        target.folderName = folder->name;
    }
    return CreateFrom(std::move(target), lpName, size);
}

HANDLE OpenFolder(LPCSTR lpFolderName)
{
    if (lpFolderName == nullptr) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return INVALID_HANDLE_VALUE;
    }
    Target target;
    if (*lpFolderName != '/' && !StartHere(&target))
        return INVALID_HANDLE_VALUE;
    if (!Walk(lpFolderName, true, &target))
        return INVALID_HANDLE_VALUE;
    auto folder = std::make_unique<TargetFolder>(target.owned.Get(), target.folderName);
    target.owned.Release();
    SetLastFileError(ERROR_SUCCESS, 0);
    return folder.release();
}

} // namespace

HANDLE CreateReplacingFileA(LPCSTR lpTargetName, DWORD /*dwShareMode*/,
                            DWORD /*dwFlagsAndAttributes*/, ULONGLONG cbContents)
{
    try {
        return Create(nullptr, lpTargetName, cbContents);
    } catch (const std::bad_alloc&) {
        SetLastFileError(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        return INVALID_HANDLE_VALUE;
    }
}

HANDLE OpenTargetFolderA(LPCSTR lpFolderName)
{
    try {
        return OpenFolder(lpFolderName);
    } catch (const std::bad_alloc&) {
        SetLastFileError(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        return INVALID_HANDLE_VALUE;
    }
}

HANDLE CreateReplacingFileInA(HANDLE hFolder, LPCSTR lpName, DWORD /*dwShareMode*/,
                              DWORD /*dwFlagsAndAttributes*/, ULONGLONG cbContents)
{
    if (hFolder == nullptr || hFolder == INVALID_HANDLE_VALUE) {
        SetLastFileError(ERROR_INVALID_HANDLE, EBADF);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return Create(hFolder, lpName, cbContents);
    } catch (const std::bad_alloc&) {
        SetLastFileError(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        return INVALID_HANDLE_VALUE;
    }
}

ULONGLONG GetReplacedFileBytes(HANDLE hFile)
{
    auto* file = dynamic_cast<ReplacingFile*>(FileFromHandle(hFile));
    return file == nullptr ? 0 : file->ReplacedBytes();
}

BOOL ReserveReplacingFile(HANDLE hFile)
{
    auto* file = dynamic_cast<ReplacingFile*>(FileFromHandle(hFile));
    if (file == nullptr) {
        SetLastFileError(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    return file->ReserveNow();
}

BOOL CommitReplacingFile(HANDLE hFile, FILE_ID_INFO* pMade)
{
    FILE_ID_INFO made{};
    if (pMade == nullptr)
        pMade = &made;
    *pMade = FILE_ID_INFO{};
    auto* file = dynamic_cast<ReplacingFile*>(FileFromHandle(hFile));
    if (file == nullptr) {
        SetLastFileError(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    BOOL committed;
    try {
        committed = file->Commit(pMade);
    } catch (const std::bad_alloc&) {
        SetLastFileError(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        committed = FALSE;
    }
    delete file;
    return committed;
}

BOOL DeleteMadeFileInA(HANDLE hFolder, LPCSTR lpName, const FILE_ID_INFO& made)
{
    auto* folder = dynamic_cast<TargetFolder*>(FileFromHandle(hFolder));
    if (folder == nullptr || lpName == nullptr) {
        SetLastFileError(folder == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER, EBADF);
        return FALSE;
    }
    if (*lpName == '\0' || std::strchr(lpName, '/') != nullptr || std::strcmp(lpName, ".") == 0 ||
        std::strcmp(lpName, "..") == 0) {
        SetLastFileError(ERROR_INVALID_NAME, EINVAL);
        return FALSE;
    }
    // Between this look and the removal only someone who may remove the name anyway can change
    // what it holds: in a shared sticky folder nobody but the process and the folder's owner may
    // rename over the process's own file.
    struct stat status;
    if (::fstatat(folder->fd, lpName, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return FailWithErrno(errno);
    if (!S_ISREG(status.st_mode) || made.FileId == 0)
        return FailAs(ERROR_FILE_INVALID, 0);
    const FILE_ID_INFO now = IdentityOf(folder->fd, lpName, 0, status);
    if (now.VolumeSerialNumber != made.VolumeSerialNumber || now.FileId != made.FileId ||
        now.Incarnation != made.Incarnation)
        return FailAs(ERROR_FILE_INVALID, 0);
    if (::unlinkat(folder->fd, lpName, 0) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

BOOL IsSameFolder(HANDLE hFolder, HANDLE hOther)
{
    auto* folder = dynamic_cast<TargetFolder*>(FileFromHandle(hFolder));
    auto* other = dynamic_cast<TargetFolder*>(FileFromHandle(hOther));
    struct stat one;
    struct stat two;
    if (folder == nullptr || other == nullptr || ::fstat(folder->fd, &one) != 0 ||
        ::fstat(other->fd, &two) != 0)
        return FALSE;
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino ? TRUE : FALSE;
}
