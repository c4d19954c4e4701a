// A reader of PE executable headers: DOS header, PE signature, COFF file
// header, optional header and section table.
//
// Every offset and count read from the file is checked against the bytes at
// hand and against the file's size before it is used, so a truncated or
// hostile file gives an error, never a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::update {

// The kind of every malformed-image error, and the refusal of an image that
// is well formed but not the kind of program the update installs.
extern const error errNotPE;
extern const error errNotGuiExecutable;

inline constexpr uint16_t peMachineAMD64 = 0x8664;
inline constexpr uint16_t peMachineI386 = 0x014C;
inline constexpr uint16_t peMagic32 = 0x10B;
inline constexpr uint16_t peMagic64 = 0x20B;  // PE32+
inline constexpr uint16_t peSubsystemGUI = 2;
inline constexpr uint16_t peSubsystemConsole = 3;
inline constexpr uint16_t peExecutableImage = 0x0002;
inline constexpr uint16_t peDLL = 0x2000;

struct peSection {
  std::string name;  // up to 8 bytes, without the padding NULs
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
};

struct peHeaders {
  uint32_t peOffset = 0;  // e_lfanew
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t magic = 0;
  uint16_t subsystem = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t dataDirectories = 0;
  std::vector<peSection> sections;
};

// The headers from the first `size` bytes of a file of `fileSize` bytes
// (size <= fileSize). Headers that lie beyond the bytes given are an error.
error readPEHeaders(const uint8_t* data, size_t size, uint64_t fileSize, peHeaders& out);

// How many leading bytes of a file the reader is given: headers further in
// are not a program this updater accepts.
inline constexpr size_t peHeaderWindow = 64 * 1024;

// Null when the headers describe a 64-bit Windows GUI program (PE32+, x64,
// GUI subsystem, an executable image and not a DLL).
error checkGuiExecutable(const peHeaders& headers);

}  // namespace kavrimot::update
