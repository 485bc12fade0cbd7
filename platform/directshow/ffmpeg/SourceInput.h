// SourceInput: where an ASF source's bytes come from: a local file that the source opens itself,
// or a network protocol of libavformat. Only a regular file (or a link to one) is opened as a
// local file, since only a regular file ends by itself: a FIFO, a device or a socket may block or
// never end. Reading thread.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}
#include "platform/com/HResult.h"

#include <cstdint>
#include <memory>
#include <string>

class SourceInput {
public:
    virtual ~SourceInput() = default;
    // Bytes read (> 0), AVERROR_EOF at the end, or a libavformat error.
    virtual int Read(uint8_t* buffer, int size) = 0;
    // As an AVIOContext's seek, AVSEEK_SIZE included.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // AVIOContext's seekable flags.
    virtual int Seekable() const = 0;
};

// Opens the local file at path. S_OK with *input set (owned by the caller), or a failure HRESULT
// with *reason set to the sentence for the user: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) or
// (ERROR_PATH_NOT_FOUND), E_ACCESSDENIED (also for what is no regular file), E_OUTOFMEMORY,
// E_FAIL.
HRESULT OpenLocalFile(const std::string& path, std::unique_ptr<SourceInput>* input,
                      std::string* reason);

// A network protocol opened by avio_open2 with its attempt's protocol whitelist.
class ProtocolInput final : public SourceInput {
public:
    // Takes the protocol context and closes it when destroyed.
    explicit ProtocolInput(AVIOContext* io) : io_(io) {}
    ~ProtocolInput() override;
    ProtocolInput(const ProtocolInput&) = delete;
    ProtocolInput& operator=(const ProtocolInput&) = delete;
    int Read(uint8_t* buffer, int size) override;
    int64_t Seek(int64_t offset, int whence) override;
    int Seekable() const override;

private:
    AVIOContext* io_;
};
