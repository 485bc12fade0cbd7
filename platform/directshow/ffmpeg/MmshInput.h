// MmshInput: MMS over HTTP (mmsh://, and the first try of http:// and mms://), spoken by the source
// itself over libavformat's http protocol, so that every chunk's size is checked and the stream's
// endings are known: the header chunk, then each data chunk padded to the packet size, become one
// byte stream for the demuxer. The server's end marker ends it. A close after a whole chunk ends
// it too, except that a broadcast closed so is asked for again for a few seconds: VLC starts its
// stream again so at the end of a loop, and a server that has gone refuses. Only a connection
// that brings a picture is progress: while none does, the closes share one window of a few
// seconds, after which the stream ends as closed without a picture, and the requests are spaced
// so that no answer of a server makes it asked more than a few times a second. A new header (after
// a stream-change notice, or on such a new connection) whose video streams give the same formats
// (codec, size, codec data) goes on in the same byte stream, its time stamps starting again,
// whatever its stream numbers (VLC numbers its streams anew on each connection) and packets no
// larger than the first header's: its packets are rewritten to the first header's numbering and
// packet size (AsfPayloads.h). Any other ends the stream as changed. A data chunk may leave out
// its packet's padding, but one whose payloads run past its bytes is cut short: it goes on to the
// demuxer, damaged, but only whole chunks are progress, and a stream that sends nothing else for
// the source's stall budget ends as cut short. Reading thread.
#pragma once

#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/directshow/ffmpeg/AsfPayloads.h"
#include "platform/directshow/ffmpeg/SourceInput.h"

#include <chrono>
#include <memory>
#include <string>

class MmshInput final : public SourceInput {
public:
    enum class End {
        None, // still running
        EndMarker, // the server's end-of-stream chunk
        Closed, // the connection closed after a whole chunk (and no new one came)
        // The connections that came after the last picture closed without one, for a whole
        // restart window.
        ClosedWithoutPicture,
        Broken, // the connection closed or failed inside a chunk
        Junk, // something that is no MMS chunk, or a data chunk larger than a packet
        Changed, // a new header with other video formats or larger packets
        // New headers (each after a change notice, or alone) came in a row, with no data chunk
        // between them, more often than a stream that plays starts again.
        OnlyHeaders,
        // For the source's stall budget, every data chunk was cut short: its payloads run past
        // the bytes it holds.
        CutShort,
        // A new header whose packet size its packets cannot be read by (HeaderFault says how).
        HeaderRefused,
    };

    // What the asking again after a close does, as it happens: the close, each request (its
    // number from 1), the stream back (at that request), or the end of the asking.
    enum class Asked { Closed, Requesting, Back, GaveUp };

    // The source's waits: interrupt is consulted in every one; extend(opaque, span) lets the
    // source's deadline run at least span from now (the asking again after a close); told(opaque,
    // what, request) hears what the asking again does; stall is how long the source waits for
    // a whole packet, which chunks cut short are not.
    struct Waits {
        AVIOInterruptCB interrupt;
        void (*extend)(void* opaque, std::chrono::milliseconds span);
        void (*told)(void* opaque, Asked what, int request);
        std::chrono::milliseconds stall;
    };

    // Connects to url (mmsh://...) and reads the stream's header. 0 and *input set (owned by the
    // caller), or a libavformat error: AVERROR_INVALIDDATA for a server that answers with no MMS
    // stream, AVERROR(EAGAIN) for one whose answer ends before its first chunk (none yet). Where
    // the header was refused for its packet size, *fault says how.
    static int Open(const std::string& url, const Waits& waits, std::unique_ptr<MmshInput>* input,
                    AsfPacketSizeFault* fault);

    ~MmshInput() override;
    MmshInput(const MmshInput&) = delete;
    MmshInput& operator=(const MmshInput&) = delete;

    int Read(uint8_t* buffer, int size) override;
    // Only the size is asked for, which a stream does not know.
    int64_t Seek(int64_t offset, int whence) override;
    int Seekable() const override { return 0; }

    // Whether everything the connection has brought is handed out and its last read came short
    // of its buffer, so that the server has sent nothing more yet.
    bool Drained() const;

    End HowItEnded() const { return end_; }
    // The connections since the last picture that closed without one.
    int ClosesWithoutPicture() const { return closesWithoutPicture_; }
    // The headers that came in a row, since the last data chunk.
    int HeadersInARow() const { return headersInARow_; }
    // What was wrong with the packet size of the last header refused.
    const AsfPacketSizeFault& HeaderFault() const { return headerFault_; }
    // The data chunks cut short that came in a row, and the bytes the last of them held.
    int64_t CutShortInARow() const { return cutShortInARow_; }
    size_t LastCutShortBytes() const { return lastCutShortBytes_; }

private:
    MmshInput(std::string url, const Waits& waits);
    // One request: the describing one (the header only) or the playing one (header and data).
    int Request(bool play);
    // Reads the next chunk's type and payload; 0, AVERROR_EOF for a close before it begins, or
    // an error (AVERROR_INVALIDDATA for junk, AVERROR(ECONNRESET) for a close inside it).
    int NextChunk(char* type, std::string* payload);
    // A header chunk's payload: 0 when it is an ASF header with packets of one size that a chunk
    // can carry; else AVERROR_INVALIDDATA, with headerFault_ saying what is wrong with the size.
    int TakeHeader(const std::string& payload, AsfHeaderFacts* facts);
    // The next data chunk into pending_, across restarts; 0 or how the stream ended.
    int Fill();
    // After a close between chunks: a broadcast asked for again, within the restart window.
    // 0 when it goes on.
    int Reconnect();
    // A header that came in the stream: 0 when it goes on, AVERROR_EOF when it changed.
    int Continue(const std::string& payload);
    // The first header's stream number for each of the new header's, its video streams paired
    // in order by format and its other streams by format where they can be (the rest go to a
    // number the first header does not use). False when the video differs.
    bool FollowNumbering(const AsfHeaderFacts& facts, AsfStreamNumbers* numbers) const;
    bool Interrupted() const;
    // A data chunk of written bytes, padded with zeros to its connection's packet size in
    // packet: false when it went on for the stall budget after a whole one (the stream ends so).
    bool TakeCutShort(const std::string& packet, size_t written);

    const std::string url_; // http://... as the http protocol takes it
    const Waits waits_;
    AVIOContext* io_ = nullptr;
    AsfHeaderFacts facts_; // the first header's: what the demuxer reads by
    AsfPacketSizeFault headerFault_; // why the last header was refused, where for its packet size
    // How the packets of the connection under way are rewritten for the demuxer, after a new
    // header with other stream numbers or smaller packets.
    bool renumbered_ = false;
    AsfStreamNumbers numbers_{};
    size_t writtenPacketSize_ = 0;
    std::string pending_; // what the demuxer has still to get
    std::string chunk_; // the chunk being read, its storage kept from one to the next
    size_t pendingAt_ = 0;
    End end_ = End::None;
    unsigned request_ = 0;
    std::chrono::steady_clock::time_point lastRequest_{};
    // Data chunks of the connection under way that start a picture.
    int64_t connectionPictures_ = 0;
    bool windowOpen_ = false;
    std::chrono::steady_clock::time_point windowEnd_{};
    int closesWithoutPicture_ = 0;
    int headersInARow_ = 0;
    int64_t cutShortInARow_ = 0;
    size_t lastCutShortBytes_ = 0;
    std::chrono::steady_clock::time_point cutShortSince_{};
};
