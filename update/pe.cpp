/*
 * Reads the headers of a PE image from a buffer holding the start of a file, then judges whether
 * they describe an x64 GUI program. Parsing moves forward, with offsets taken from fields read
 * earlier and range checks ahead of the reads that depend on them. The headers must lie in the
 * buffer, while section data is checked only against the file's size. A failed parse can leave the
 * output partly filled, so its error has to be tested before the headers are judged.
 */
#include "update/pe.h"

#include <cstring>

namespace kavrimot::update {

const error errNotPE = error::kind("not a PE image");
const error errNotGuiExecutable = error::kind("expected an x64 Windows GUI executable");

namespace {

constexpr size_t dosHeaderSize = 64;
// The field fills bytes 60 to 63, the end of the DOS header, so the check on dosHeaderSize covers
// reading it.
constexpr size_t peOffsetField = 0x3C;
constexpr size_t coffHeaderSize = 20;
constexpr size_t sectionHeaderSize = 40;
constexpr uint16_t mostSections = 96;  // the loader's own limit
constexpr uint32_t mostDataDirectories = 16;

error malformed(const char* what) { return error::wrap(errNotPE, std::string("not a PE image: ") + what); }

// Little-endian reads at an offset already checked to lie inside the buffer.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// True when [offset, offset + length) lies within limit; computed in 64 bits
// so that no field of the file can make it wrap.
bool within(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

}  // namespace

error readPEHeaders(const uint8_t* data, size_t size, uint64_t fileSize, peHeaders& out) {
  out = peHeaders();
  if (size > fileSize) return malformed("more bytes than the file holds");
  if (size < dosHeaderSize) return malformed("shorter than a DOS header");
  if (data[0] != 'M' || data[1] != 'Z') return malformed("no MZ signature");

  const uint32_t peOffset = read32(data + peOffsetField);
  // These 24 bytes cover both the signature and the whole COFF header, so the fixed-offset reads
  // below need no check of their own.
  if (!within(peOffset, 4 + coffHeaderSize, size)) return malformed("PE header outside the file");
  if (std::memcmp(data + peOffset, "PE\0\0", 4) != 0) return malformed("no PE signature");
  out.peOffset = peOffset;

  const uint8_t* coff = data + peOffset + 4;
  out.machine = read16(coff);
  const uint16_t sectionCount = read16(coff + 2);
  const uint16_t optionalSize = read16(coff + 16);
  out.characteristics = read16(coff + 18);
  if (sectionCount == 0 || sectionCount > mostSections) return malformed("section count out of range");

  const uint64_t optionalOffset = uint64_t{peOffset} + 4 + coffHeaderSize;
  if (!within(optionalOffset, optionalSize, size)) return malformed("optional header outside the file");
  if (optionalSize < 2) return malformed("optional header too short");
  const uint8_t* optional = data + optionalOffset;
  out.magic = read16(optional);
  // The fixed part of the optional header ends where the data directories
  // begin; its count field sits just before them.
  size_t fixedPart = 0;
  if (out.magic == peMagic32) {
    fixedPart = 96;
  } else if (out.magic == peMagic64) {
    fixedPart = 112;
  } else {
    return malformed("unknown optional header magic");
  }
  if (optionalSize < fixedPart) return malformed("optional header too short");
  // Offsets 60 and 68 hold for both formats: PE32+ has an image base 4 bytes wider but lacks the
  // 4-byte BaseOfData field before it.
  out.sizeOfHeaders = read32(optional + 60);
  out.subsystem = read16(optional + 68);
  out.dataDirectories = read32(optional + fixedPart - 4);
  // A directory entry takes 8 bytes, so 16 entries in a PE32+ image need an optional header of at
  // least 112 + 128 = 240 bytes. The subtraction cannot wrap because optionalSize was compared
  // with fixedPart above.
  if (out.dataDirectories > mostDataDirectories ||
      uint64_t{out.dataDirectories} * 8 > uint64_t{optionalSize} - fixedPart)
    return malformed("data directories do not fit the optional header");

  const uint64_t tableOffset = optionalOffset + optionalSize;
  const uint64_t tableSize = uint64_t{sectionCount} * sectionHeaderSize;
  if (!within(tableOffset, tableSize, size)) return malformed("section table outside the file");
  // With the PE header at 128, an optional header of 240 and 3 sections, the table ends at 128 +
  // 24 + 240 + 120 = 512; a smaller declared size is refused.
  if (out.sizeOfHeaders > fileSize || tableOffset + tableSize > out.sizeOfHeaders)
    return malformed("headers larger than their declared size");

  out.sections.reserve(sectionCount);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = data + tableOffset + uint64_t{i} * sectionHeaderSize;
    peSection section;
    size_t nameLength = 0;
    while (nameLength < 8 && s[nameLength] != 0) ++nameLength;
    section.name.assign(reinterpret_cast<const char*>(s), nameLength);
    section.virtualSize = read32(s + 8);
    section.virtualAddress = read32(s + 12);
    section.sizeOfRawData = read32(s + 16);
    section.pointerToRawData = read32(s + 20);
    // A section without raw data may carry any pointer, as it has no bytes in the file to locate.
    if (section.sizeOfRawData > 0 && !within(section.pointerToRawData, section.sizeOfRawData, fileSize))
      return malformed("section data outside the file");
    out.sections.push_back(std::move(section));
  }
  return {};
}

error checkGuiExecutable(const peHeaders& h) {
  // A DLL also carries the executable-image flag, so its own bit has to be tested separately.
  const bool ok = h.magic == peMagic64 && h.machine == peMachineAMD64 && h.subsystem == peSubsystemGUI &&
                  (h.characteristics & peExecutableImage) != 0 && (h.characteristics & peDLL) == 0;
  return ok ? error() : errNotGuiExecutable;
}

}  // namespace kavrimot::update
