// A minimal PE image made field by field: DOS header, PE signature, COFF
// header, PE32 or PE32+ optional header with 16 data directories, a section
// table and each section's raw data. No code; only the headers matter here.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kavrimot::test {

struct peShape {
  uint16_t machine = 0x8664;
  uint16_t magic = 0x20B;
  uint16_t subsystem = 2;
  uint16_t characteristics = 0x0022;  // executable image, large address aware
  uint32_t peOffset = 0x80;
  uint16_t sections = 2;
};

struct peLayout {
  size_t coff;            // offset of the COFF header
  size_t optional;        // offset of the optional header
  size_t table;           // offset of the section table
  size_t headersEnd;      // SizeOfHeaders
};

inline peLayout layoutOf(const peShape& shape) {
  const size_t optionalSize = (shape.magic == 0x20B ? 112 : 96) + 16 * 8;
  peLayout l{};
  l.coff = shape.peOffset + 4;
  l.optional = l.coff + 20;
  l.table = l.optional + optionalSize;
  l.headersEnd = (l.table + 40u * shape.sections + 0x1FF) & ~size_t{0x1FF};
  return l;
}

inline void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

inline std::vector<uint8_t> minimalPE(const peShape& shape = {}) {
  const peLayout l = layoutOf(shape);
  const bool plus = shape.magic == 0x20B;
  const size_t fixed = plus ? 112 : 96;
  std::vector<uint8_t> v(l.headersEnd + 0x200u * shape.sections, 0);
  v[0] = 'M';
  v[1] = 'Z';
  put32(v, 0x3C, shape.peOffset);
  std::memcpy(v.data() + shape.peOffset, "PE\0\0", 4);
  put16(v, l.coff, shape.machine);
  put16(v, l.coff + 2, shape.sections);
  put16(v, l.coff + 16, static_cast<uint32_t>(l.table - l.optional));
  put16(v, l.coff + 18, shape.characteristics);
  put16(v, l.optional, shape.magic);
  put32(v, l.optional + 32, 0x1000);  // SectionAlignment
  put32(v, l.optional + 36, 0x200);   // FileAlignment
  put32(v, l.optional + 56, 0x1000 * (shape.sections + 1u));  // SizeOfImage
  put32(v, l.optional + 60, static_cast<uint32_t>(l.headersEnd));
  put16(v, l.optional + 68, shape.subsystem);
  put32(v, l.optional + fixed - 4, 16);  // NumberOfRvaAndSizes
  for (uint16_t i = 0; i < shape.sections; ++i) {
    const size_t s = l.table + 40u * i;
    const char name[8] = {'.', 's', 'e', 'c', static_cast<char>('0' + i % 10), 0, 0, 0};
    std::memcpy(v.data() + s, name, 8);
    put32(v, s + 8, 0x200);
    put32(v, s + 12, 0x1000 * (i + 1u));
    put32(v, s + 16, 0x200);
    put32(v, s + 20, static_cast<uint32_t>(l.headersEnd + 0x200u * i));
  }
  return v;
}

}  // namespace kavrimot::test
