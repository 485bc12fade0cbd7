/*
 * Decodes a file's best video stream on one thread with libavformat and libavcodec, counting the
 * frames and throwing the pictures away. DecodeAlone opens the input, picks the stream and feeds
 * its packets to the codec; Drain empties the decoder after each one. The measured time covers
 * opening and probing as well as decoding. A step that fails ends the run with an error text, and
 * the unique_ptr deleters release whatever was acquired.
 */
#include "bench/capture/DecodeAlone.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <memory>

namespace {

// The library's free functions take the pointer's address to null it; here that clears only the
// parameter's copy.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Takes every frame the decoder has ready; false on a decoding error.
bool Drain(AVCodecContext* codec, AVFrame* frame, long long* frames)
{
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        // EAGAIN means the decoder needs another packet, EOF that it is fully flushed; neither is
        // an error.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        ++*frames;
        av_frame_unref(frame);
    }
}

} // namespace

DecodeAloneResult DecodeAlone(const std::string& path)
{
    using Clock = std::chrono::steady_clock;
    DecodeAloneResult result;
    const Clock::time_point start = Clock::now();

    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        result.error = "cannot open " + path;
        return result;
    }
    // Owned only from here: a failed avformat_open_input has already freed its context.
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        result.error = "no stream information";
        return result;
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || decoder == nullptr) {
        result.error = "no video stream";
        return result;
    }
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!codec || !packet || !frame ||
        avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar) < 0) {
        result.error = "out of memory";
        return result;
    }
    // Must precede avcodec_open2, which sets up the decoder's threading.
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        result.error = "cannot open the decoder";
        return result;
    }
    for (int read = av_read_frame(input.get(), packet.get()); read >= 0;
         read = av_read_frame(input.get(), packet.get())) {
        const bool ours = packet->stream_index == stream;
        // Packets of other streams count as sent, so they are skipped without ending the run.
        const bool sent = !ours || avcodec_send_packet(codec.get(), packet.get()) >= 0;
        av_packet_unref(packet.get());
        if (!sent || (ours && !Drain(codec.get(), frame.get(), &result.frames))) {
            result.error = "decoding failed";
            return result;
        }
    }
    // A null packet starts the flush, releasing frames the decoder still holds back, which the
    // count would otherwise miss.
    if (avcodec_send_packet(codec.get(), nullptr) < 0 ||
        !Drain(codec.get(), frame.get(), &result.frames)) {
        result.error = "decoding failed at the end";
        return result;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.ok = true;
    return result;
}
