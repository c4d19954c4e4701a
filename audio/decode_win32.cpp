// MP3 and M4A decoding on Windows through the Source Reader of Media
// Foundation: the platform parses the container, decodes the first audio
// stream and converts it to 32-bit floats at 44100 Hz with the stream's own
// channel count.
//
// Media Foundation and COM are looked up by name in the system folder at run
// time, so the program starts (and masters WAV files) on a system without
// them; the executables' import tables never name mfplat or mfreadwrite.

// The attribute and type GUIDs are defined here rather than linked in.
#include <windows.h>
#include <initguid.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>

#include "audio/decode.h"
#include "audio/decode_contract.h"
#include "audio/errors.h"
#include "platform/win32/dll.h"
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

// The functions of COM and Media Foundation the decoder calls.
struct platformFunctions {
  decltype(CoInitializeEx)* coInitializeEx = nullptr;
  decltype(CoUninitialize)* coUninitialize = nullptr;
  decltype(MFStartup)* mfStartup = nullptr;
  decltype(MFShutdown)* mfShutdown = nullptr;
  decltype(MFCreateMediaType)* mfCreateMediaType = nullptr;
  decltype(MFCreateSourceReaderFromURL)* mfCreateSourceReaderFromURL = nullptr;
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
  f.mfCreateSourceReaderFromURL =
      lookUp<decltype(MFCreateSourceReaderFromURL)>(names.reader, "MFCreateSourceReaderFromURL");
  f.coInitializeEx = lookUp<decltype(CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  f.coUninitialize = lookUp<decltype(CoUninitialize)>(L"ole32.dll", "CoUninitialize");
  return f.mfShutdown && f.mfCreateMediaType && f.mfCreateSourceReaderFromURL && f.coInitializeEx &&
         f.coUninitialize;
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

// Makes 32-bit float at the given rate with the native channel count the
// reader's output for the first audio stream.
error setAudioType(const platformFunctions& f, IMFSourceReader* reader, UINT32 channels, UINT32 rate) {
  comObject<IMFMediaType> type;
  if (error e = call(f.mfCreateMediaType(type.put()))) return e;
  if (error e = call(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio))) return e;
  if (error e = call(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, deliveredBits))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4 * channels))) return e;
  if (error e = call(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 4 * channels * rate))) return e;
  return call(reader->SetCurrentMediaType(firstAudioStream, nullptr, type.get()));
}

// Keeps a media buffer locked while its bytes are read.
struct bufferLock {
  IMFMediaBuffer* buffer = nullptr;
  ~bufferLock() {
    if (buffer) buffer->Unlock();
  }
};

// Appends one delivered sample's frames; the sample is released on every
// way out, after its buffer (which is unlocked before that).
error appendSample(IMFSample* delivered, channelSet& channels) {
  comObject<IMFSample> sample;
  *sample.put() = delivered;
  comObject<IMFMediaBuffer> buffer;
  if (error e = call(sample->ConvertToContiguousBuffer(buffer.put()))) return e;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (error e = call(buffer->Lock(&data, nullptr, &length))) return e;
  bufferLock locked{buffer.get()};
  return appendFrames(data, length, channels);
}

// The delivered type of the first audio stream: all three values are read
// even when one fails, and every failure is reported.
error checkCurrentType(IMFSourceReader* reader, UINT32 native) {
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
  return checkDelivered(rate, channels, bits, native);
}

error decodeFile(const platformFunctions& f, const std::wstring& url, wavData& out) {
  comObject<IMFSourceReader> reader;
  if (error e = call(f.mfCreateSourceReaderFromURL(url.c_str(), nullptr, reader.put()))) return e;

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
  if (error e = checkChannels(native)) return e;

  if (error e = setAudioType(f, reader.get(), native, deliveredRate)) return e;
  if (error e = checkCurrentType(reader.get(), native)) return e;

  channelSet channels(native);
  for (;;) {
    DWORD flags = 0;
    IMFSample* sample = nullptr;
    const HRESULT result = reader->ReadSample(firstAudioStream, 0, nullptr, &flags, nullptr, &sample);
    if (sample) {
      if (error e = appendSample(sample, channels)) return e;
    }
    if (error e = call(result)) return e;
    if (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)) return errDecode;
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return finishDecoding(channels, out);
    // Gaps, stream ticks and changes of the native type: the reader keeps
    // delivering the type that was set, so read on.
  }
}

}  // namespace

error decodeWith(const mediaFoundationNames& names, const std::string& path, wavData& out) {
  out = wavData();
  // Every call below runs on the calling thread, which COM's initialisation
  // binds to: std::thread is one operating-system thread for its whole life.
  platformFunctions f;
  if (!findPlatform(names, f)) return errMediaFoundation;

  comSession com;
  HRESULT started = f.coInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (error e = call(started)) return e;
  com.end = f.coUninitialize;

  mfSession mf;
  if (f.mfStartup(mfVersion, MFSTARTUP_FULL) < 0) return errMediaFoundation;
  mf.end = f.mfShutdown;

  const auto url = platform::wide(path);
  if (!url) return errDecode;
  // The reader is released inside decodeFile, before MFShutdown and
  // CoUninitialize run here.
  return decodeFile(f, *url, out);
}

}  // namespace decoding

error decodeAudio(const std::string& path, wavData& out) { return decoding::decodeWith({}, path, out); }

}  // namespace kavrimot
