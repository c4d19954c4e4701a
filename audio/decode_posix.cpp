// MP3, M4A and FLAC decoding on Linux through FFmpeg's libraries, inside the
// decode worker: libavformat finds the first audio stream of the open file,
// libavcodec decodes it and libswresample delivers it as interleaved 32-bit
// floats with the stream's own channel count, at 44100 Hz (FLAC: at the
// stream's own rate).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libswresample/swresample.h>
}

#include "audio/decode_contract.h"
#include "audio/decode_worker.h"
#include "audio/errors.h"

namespace kavrimot {
namespace {

// FFmpeg's libraries are loaded by the first decoding, not at start: with
// their dependencies they are well over a hundred shared libraries, and
// loading them would hold up every run, most of them of WAV files, by tens
// of milliseconds. Each library is the major version these headers describe.
#define KAVRIMOT_FFMPEG_FUNCTIONS(X) \
  X(avutil, av_channel_layout_compare) \
  X(avutil, av_channel_layout_copy) \
  X(avutil, av_channel_layout_default) \
  X(avutil, av_channel_layout_uninit) \
  X(avutil, av_dict_free) \
  X(avutil, av_dict_set) \
  X(avutil, av_frame_alloc) \
  X(avutil, av_frame_free) \
  X(avutil, av_frame_unref) \
  X(avutil, av_free) \
  X(avutil, av_freep) \
  X(avutil, av_get_bytes_per_sample) \
  X(avutil, av_log_set_level) \
  X(avutil, av_malloc) \
  X(avutil, av_sample_fmt_is_planar) \
  X(swresample, swr_alloc_set_opts2) \
  X(swresample, swr_convert) \
  X(swresample, swr_free) \
  X(swresample, swr_get_out_samples) \
  X(swresample, swr_init) \
  X(avcodec, av_packet_alloc) \
  X(avcodec, av_packet_free) \
  X(avcodec, av_packet_unref) \
  X(avcodec, avcodec_alloc_context3) \
  X(avcodec, avcodec_find_decoder) \
  X(avcodec, avcodec_free_context) \
  X(avcodec, avcodec_open2) \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_receive_frame) \
  X(avcodec, avcodec_send_packet) \
  X(avformat, av_find_input_format) \
  X(avformat, av_read_frame) \
  X(avformat, avformat_alloc_context) \
  X(avformat, avformat_close_input) \
  X(avformat, avformat_find_stream_info) \
  X(avformat, avformat_open_input) \
  X(avformat, avio_alloc_context) \
  X(avformat, avio_context_free)

struct ffmpegFunctions {
#define KAVRIMOT_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
  KAVRIMOT_FFMPEG_FUNCTIONS(KAVRIMOT_FFMPEG_POINTER)
#undef KAVRIMOT_FFMPEG_POINTER
};

ffmpegFunctions av;

// Loads the libraries (never unloaded) and every function: errDecode when any
// is missing, errMemory when the system had no memory to map one.
error loadFFmpeg() {
  struct library {
    const char* soname;
    void* handle;
  };
  library avutil{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr};
  library swresample{"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), nullptr};
  library avcodec{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr};
  library avformat{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr};
  for (library* l : {&avutil, &swresample, &avcodec, &avformat}) {
    l->handle = dlopen(l->soname, RTLD_NOW | RTLD_LOCAL);
    if (!l->handle) {
      const char* why = dlerror();
      const bool memory = why && (std::strstr(why, "allocate memory") || std::strstr(why, "map segment"));
      return memory ? errMemory : errDecode;
    }
  }
  ffmpegFunctions found;
  bool complete = true;
#define KAVRIMOT_FFMPEG_RESOLVE(library, name)                                        \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(library.handle, #name)); \
  complete = complete && found.name != nullptr;
  KAVRIMOT_FFMPEG_FUNCTIONS(KAVRIMOT_FFMPEG_RESOLVE)
#undef KAVRIMOT_FFMPEG_RESOLVE
  if (!complete) return errDecode;
  av = found;
  // Nothing is logged: a failed track shows only its message.
  av.av_log_set_level(AV_LOG_QUIET);
  return {};
}

// A failed library call: errDecode with the library's (negative) code.
error avFailure(int code) { return wrapCode(errDecode, static_cast<uint32_t>(code)); }

struct formatOwner {
  AVFormatContext* p = nullptr;
  ~formatOwner() { av.avformat_close_input(&p); }
};

struct ioOwner {
  AVIOContext* p = nullptr;
  ~ioOwner() {
    if (p) av.av_freep(&p->buffer);
    av.avio_context_free(&p);
  }
};

// The worker's input, read by FFmpeg through callbacks.
int readSource(void* opaque, uint8_t* to, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = read(fd, to, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekSource(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

error openSource(int& fd, ioOwner& io) {
  constexpr int bufferSize = 65536;
  auto* buffer = static_cast<unsigned char*>(av.av_malloc(bufferSize));
  if (!buffer) return errDecode;
  io.p = av.avio_alloc_context(buffer, bufferSize, 0, &fd, readSource, nullptr, seekSource);
  if (!io.p) {
    av.av_free(buffer);
    return errDecode;
  }
  return {};
}

struct codecOwner {
  AVCodecContext* p = nullptr;
  ~codecOwner() { av.avcodec_free_context(&p); }
};

struct packetOwner {
  AVPacket* p = av.av_packet_alloc();
  ~packetOwner() { av.av_packet_free(&p); }
};

struct frameOwner {
  AVFrame* p = av.av_frame_alloc();
  ~frameOwner() { av.av_frame_free(&p); }
};

// Converts decoded frames of whatever layout, format and rate the decoder
// gives into floats at the output rate with the native channel count. The decoder may
// change its output mid-stream (a new MP3 header): the converter is then
// drained and set up again for the new input.
class resampler {
 public:
  resampler(int channels, int outRate) : outRate_(outRate) { av.av_channel_layout_default(&outLayout_, channels); }
  ~resampler() {
    av.swr_free(&swr_);
    av.av_channel_layout_uninit(&inLayout_);
    av.av_channel_layout_uninit(&outLayout_);
  }
  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;

  error convert(const AVFrame* frame, decoding::frameSink& channels) {
    if (!swr_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
        av.av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
      if (error e = drain(channels)) return e;
      if (error e = setUp(frame)) return e;
    }
    return run(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, channels);
  }

  // What the converter still holds at the end of the stream.
  error drain(decoding::frameSink& channels) {
    if (!swr_) return {};
    return run(nullptr, 0, channels);
  }

 private:
  error setUp(const AVFrame* frame) {
    av.swr_free(&swr_);
    av.av_channel_layout_uninit(&inLayout_);
    if (frame->sample_rate <= 0) return errDecode;
    int r = av.av_channel_layout_copy(&inLayout_, &frame->ch_layout);
    if (r < 0) return avFailure(r);
    r = av.swr_alloc_set_opts2(&swr_, &outLayout_, AV_SAMPLE_FMT_FLT, outRate_, &inLayout_,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    if (r >= 0) r = av.swr_init(swr_);
    if (r < 0) {
      av.swr_free(&swr_);
      return avFailure(r);
    }
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;
    return {};
  }

  // Converts frames of input (none: what the converter still holds). The
  // size bound applies to what the conversion is about to make, before it is
  // made: a header claiming a rate of a few hertz turns each input frame into
  // thousands of output frames. Input goes in slices whose output fits one
  // small buffer, so memory stays near what is stored.
  error run(const uint8_t** input, int frames, decoding::frameSink& channels) {
    const uint64_t stored = channels.frames();
    const uint64_t frameBytes = sizeof(float) * static_cast<uint64_t>(outLayout_.nb_channels);
    // At least this much comes out; counted here, since the converter's own
    // count stops at INT_MAX.
    const uint64_t least =
        static_cast<uint64_t>(frames) * static_cast<uint64_t>(outRate_) / static_cast<uint64_t>(inRate_);
    if ((stored + least) * frameBytes > audioSizeLimit) return errSize;
    const int room = av.swr_get_out_samples(swr_, frames);
    if (room < 0) return avFailure(room);
    if ((stored + static_cast<uint64_t>(room)) * frameBytes > audioSizeLimit) return errSize;
    if (!input) return convertSlice(nullptr, 0, channels);
    const int slice = sliceInput();
    const int bytes = av.av_get_bytes_per_sample(static_cast<AVSampleFormat>(inFormat_));
    const bool planar = av.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(inFormat_));
    const int planes = planar ? inLayout_.nb_channels : 1;
    const int step = bytes * (planar ? 1 : inLayout_.nb_channels);
    if (bytes <= 0 || planes <= 0 || planes > AV_NUM_DATA_POINTERS) return errDecode;
    for (int done = 0; done < frames;) {
      const int count = std::min(frames - done, slice);
      const uint8_t* from[AV_NUM_DATA_POINTERS] = {};
      for (int p = 0; p < planes; ++p) from[p] = input[p] + static_cast<size_t>(done) * step;
      if (error e = convertSlice(from, count, channels)) return e;
      done += count;
    }
    return {};
  }

  // Output frames per conversion, and so of the buffer.
  static constexpr int sliceFrames = 16384;

  // Input frames per slice: at least one, however low the input's rate.
  int sliceInput() const {
    return static_cast<int>(std::max<int64_t>(1, int64_t{sliceFrames} * inRate_ / outRate_));
  }

  error convertSlice(const uint8_t** input, int frames, decoding::frameSink& channels) {
    const int room = av.swr_get_out_samples(swr_, frames);
    if (room < 0) return avFailure(room);
    if (room == 0) return {};
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(outLayout_.nb_channels);
    buffer_.resize(static_cast<size_t>(room) * static_cast<size_t>(outLayout_.nb_channels));
    auto* out = reinterpret_cast<uint8_t*>(buffer_.data());
    const int made = av.swr_convert(swr_, &out, room, input, frames);
    if (made < 0) return avFailure(made);
    return channels.append(buffer_.data(), static_cast<size_t>(made) * frameBytes);
  }

  const int outRate_;
  SwrContext* swr_ = nullptr;
  AVChannelLayout inLayout_{};
  AVChannelLayout outLayout_{};
  int inFormat_ = -1;
  int inRate_ = 0;
  std::vector<float> buffer_;
};

// A packet the decoder finds damaged is passed over, as the platform
// decoders on Windows do: a track with one bad frame is still mastered. A
// stream of nothing but damaged packets delivers no frame and fails.
bool damaged(int code) { return code == AVERROR_INVALIDDATA; }

// Takes every frame the decoder has ready.
error receiveFrames(AVCodecContext* codec, AVFrame* frame, resampler& convert, decoding::frameSink& channels) {
  for (;;) {
    const int r = av.avcodec_receive_frame(codec, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (damaged(r)) continue;
    if (r < 0) return avFailure(r);
    error e = convert.convert(frame, channels);
    av.av_frame_unref(frame);
    if (e) return e;
  }
}

}  // namespace

namespace decoding {

error decodeInput(const platform::workerInput& source, container kind, frameSink& channels) {
  // The demuxer of each container, never chosen by probing.
  const char* demuxer = nullptr;
  switch (kind) {
    case container::mp3: demuxer = "mp3"; break;
    case container::mp4: demuxer = "mov"; break;
    case container::flac: demuxer = "flac"; break;
    case container::none: return errDecode;
  }
  static const error loaded = loadFFmpeg();  // once, thread-safe
  if (loaded) return loaded;
  // From here on, in a worker, only what a decoding needs: the libraries
  // are in, and not one byte of the file has reached them yet.
  if (platform::confineWorker(source)) return errDecode;

  // FFmpeg reads the open file through callbacks and is told its format:
  // it never opens a name, so nothing in the file (a playlist, a concat
  // script, a protocol) can make it read another file or the network.
  int fd = static_cast<int>(source.handle);
  ioOwner io;
  if (error e = openSource(fd, io)) return e;
  const AVInputFormat* format = av.av_find_input_format(demuxer);
  if (!format) return errDecode;
  formatOwner input;
  input.p = av.avformat_alloc_context();
  if (!input.p) return errDecode;
  input.p->pb = io.p;
  AVDictionary* options = nullptr;
  av.av_dict_set(&options, "protocol_whitelist", "file", 0);
  av.av_dict_set(&options, "format_whitelist", demuxer, 0);
  int r = av.avformat_open_input(&input.p, "", format, &options);
  av.av_dict_free(&options);
  if (r < 0) return avFailure(r);
  r = av.avformat_find_stream_info(input.p, nullptr);
  if (r < 0) return avFailure(r);

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < input.p->nb_streams && !stream; ++i)
    if (input.p->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream = input.p->streams[i];
  if (!stream) return errDecode;
  for (unsigned i = 0; i < input.p->nb_streams; ++i)
    if (input.p->streams[i] != stream) input.p->streams[i]->discard = AVDISCARD_ALL;

  const int native = stream->codecpar->ch_layout.nb_channels;
  if (error e = channels.start(static_cast<uint32_t>(native < 0 ? 0 : native))) return e;

  // A FLAC master keeps the source's rate and depth; the stream says both.
  int outRate = static_cast<int>(decoding::deliveredRate);
  if (kind == container::flac) {
    if (stream->codecpar->codec_id != AV_CODEC_ID_FLAC) return errDecode;
    outRate = stream->codecpar->sample_rate;
    const int bits = stream->codecpar->bits_per_raw_sample;
    if (outRate <= 0 || bits <= 0) return errDecode;
    if (error e = channels.keepFormat(static_cast<uint32_t>(outRate), static_cast<uint32_t>(bits))) return e;
  }

  const AVCodec* decoder = av.avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return errDecode;
  codecOwner codec;
  codec.p = av.avcodec_alloc_context3(decoder);
  if (!codec.p) return errDecode;
  r = av.avcodec_parameters_to_context(codec.p, stream->codecpar);
  if (r >= 0) r = av.avcodec_open2(codec.p, decoder, nullptr);
  if (r < 0) return avFailure(r);

  packetOwner packet;
  frameOwner frame;
  if (!packet.p || !frame.p) return errDecode;
  resampler convert(native, outRate);

  for (;;) {
    r = av.av_read_frame(input.p, packet.p);
    if (r == AVERROR_EOF) break;
    if (r < 0) return avFailure(r);
    if (packet.p->stream_index != stream->index) {
      av.av_packet_unref(packet.p);
      continue;
    }
    r = av.avcodec_send_packet(codec.p, packet.p);
    av.av_packet_unref(packet.p);
    if (r < 0 && !damaged(r)) return avFailure(r);
    if (error e = receiveFrames(codec.p, frame.p, convert, channels)) return e;
  }

  // End of the file: what the decoder and the converter still hold.
  r = av.avcodec_send_packet(codec.p, nullptr);
  if (r < 0) return avFailure(r);
  if (error e = receiveFrames(codec.p, frame.p, convert, channels)) return e;
  if (error e = convert.drain(channels)) return e;

  return channels.frames() > 0 ? error() : errDecode;
}

}  // namespace decoding
}  // namespace kavrimot
