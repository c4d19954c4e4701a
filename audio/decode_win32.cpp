// MP3 and M4A decoding on Windows through the Source Reader of Media
// Foundation: the platform parses the container, decodes the first audio
// stream and converts it to 32-bit floats at 44100 Hz with the stream's own
// channel count.
//
// Where the reader cannot convert the rate itself (Wine's reader resamples
// nothing), it delivers floats at the stream's own rate and the program's own
// rate converter (audio/resample.h) turns them into 44100 Hz.
//
// Media Foundation and COM are looked up by name in the system folder at run
// time, so the program starts (and masters WAV files) on a system without
// them; the executables' import tables never name mfplat or mfreadwrite.

// The attribute and type GUIDs are defined here rather than linked in.
#include <windows.h>
#include <initguid.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mfreadwrite.h>
#include <mftransform.h>
#include <objbase.h>
#include <wmcodecdsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/decode_contract.h"
#include "audio/decode_mp4.h"
#include "audio/decode_worker.h"
#include "audio/resample.h"
#include "audio/errors.h"
#include "audio/errors.h"
#include "platform/win32/dll.h"
#include "platform/win32/owner.h"
#include "platform/worker.h"
#include "platform/win32/wide.h"

namespace kavrimot {
namespace decoding {
namespace {

constexpr ULONG mfVersion = 0x00020070;  // MF_VERSION: SDK 2, API 0x70
constexpr DWORD firstAudioStream = MF_SOURCE_READER_FIRST_AUDIO_STREAM;

// A COM method's result: success when the code is not negative (S_OK, S_FALSE
// and every other success code), else errDecode with the code.
error call(HRESULT result) {
  if (result >= 0) return {};
  return wrapCode(errDecode, static_cast<uint32_t>(result));
}

// Owns one reference to a COM object and releases it exactly once. Owners
// declared one after another release in reverse order.
template <typename T>
class comObject {
 public:
  comObject() = default;
  ~comObject() { reset(); }
  comObject(const comObject&) = delete;
  comObject& operator=(const comObject&) = delete;

  // For the out parameter of a call that hands over a new reference.
  T** put() {
    reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// MFCreateMFByteStreamOnStream (mfplat) and SHCreateMemStream (shlwapi).
using byteStreamOnStream = HRESULT WINAPI(IStream*, IMFByteStream**);
using memoryStream = IStream* WINAPI(const BYTE*, UINT);

// The functions of COM and Media Foundation the decoder calls.
struct platformFunctions {
  decltype(CoInitializeEx)* coInitializeEx = nullptr;
  decltype(CoUninitialize)* coUninitialize = nullptr;
  decltype(MFStartup)* mfStartup = nullptr;
  decltype(MFShutdown)* mfShutdown = nullptr;
  decltype(MFCreateMediaType)* mfCreateMediaType = nullptr;
  decltype(MFCreateSourceReaderFromByteStream)* mfCreateSourceReaderFromByteStream = nullptr;
  byteStreamOnStream* mfCreateMFByteStreamOnStream = nullptr;
  memoryStream* shCreateMemStream = nullptr;
};

template <typename F>
F* lookUp(const wchar_t* library, const char* name) {
  return platform::systemFunction<F>(library, name);
}

// Media Foundation counts as present when its platform library exports the
// start-up function and the reader library loads. A platform that passes that
// test but lacks one of the other functions cannot decode either: it counts
// as missing too.
bool findPlatform(const mediaFoundationNames& names, platformFunctions& f) {
  f.mfStartup = lookUp<decltype(MFStartup)>(names.platform, names.startup);
  if (!f.mfStartup || !platform::systemLibrary(names.reader)) return false;
  f.mfShutdown = lookUp<decltype(MFShutdown)>(names.platform, "MFShutdown");
  f.mfCreateMediaType = lookUp<decltype(MFCreateMediaType)>(names.platform, "MFCreateMediaType");
  f.mfCreateSourceReaderFromByteStream =
      lookUp<decltype(MFCreateSourceReaderFromByteStream)>(names.reader, "MFCreateSourceReaderFromByteStream");
  f.mfCreateMFByteStreamOnStream =
      lookUp<byteStreamOnStream>(names.platform, "MFCreateMFByteStreamOnStream");
  f.shCreateMemStream = lookUp<memoryStream>(L"shlwapi.dll", "SHCreateMemStream");
  f.coInitializeEx = lookUp<decltype(CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  f.coUninitialize = lookUp<decltype(CoUninitialize)>(L"ole32.dll", "CoUninitialize");
  return f.mfShutdown && f.mfCreateMediaType && f.mfCreateSourceReaderFromByteStream &&
         f.mfCreateMFByteStreamOnStream && f.shCreateMemStream && f.coInitializeEx && f.coUninitialize;
}

// Ends COM on this thread, when its start succeeded.
struct comSession {
  decltype(CoUninitialize)* end = nullptr;
  ~comSession() {
    if (end) end();
  }
};

// Shuts Media Foundation down, when its start succeeded.
struct mfSession {
  decltype(MFShutdown)* end = nullptr;
  ~mfSession() {
    if (end) end();
  }
};

// A new media type: interleaved 32-bit floats at the given rate with the
// given channel count.
error makeAudioType(const platformFunctions& f, UINT32 channels, UINT32 rate, comObject<IMFMediaType>& type) {
  if (error e = call(f.mfCreateMediaType(type.put()))) return e;
  if (error e = call(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio))) return e;
  if (error e = call(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, deliveredBits))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4 * channels))) return e;
  return call(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 4 * channels * rate));
}

// Makes 32-bit float at the given rate with the native channel count the
// reader's output for the first audio stream. refused, when given, tells
// whether the reader itself turned the type down (it has no conversion to it),
// as opposed to a failure to build the type.
error setAudioType(const platformFunctions& f, IMFSourceReader* reader, UINT32 channels, UINT32 rate,
                   bool* refused = nullptr) {
  comObject<IMFMediaType> type;
  if (error e = makeAudioType(f, channels, rate, type)) return e;
  error e = call(reader->SetCurrentMediaType(firstAudioStream, nullptr, type.get()));
  if (refused) *refused = static_cast<bool>(e);
  return e;
}

// Keeps a media buffer locked while its bytes are read.
struct bufferLock {
  IMFMediaBuffer* buffer = nullptr;
  ~bufferLock() {
    if (buffer) buffer->Unlock();
  }
};

// The delivered type of the first audio stream: all three values are read
// even when one fails, and every failure is reported.
error checkCurrentType(IMFSourceReader* reader, UINT32 native, UINT32 wantedRate = deliveredRate) {
  UINT32 rate = 0, channels = 0, bits = 0;
  error failures;
  {
    comObject<IMFMediaType> type;
    if (error e = call(reader->GetCurrentMediaType(firstAudioStream, type.put()))) return e;
    failures = joinErrors({call(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)),
                           call(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)),
                           call(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits))});
  }
  if (failures) return failures;
  return checkDelivered(rate, channels, bits, native, wantedRate);
}

// The first audio stream's own sample rate.
error nativeRate(IMFSourceReader* reader, UINT32& rate) {
  comObject<IMFMediaType> type;
  if (error e = call(reader->GetNativeMediaType(firstAudioStream, 0, type.put()))) return e;
  if (error e = call(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate))) return e;
  if (rate == 0) return errDecode;
  return {};
}

// Hands one delivered sample's bytes to take (data, length). The sample is
// released on every way out, after its buffer (which is unlocked before that).
template <typename Take>
error withSampleData(IMFSample* delivered, Take take) {
  comObject<IMFSample> sample;
  *sample.put() = delivered;
  comObject<IMFMediaBuffer> buffer;
  if (error e = call(sample->ConvertToContiguousBuffer(buffer.put()))) return e;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (error e = call(buffer->Lock(&data, nullptr, &length))) return e;
  bufferLock locked{buffer.get()};
  return take(data, length);
}

// Appends one delivered sample's frames.
error appendSample(IMFSample* delivered, frameSink& channels) {
  return withSampleData(delivered,
                        [&](const BYTE* data, DWORD length) { return channels.append(data, length); });
}

// Reads samples until the end of the stream, handing each one over to take,
// which owns it from then on.
template <typename Take>
error readStream(IMFSourceReader* reader, Take take) {
  for (;;) {
    DWORD flags = 0;
    IMFSample* sample = nullptr;
    const HRESULT result = reader->ReadSample(firstAudioStream, 0, nullptr, &flags, nullptr, &sample);
    if (sample) {
      if (error e = take(sample)) return e;
    }
    if (error e = call(result)) return e;
    if (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)) return errDecode;
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return {};
    // Gaps, stream ticks and changes of the native type: the reader keeps
    // delivering the type that was set, so read on.
  }
}

// Where the platform's decoder kept the delay and padding that the MP3's
// header declares (it delivered exactly frames × samples per frame at the
// stream's own rate), they are cut, scaled to what reached the sink.
// Silence put in front of a short track (see padSinglePacket) is cut again.
struct streamEnd {
  const mp3Gapless* gapless = nullptr;
  const paddedTrack* padded = nullptr;
};

error trimStream(const streamEnd& end, uint64_t nativeFrames, uint32_t nativeRate, frameSink& channels) {
  const auto scaled = [&](uint64_t n) { return (n * deliveredRate + nativeRate / 2) / nativeRate; };
  if (end.padded) {
    const uint64_t head = scaled(end.padded->head), kept = scaled(end.padded->frames);
    if (channels.frames() <= head) return errDecode;
    const uint64_t rest = channels.frames() - head;
    return channels.trim(head, rest > kept ? rest - kept : 0);
  }
  const mp3Gapless* gapless = end.gapless;
  if (!gapless || gapless->rate != nativeRate || nativeFrames != gapless->untrimmed()) return {};
  return channels.trim(scaled(gapless->head()), scaled(gapless->tail()));
}

error decodeResampled(const platformFunctions& f, IMFSourceReader* reader, UINT32 native, const streamEnd& end,
                      frameSink& channels) {
  UINT32 rate = 0;
  if (error e = nativeRate(reader, rate)) return e;
  if (error e = setAudioType(f, reader, native, rate)) return e;
  if (error e = checkCurrentType(reader, native, rate)) return e;

  rateConverter converter(rate, deliveredRate, native);
  const auto take = [&](const float* frames, size_t count) { return channels.append(frames, count * 4 * native); };
  const size_t frameBytes = 4 * native;
  uint64_t nativeFrames = 0;
  std::vector<float> aligned;
  if (error e = readStream(reader, [&](IMFSample* sample) {
        return withSampleData(sample, [&](const BYTE* data, DWORD length) -> error {
          if (length % frameBytes != 0) return errDecode;
          const size_t frames = length / frameBytes;
          if (frames == 0) return {};
          if (data == nullptr) return errDecode;
          // The size bound before the conversion makes a frame: a header
          // claiming a rate of a few hertz makes thousands of each.
          if (converter.outputFrames(nativeFrames + frames) * frameBytes > audioSizeLimit) return errSize;
          nativeFrames += frames;
          aligned.resize(frames * native);
          std::memcpy(aligned.data(), data, length);
          for (float x : aligned)
            if (std::isnan(x) || std::fabs(x) > 32.0f) return errDecode;
          return converter.push(aligned.data(), frames, take);
        });
      }))
    return e;
  if (error e = converter.finish(take)) return e;
  if (channels.frames() == 0) return errDecode;
  return trimStream(end, nativeFrames, rate, channels);
}

// A byte stream over the file's bytes, held in memory: the reader never gets
// a name to open. Its content type and a made-up name with the container's
// extension tell the platform which parser to use.
error openByteStream(const platformFunctions& f, const std::vector<uint8_t>& bytes, container kind,
                     comObject<IMFByteStream>& stream) {
  comObject<IStream> memory;
  if (bytes.size() > UINT_MAX) return errSize;
  *memory.put() = f.shCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!memory) return errMemory;
  if (error e = call(f.mfCreateMFByteStreamOnStream(memory.get(), stream.put()))) return e;
  comObject<IMFAttributes> attributes;
  if (stream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(attributes.put())) >= 0) {
    const bool mp3 = kind == container::mp3;
    attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE, mp3 ? L"audio/mpeg" : L"audio/mp4");
    attributes->SetString(MF_BYTESTREAM_ORIGIN_NAME, mp3 ? L"source.mp3" : L"source.m4a");
  }
  return {};
}

error decodeFile(const platformFunctions& f, const std::vector<uint8_t>& bytes, container kind,
                 const paddedTrack* padded, frameSink& channels) {
  comObject<IMFByteStream> stream;
  if (error e = openByteStream(f, bytes, kind, stream)) return e;
  comObject<IMFSourceReader> reader;
  if (error e = call(f.mfCreateSourceReaderFromByteStream(stream.get(), nullptr, reader.put()))) return e;

  mp3Gapless gaplessInfo;
  const bool haveGapless =
      kind == container::mp3 && readMP3Gapless(
                                    [&](uint64_t offset, uint8_t* to, size_t size) -> size_t {
                                      if (offset >= bytes.size()) return 0;
                                      const size_t n = std::min<size_t>(size, bytes.size() - offset);
                                      std::memcpy(to, bytes.data() + offset, n);
                                      return n;
                                    },
                                    bytes.size(), gaplessInfo);
  const streamEnd end{haveGapless ? &gaplessInfo : nullptr, padded};

  if (error e = call(reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE))) return e;
  if (error e = call(reader->SetStreamSelection(firstAudioStream, TRUE))) return e;

  UINT32 native = 0;
  {
    comObject<IMFMediaType> type;
    if (error e = call(reader->GetNativeMediaType(firstAudioStream, 0, type.put()))) return e;
    error read = call(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &native));
    type.reset();
    if (read) return read;
  }
  if (error e = channels.start(native)) return e;

  bool refused = false;
  if (error e = setAudioType(f, reader.get(), native, deliveredRate, &refused)) {
    if (refused) return decodeResampled(f, reader.get(), native, end, channels);
    return e;
  }
  if (error e = checkCurrentType(reader.get(), native)) return e;

  if (error e = readStream(reader.get(), [&](IMFSample* sample) { return appendSample(sample, channels); }))
    return e;
  if (channels.frames() == 0) return errDecode;
  return trimStream(end, channels.frames(), deliveredRate, channels);
}

// Decodes the input's bytes with the platform found under names.
error decodeNamed(const mediaFoundationNames& names, const platform::workerInput& input, container kind,
                  frameSink& channels) {
  // Every call below runs on the calling thread, which COM's initialisation
  // binds to: std::thread is one operating-system thread for its whole life.
  platformFunctions f;
  if (!findPlatform(names, f)) return errMediaFoundation;

  if (input.size > audioSizeLimit) return errSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(input.size));
  if (platform::workerReadAt(input, 0, bytes.data(), bytes.size()) != bytes.size()) return errDecode;
  paddedTrack padding;
  const bool padded = kind == container::mp4 && padSinglePacket(bytes, padding);

  comSession com;
  HRESULT started = f.coInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (error e = call(started)) return e;
  com.end = f.coUninitialize;

  mfSession mf;
  if (f.mfStartup(mfVersion, MFSTARTUP_FULL) < 0) return errMediaFoundation;
  mf.end = f.mfShutdown;

  // The reader is released inside decodeFile, before MFShutdown and
  // CoUninitialize run here.
  return decodeFile(f, bytes, kind, padded ? &padding : nullptr, channels);
}

}  // namespace

error decodeInput(const platform::workerInput& input, container kind, frameSink& channels) {
  return decodeNamed({}, input, kind, channels);
}

error decodeWith(const mediaFoundationNames& names, const std::string& path, wavData& out) {
  out = wavData();
  const auto name = platform::wide(path);
  if (!name) return errDecode;
  platform::handleOwner file(CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return errDecode;
  platform::workerInput input{reinterpret_cast<intptr_t>(file.get()), static_cast<uint64_t>(size.QuadPart)};
  const container kind = sniffContainer(
      [&](uint64_t offset, uint8_t* to, size_t n) { return platform::workerReadAt(input, offset, to, n); },
      input.size);
  if (kind == container::none) return errDecode;
  channelSink channels;
  if (error e = decodeNamed(names, input, kind, channels)) return e;
  return finishDecoding(channels.channels, out);
}

}  // namespace decoding
}  // namespace kavrimot
