// What every decoding back end promises, whatever platform library does the
// work: the first audio stream, its native channel count (1 or 2), delivered
// as interleaved little-endian 32-bit floats at 44100 Hz, every value checked,
// and the decoded audio bounded by audioSizeLimit before it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/wav.h"
#include "base/error.h"

namespace kavrimot::decoding {

// Decoded audio is always delivered at this rate; masters of decoded tracks
// are 16-bit integer PCM at it.
inline constexpr uint32_t deliveredRate = 44100;
inline constexpr uint32_t deliveredBits = 32;

// errChannels for a native channel count of 0 or more than 2.
error checkChannels(uint32_t native);

// errDecode unless the platform delivers the wanted rate (44100 Hz unless the
// back end converts the rate itself), the native channel count and 32-bit
// samples.
error checkDelivered(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t native,
                     uint32_t wantedRate = deliveredRate);

// Appends one delivery of interleaved floats (channel 0 first) to the channel
// set, which fixes the channel count. The size bound is tested before any
// frame is stored, so the set never grows past audioSizeLimit. Errors:
// errDecode for a length that is not whole frames, a null pointer with data,
// NaN or a magnitude above 32 (the set is then half-filled and must be
// discarded); errSize when the audio would exceed audioSizeLimit.
error appendFrames(const void* data, size_t bytes, channelSet& channels);

// Makes room for frames more in every channel ahead of their delivery:
// capacity grows by doubling but never past what audioSizeLimit lets the set
// hold, so a set near the bound never holds twice its size.
void reserveFrames(channelSet& channels, uint64_t frames);

// Hands the decoded channels over with the master's format (44100 Hz, 16 bits,
// integer PCM); errDecode when the stream delivered no frame at all.
error finishDecoding(channelSet& channels, wavData& out);

// Where a back end puts what it decodes: the native channel count once, then
// deliveries of interleaved floats at 44100 Hz. append applies every check of
// appendFrames (whole frames, the size bound before anything is taken, no NaN
// and no magnitude above 32) and hands checked frames to take.
class frameSink {
 public:
  virtual ~frameSink() = default;

  // Fixes the channel count (1 or 2; errChannels otherwise).
  error start(uint32_t channels);
  uint32_t channels() const { return channels_; }
  // Frames taken so far.
  uint64_t frames() const { return frames_; }

  error append(const void* data, size_t bytes);

  // At the end of the stream: the first head and last tail frames taken are
  // no part of the track (a decoder kept the encoder's delay and padding).
  // errDecode when they leave no frame.
  error trim(uint64_t head, uint64_t tail);

 protected:
  virtual error begin(uint32_t channels) = 0;
  virtual error take(const float* interleaved, size_t frames) = 0;
  virtual error drop(uint64_t head, uint64_t tail) = 0;

 private:
  uint32_t channels_ = 0;
  uint64_t frames_ = 0;
};

// A sink that keeps everything in a channel set, as decoding in this process
// does.
class channelSink : public frameSink {
 public:
  channelSet channels;

 protected:
  error begin(uint32_t count) override;
  error take(const float* interleaved, size_t frames) override;
  error drop(uint64_t head, uint64_t tail) override;
};

// Cuts the first head and last tail frames from every channel; errDecode
// when they leave no frame.
error trimChannels(channelSet& channels, uint64_t head, uint64_t tail);

// What an MP3's Xing or Info header with a LAME extension (written by lame
// and by FFmpeg) declares: the stream's frame count, and the encoder's delay
// and padding in samples. A decoder that keeps them delivers frames ×
// samplesPerFrame samples; the track itself is delay + 529 samples later
// (the decoder's own delay) and ends padding − 529 samples before that end.
struct mp3Gapless {
  uint64_t frames = 0;
  uint32_t samplesPerFrame = 0;
  uint32_t rate = 0;
  uint32_t delay = 0;
  uint32_t padding = 0;

  uint64_t untrimmed() const { return frames * samplesPerFrame; }
  uint64_t head() const { return delay + decoderDelay; }
  uint64_t tail() const { return padding > decoderDelay ? padding - decoderDelay : 0; }
  static constexpr uint32_t decoderDelay = 529;
};
bool readMP3Gapless(const std::function<size_t(uint64_t, uint8_t*, size_t)>& readAt, uint64_t fileSize,
                    mp3Gapless& out);

// The kinds of file content a decoder is given to. Everything is told apart by
// its first bytes, never by its name: a text, a WAV, a FLAC or an Ogg file
// named .mp3 is none of these and is not decoded.
enum class container {
  none,
  mp3,  // MPEG audio layer III frames, optionally behind an ID3v2 tag
  mp4,  // an ISO base media file: MP4, M4A, QuickTime
};

// The container a file's first bytes show. readAt(offset, to, size) reads
// up to size bytes at offset and returns how many it read (0 at the end or on
// failure); fileSize is the whole file's size. An MP3's frames are looked for
// behind an ID3v2 tag, however long the tag.
inline constexpr size_t sniffLength = 16384;
using readAtFunction = std::function<size_t(uint64_t offset, uint8_t* to, size_t size)>;
container sniffContainer(const readAtFunction& readAt, uint64_t fileSize);

}  // namespace kavrimot::decoding

#ifdef _WIN32
#include <guiddef.h>

namespace kavrimot::decoding {

// Where the Windows back end finds Media Foundation. decodeAudio always uses
// the defaults; a test names a library or function that does not exist to
// see the program on a system without it.
struct mediaFoundationNames {
  const wchar_t* platform = L"mfplat.dll";
  const char* startup = "MFStartup";
  const wchar_t* reader = L"mfreadwrite.dll";
};

error decodeWith(const mediaFoundationNames& names, const std::string& path, wavData& out);

}  // namespace kavrimot::decoding
#endif
