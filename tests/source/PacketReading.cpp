#include "tests/source/PacketReading.h"

#include "platform/com/ErrorInfo.h"
#include "platform/directshow/ffmpeg/SourceReasons.h"

#include <memory>

ReadResult ReadAll(AsfSource& source, int limit, int stopAfter)
{
    ReadResult result;
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < limit && (stopAfter == 0 || i < stopAfter); ++i) {
        result.end = source.ReadPacket(packet);
        if (result.end != S_OK)
            break;
        const AVStream* stream = source.Format()->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++result.videoPackets;
            result.lastVideoPts = packet->pts;
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++result.audioPackets;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (FAILED(result.end) && result.end != E_ABORT)
        result.reason = ReadReason(source.LastReadFailure());
    return result;
}

ReadResult ReadAll(const std::string& address)
{
    std::unique_ptr<AsfSource> source;
    ReadResult result;
    result.opened = AsfSource::Open(address, &source);
    if (FAILED(result.opened)) {
        result.reason = TakeErrorReason();
        return result;
    }
    result = ReadAll(*source);
    result.opened = S_OK;
    return result;
}
