/*
 * Gives the demuxer one way to read, seek and size its bytes, whether they come from a regular
 * file or from a libavformat protocol context. OpenLocalFile checks the name, opens it, checks the
 * open descriptor again and hands that to a LocalFileInput, which closes it when destroyed. System
 * errors leave here in two forms: AVERROR codes from reads and seeks, HRESULTs with a sentence
 * from the open.
 */
#include "platform/directshow/ffmpeg/SourceInput.h"

extern "C" {
#include <libavutil/error.h>
}

#include "platform/directshow/ffmpeg/SourceReasons.h"
#include "platform/win32/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

// A regular file, read with the system's calls.
class LocalFileInput final : public SourceInput {
public:
    // Takes the descriptor and closes it when destroyed.
    explicit LocalFileInput(int fd) : fd_(fd) {}
    ~LocalFileInput() override { close(fd_); }
    LocalFileInput(const LocalFileInput&) = delete;
    LocalFileInput& operator=(const LocalFileInput&) = delete;
    int Read(uint8_t* buffer, int size) override
    {
        // A signal that interrupts the read before any byte came is no failure, so EINTR asks
        // again. A short read is returned as it is.
        for (;;) {
            const ssize_t n = read(fd_, buffer, static_cast<size_t>(size));
            if (n > 0)
                return static_cast<int>(n);
            if (n == 0)
                return AVERROR_EOF;
            if (errno != EINTR)
                return AVERROR(errno);
        }
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        // AVSEEK_SIZE asks for the length and must not move the file position, so it is answered
        // before lseek.
        if (whence == AVSEEK_SIZE) {
            struct stat info;
            return fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is masked off.
        const off_t at = lseek(fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }
    int Seekable() const override { return AVIO_SEEKABLE_NORMAL; }

private:
    const int fd_;
};

// The local file's errno codes as HRESULTs.
HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
        return E_ACCESSDENIED;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

} // namespace

HRESULT OpenLocalFile(const std::string& path, std::unique_ptr<SourceInput>* input,
                      std::string* reason)
{
    const auto failure = [&path, reason](int error) {
        *reason = LocalOpenReason(path, error);
        return FromErrno(error);
    };
    const auto notAFile = [&path, reason](mode_t mode) {
        *reason = NotAFileReason(path, mode);
        return E_ACCESSDENIED;
    };
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return notAFile(info.st_mode);
    // Non-blocking, so that a name turned into a FIFO since the check cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    // The name may lead to something else since stat, so the descriptor is checked too; it has no
    // owner yet and is closed by hand.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const HRESULT hr = S_ISREG(info.st_mode) ? failure(errno) : notAFile(info.st_mode);
        close(fd);
        return hr;
    }
    // O_NONBLOCK was for the open alone; the other status flags are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    input->reset(new (std::nothrow) LocalFileInput(fd));
    if (!*input) {
        close(fd);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

ProtocolInput::~ProtocolInput() { avio_closep(&io_); }

int ProtocolInput::Read(uint8_t* buffer, int size)
{
    // A count of 0 would break the promise of Read, so it becomes AVERROR_EOF.
    const int n = avio_read_partial(io_, buffer, size);
    return n == 0 ? AVERROR_EOF : n;
}

int64_t ProtocolInput::Seek(int64_t offset, int whence)
{
    return whence == AVSEEK_SIZE ? avio_size(io_) : avio_seek(io_, offset, whence);
}

int ProtocolInput::Seekable() const { return io_->seekable; }
