#include "platform/directshow/ffmpeg/MmshInput.h"

#include "platform/directshow/ffmpeg/AsfKeyPictures.h"
#include "platform/directshow/ffmpeg/AsfPayloads.h"
#include "platform/win32/Trace.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {

// As libavformat's own MMS-over-HTTP client introduces itself, which servers know.
constexpr const char* kUserAgent = "User-Agent: NSServer/1.0\r\n";
constexpr const char* kClientGuid =
    "Pragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\n";
// A chunk: '$', its type, the length of what follows these four bytes; then the extension
// (sequence number, and for header and data chunks two more words) and the payload.
constexpr size_t kChunkHeader = 4;
constexpr size_t kLongExtension = 8;
constexpr size_t kShortExtension = 4;
// The most a data chunk can carry, its length having 16 bits. Packets larger than that would
// only ever come padded out from chunks that small: a header that says so is forged, and taking
// it would let a few bytes of chunk cost the packet's size in memory.
constexpr int64_t kLargestPacket = 0xFFFF - kLongExtension;
// How long a broadcast closed between chunks is asked for again while no connection brings a
// picture: one window from the first such close, however often the server answers and closes.
constexpr std::chrono::milliseconds kRestartWindow{3000};
// A stream that plays sends data between its restarts; this many headers in a row with none is a
// server that only ever announces its stream, which would otherwise end as a silent one.
constexpr int kMostHeadersInARow = 32;
// The least time from one request to the next, whatever the server answers: a server that
// answers and closes at once is asked at most a few times a second.
constexpr std::chrono::milliseconds kRequestSpacing{400};
// How often a wait for the next request looks whether it is to end.
constexpr std::chrono::milliseconds kWaitSlice{20};

// Exactly count bytes, or how the connection ended: AVERROR_EOF before the first byte,
// AVERROR(ECONNRESET) after some, or its error. The http protocol says an I/O error where a
// connection of no known length closes.
int ReadExactly(AVIOContext* io, char* bytes, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const int n = avio_read(io, reinterpret_cast<unsigned char*>(bytes + got),
                                static_cast<int>(count - got));
        // A read of 0 bytes has to count as the end too, or the loop would spin without progress.
        if (n == AVERROR_EOF || n == AVERROR(EIO) || n == 0)
            return got == 0 ? AVERROR_EOF : AVERROR(ECONNRESET);
        if (n < 0)
            return n;
        got += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int MmshInput::Open(const std::string& url, const Waits& waits, std::unique_ptr<MmshInput>* input,
                    AsfPacketSizeFault* fault)
{
    *fault = {};
    const size_t colon = url.find("://");
    if (colon == std::string::npos)
        return AVERROR(EINVAL);
    std::unique_ptr<MmshInput> opened(new (std::nothrow)
                                          MmshInput("http" + url.substr(colon), waits));
    if (!opened)
        return AVERROR(ENOMEM);
    // The describing request gives the stream numbers that the playing one asks for.
    int error = opened->Request(false);
    if (error == 0)
        error = opened->Request(true);
    if (error != 0) {
        *fault = opened->headerFault_;
        return error;
    }
    *input = std::move(opened);
    return 0;
}

MmshInput::~MmshInput() { avio_closep(&io_); }

int MmshInput::Read(uint8_t* buffer, int size)
{
    // Fill returning 0 guarantees at least one pending byte, since TakeHeader refuses packet sizes
    // below 1; so a read with room in its buffer never yields 0 bytes.
    if (pendingAt_ == pending_.size()) {
        const int filled = Fill();
        if (filled < 0)
            return filled;
    }
    const size_t count = std::min(static_cast<size_t>(size), pending_.size() - pendingAt_);
    std::memcpy(buffer, pending_.data() + pendingAt_, count);
    pendingAt_ += count;
    return static_cast<int>(count);
}

int64_t MmshInput::Seek(int64_t, int) { return AVERROR(ENOSYS); }

bool MmshInput::Drained() const
{
    return pendingAt_ == pending_.size() && io_ != nullptr && io_->buf_ptr == io_->buf_end &&
           io_->buf_end - io_->buffer < io_->buffer_size;
}

MmshInput::MmshInput(std::string url, const Waits& waits) : url_(std::move(url)), waits_(waits) {}

int MmshInput::Request(bool play)
{
    avio_closep(&io_);
    lastRequest_ = std::chrono::steady_clock::now();
    connectionPictures_ = 0;
    std::string headers = std::string("Accept: */*\r\n") + kUserAgent;
    char line[160];
    if (play) {
        std::string entries;
        for (const uint8_t number : facts_.streamNumbers) {
            std::snprintf(line, sizeof line, "ffff:%u:0 ", number);
            entries += line;
        }
        std::snprintf(line, sizeof line, "Pragma: no-cache,rate=1.000000,request-context=%u\r\n",
                      ++request_);
        headers += line;
        headers += "Pragma: xPlayStrm=1\r\n";
        headers += kClientGuid;
        headers += "Pragma: stream-switch-count=" + std::to_string(facts_.streamNumbers.size()) +
                   "\r\nPragma: stream-switch-entry=" + entries + "\r\n";
        headers += "Pragma: no-cache,rate=1.000000,stream-time=0\r\n";
    } else {
        std::snprintf(line, sizeof line,
                      "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,"
                      "request-context=%u,max-duration=0\r\n",
                      ++request_);
        headers += line;
        headers += kClientGuid;
    }
    headers += "Connection: Close\r\n";
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "http,tcp", 0);
    av_dict_set(&options, "headers", headers.c_str(), 0);
    av_dict_set(&options, "seekable", "0", 0);
    av_dict_set(&options, "icy", "0", 0);
    int error = avio_open2(&io_, url_.c_str(), AVIO_FLAG_READ, &waits_.interrupt, &options);
    av_dict_free(&options);
    if (error < 0)
        return error;

    // The header comes first; a describing answer may hold nothing else.
    char type = 0;
    std::string payload;
    error = NextChunk(&type, &payload);
    // An answer that ends before its first chunk is none yet: a server that is starting sends it.
    if (error == AVERROR_EOF)
        return AVERROR(EAGAIN);
    if (error != 0)
        return error;
    AsfHeaderFacts facts;
    if (type != 'H' || TakeHeader(payload, &facts) != 0)
        return AVERROR_INVALIDDATA;
    if (!play) {
        facts_ = std::move(facts);
        avio_closep(&io_);
        return 0;
    }
    if (pending_.empty()) {
        facts_ = std::move(facts);
        pending_ = std::move(payload);
        return 0;
    }
    return Continue(payload);
}

int MmshInput::NextChunk(char* type, std::string* payload)
{
    char head[kChunkHeader + kLongExtension];
    int error = ReadExactly(io_, head, kChunkHeader);
    if (error != 0)
        return error;
    *type = head[1];
    const bool known = *type == 'H' || *type == 'D' || *type == 'E' || *type == 'C';
    if (head[0] != '$' || !known)
        return AVERROR_INVALIDDATA;
    // Little-endian, and counting the extension: bytes 08 02 mean 520, which for a data chunk
    // leaves 512 bytes of payload.
    const size_t length =
        static_cast<uint8_t>(head[2]) | static_cast<size_t>(static_cast<uint8_t>(head[3])) << 8;
    const size_t extension = *type == 'H' || *type == 'D' ? kLongExtension : kShortExtension;
    // Without this check the subtraction below would wrap round to an enormous payload size.
    if (length < extension)
        return AVERROR_INVALIDDATA;
    error = ReadExactly(io_, head + kChunkHeader, extension);
    if (error == 0) {
        payload->resize(length - extension);
        error = ReadExactly(io_, payload->data(), payload->size());
    }
    // Once the first four bytes have come, a close is a break inside a chunk. End of file
    // therefore means only a close between chunks, which is what Fill relies on to restart a
    // broadcast.
    return error == AVERROR_EOF ? AVERROR(ECONNRESET) : error;
}

int MmshInput::TakeHeader(const std::string& payload, AsfHeaderFacts* facts)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    // The header chunk holds the header and the data object's own header, nothing more.
    if (ReadAsfHeader(bytes, payload.size(), facts, &headerFault_) != AsfHeaderRead::Known ||
        facts->dataStart != static_cast<int64_t>(payload.size()))
        return AVERROR_INVALIDDATA;
    // Each data chunk is padded out to the one packet size.
    if (facts->packetSize <= 0 || facts->packetSize > kLargestPacket) {
        headerFault_ = {facts->packetSize <= 0 ? AsfPacketSizeFault::Kind::NoOneSize
                                               : AsfPacketSizeFault::Kind::BeyondChunk,
                        facts->minPacketSize, facts->maxPacketSize};
        headerFault_.room = kLargestPacket;
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

int MmshInput::Fill()
{
    if (end_ != End::None)
        return AVERROR_EOF;
    for (;;) {
        char type = 0;
        std::string& payload = chunk_;
        const int error = NextChunk(&type, &payload);
        if (error == AVERROR_EOF) {
            if (facts_.broadcast && Reconnect() == 0)
                continue;
            if (end_ == End::None)
                end_ = closesWithoutPicture_ > 0 ? End::ClosedWithoutPicture : End::Closed;
            return AVERROR_EOF;
        }
        if (error != 0) {
            if (end_ == End::None && !Interrupted())
                end_ = error == AVERROR_INVALIDDATA ? End::Junk : End::Broken;
            return error;
        }
        switch (type) {
        case 'D': {
            if (payload.size() > static_cast<size_t>(facts_.packetSize)) {
                end_ = End::Junk;
                return AVERROR_INVALIDDATA;
            }
            const size_t written = payload.size();
            payload.resize(static_cast<size_t>(facts_.packetSize), '\0');
            if (!TakeCutShort(payload, written)) {
                end_ = End::CutShort;
                return AVERROR_INVALIDDATA;
            }
            if (renumbered_ && !RenumberAsfPacket(reinterpret_cast<uint8_t*>(payload.data()),
                                                  payload.size(), writtenPacketSize_, numbers_)) {
                end_ = End::Changed;
                return AVERROR_EOF;
            }
            headersInARow_ = 0;
            if (facts_.videoStream != 0 &&
                AsfPacketPictureStarts(reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size(), facts_.videoStream)
                        .pictures > 0)
                ++connectionPictures_;
            pending_.swap(payload);
            pendingAt_ = 0;
            return 0;
        }
        case 'E':
            end_ = End::EndMarker;
            return AVERROR_EOF;
        case 'C':
            break; // the new header follows
        case 'H':
            if (Continue(payload) != 0)
                return AVERROR_EOF;
            if (++headersInARow_ >= kMostHeadersInARow) {
                end_ = End::OnlyHeaders;
                return AVERROR_INVALIDDATA;
            }
            break;
        }
    }
}

int MmshInput::Reconnect()
{
    using Clock = std::chrono::steady_clock;
    // A connection that brought a picture was progress: the window starts again at its close.
    // One that brought none counts against the window that is open.
    if (connectionPictures_ > 0 || !windowOpen_) {
        windowOpen_ = true;
        windowEnd_ = Clock::now() + kRestartWindow;
        closesWithoutPicture_ = 0;
        // The source's deadline for a stalled read must not cut the window short; the window
        // opens again only after a picture, so this never keeps a silent server alive.
        waits_.extend(waits_.interrupt.opaque, kRestartWindow + kRequestSpacing);
    }
    if (connectionPictures_ == 0)
        ++closesWithoutPicture_;
    Trace("the broadcast's server closed the connection after " +
          std::to_string(connectionPictures_) + " pictures; asking again");
    waits_.told(waits_.interrupt.opaque, Asked::Closed, 0);
    int requests = 0;
    while (!Interrupted()) {
        const auto due = std::max(lastRequest_ + kRequestSpacing, Clock::now());
        if (due >= windowEnd_)
            break;
        while (!Interrupted() && Clock::now() < due)
            std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, due - Clock::now()));
        if (Interrupted())
            break;
        waits_.told(waits_.interrupt.opaque, Asked::Requesting, ++requests);
        const int error = Request(true);
        Trace(error == 0 ? "reconnected" : "asking again failed: " + TraceCode(error));
        if (error == 0) {
            waits_.told(waits_.interrupt.opaque, Asked::Back, requests);
            return 0;
        }
        if (end_ != End::None || error == AVERROR_EXIT) {
            waits_.told(waits_.interrupt.opaque, Asked::GaveUp, requests);
            return error;
        }
    }
    waits_.told(waits_.interrupt.opaque, Asked::GaveUp, requests);
    avio_closep(&io_);
    return AVERROR_EOF;
}

int MmshInput::Continue(const std::string& payload)
{
    AsfHeaderFacts facts;
    if (TakeHeader(payload, &facts) != 0) {
        end_ = headerFault_.kind != AsfPacketSizeFault::Kind::None ? End::HeaderRefused : End::Junk;
        return AVERROR_INVALIDDATA;
    }
    AsfStreamNumbers numbers{};
    // Packets larger than the demuxer's cannot be handed to it.
    if (facts.packetSize > facts_.packetSize || !FollowNumbering(facts, &numbers)) {
        Trace("the stream started again with other video (or larger packets): its end");
        end_ = End::Changed;
        return AVERROR_EOF;
    }
    numbers_ = numbers;
    writtenPacketSize_ = static_cast<size_t>(facts.packetSize);
    renumbered_ = false;
    for (size_t number = 0; number < numbers.size(); ++number)
        renumbered_ = renumbered_ || numbers[number] != number;
    renumbered_ = renumbered_ || facts.packetSize != facts_.packetSize;
    Trace("the stream started again with the same video");
    return 0;
}

bool MmshInput::FollowNumbering(const AsfHeaderFacts& facts, AsfStreamNumbers* numbers) const
{
    // A number the first header does not give: what the new header's other streams go to, so
    // that the demuxer passes over them.
    uint8_t unused = 1;
    while (unused < numbers->size() &&
           std::find(facts_.streamNumbers.begin(), facts_.streamNumbers.end(), unused) !=
               facts_.streamNumbers.end())
        ++unused;
    if (unused == numbers->size())
        return false;
    numbers->fill(unused);
    // The video streams pair off in order and must have the same formats; any other stream goes
    // to a stream of the first header with its format that no other has taken.
    std::vector<const AsfHeaderFacts::Stream*> before;
    std::vector<const AsfHeaderFacts::Stream*> after;
    for (const AsfHeaderFacts::Stream& stream : facts_.streams)
        if (stream.video)
            before.push_back(&stream);
    for (const AsfHeaderFacts::Stream& stream : facts.streams)
        if (stream.video)
            after.push_back(&stream);
    if (before.size() != after.size())
        return false;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i]->format != after[i]->format)
            return false;
        (*numbers)[after[i]->number] = before[i]->number;
    }
    std::vector<bool> taken(facts_.streams.size(), false);
    for (const AsfHeaderFacts::Stream& stream : facts.streams) {
        if (stream.video)
            continue;
        for (size_t i = 0; i < facts_.streams.size(); ++i) {
            if (!taken[i] && !facts_.streams[i].video &&
                facts_.streams[i].format == stream.format) {
                taken[i] = true;
                (*numbers)[stream.number] = facts_.streams[i].number;
                break;
            }
        }
    }
    return true;
}

bool MmshInput::TakeCutShort(const std::string& packet, size_t written)
{
    const size_t size =
        writtenPacketSize_ != 0 ? writtenPacketSize_ : static_cast<size_t>(facts_.packetSize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
    AsfPacketPayloads read;
    ReadAsfPayloads(bytes, size, &read);
    bool cut = false;
    for (int i = 0; i < read.count && !cut; ++i) {
        const AsfPayload& payload = read.payloads[static_cast<size_t>(i)];
        const auto end = static_cast<uint64_t>(payload.data - bytes) + payload.length;
        cut = payload.streamAt >= written || end > written;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!cut) {
        cutShortInARow_ = 0;
        return true;
    }
    if (cutShortInARow_++ == 0)
        cutShortSince_ = now;
    lastCutShortBytes_ = written;
    return now - cutShortSince_ < waits_.stall;
}

bool MmshInput::Interrupted() const
{
    return waits_.interrupt.callback(waits_.interrupt.opaque) != 0;
}
