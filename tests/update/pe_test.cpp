/*
 * Tests a PE header reader and the check that follows it, using images built in memory.
 * `readPEHeaders` reports a malformed image as `errNotPE`, while `checkGuiExecutable` refuses a
 * well-formed image of the wrong kind with `errNotGuiExecutable`, so the tests keep the two errors
 * apart. Damage is placed at offsets from `layoutOf`, which must therefore agree with what
 * `minimalPE` writes.
 */
#include "update/pe.h"

#include <gtest/gtest.h>

#include <random>

#include "update/pe_image.h"

namespace kavrimot::update {
namespace {

using test::layoutOf;
using test::minimalPE;
using test::peLayout;
using test::peShape;
using test::put16;
using test::put32;

// Passes the image's size both as the bytes at hand and as the size of the file, the case where
// the whole file is in memory.
error read(const std::vector<uint8_t>& image, peHeaders& h) {
  return readPEHeaders(image.data(), image.size(), image.size(), h);
}

TEST(PEReader, ReadsTheHeadersOfAWellFormedImage) {
  peHeaders h;
  ASSERT_FALSE(read(minimalPE(), h));
  EXPECT_EQ(h.peOffset, 0x80u);
  EXPECT_EQ(h.machine, peMachineAMD64);
  EXPECT_EQ(h.magic, peMagic64);
  EXPECT_EQ(h.subsystem, peSubsystemGUI);
  EXPECT_EQ(h.dataDirectories, 16u);
  ASSERT_EQ(h.sections.size(), 2u);
  EXPECT_EQ(h.sections[1].name, ".sec1");
  // The section table starts at 0x188 and its two 40-byte entries end at 0x1D8, which rounds up to
  // 0x200. The first section's data fills 0x200 to 0x3FF, so the second starts at 0x400.
  EXPECT_EQ(h.sections[1].pointerToRawData, 0x400u);
  EXPECT_FALSE(checkGuiExecutable(h));

  // A PE32 image is read too, and then refused as not 64-bit.
  ASSERT_FALSE(read(minimalPE({.machine = peMachineI386, .magic = peMagic32}), h));
  EXPECT_EQ(h.magic, peMagic32);
  EXPECT_TRUE(checkGuiExecutable(h).is(errNotGuiExecutable));
}

// Each row departs from the accepted shape in one field and must still be read without error, so
// the refusal comes from the check alone. 0x2022 adds the DLL bit to the default 0x0022, and
// 0x0020 lacks the executable bit 0x0002.
TEST(PEReader, OnlyAn64BitGuiExecutableIsAccepted) {
  struct example {
    const char* what;
    peShape shape;
  };
  const example refused[] = {
      {"console subsystem", {.subsystem = peSubsystemConsole}},
      {"DLL", {.characteristics = 0x2022}},
      {"not an executable image", {.characteristics = 0x0020}},
      {"x86 machine in a PE32+ header", {.machine = peMachineI386}},
      {"ARM64 machine", {.machine = 0xAA64}},
      {"PE32 header on x64", {.magic = peMagic32}},
  };
  for (const example& e : refused) {
    peHeaders h;
    ASSERT_FALSE(read(minimalPE(e.shape), h)) << e.what;
    EXPECT_TRUE(checkGuiExecutable(h).is(errNotGuiExecutable)) << e.what;
    EXPECT_EQ(checkGuiExecutable(h).text(), "expected an x64 Windows GUI executable");
  }
}

TEST(PEReader, EveryTruncationIsAnError) {
  const std::vector<uint8_t> image = minimalPE();
  const size_t tableEnd = layoutOf({}).table + 2 * 40;
  // Cut anywhere inside the headers or the sections' data: the headers, or a
  // section's declared data, then lie beyond the end of the file.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    // A copy of exactly `cut` bytes, rather than a shorter length over the full image, lets a
    // sanitizer notice a read past the cut.
    const std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut));
    peHeaders h;
    const error e = read(part, h);
    ASSERT_TRUE(e.is(errNotPE)) << "cut at " << cut;
  }
  // Given fewer bytes than the file has, headers beyond them are an error too.
  peHeaders h;
  // The table ends at 472. With 471 bytes the last entry is incomplete; with 472 the read succeeds
  // although no section data was passed, since that data is measured against the file's size.
  EXPECT_TRUE(readPEHeaders(image.data(), tableEnd - 1, image.size(), h).is(errNotPE));
  EXPECT_FALSE(readPEHeaders(image.data(), tableEnd, image.size(), h));
  // More bytes than the file holds is a caller's mistake, refused as well.
  EXPECT_TRUE(readPEHeaders(image.data(), image.size(), image.size() - 1, h).is(errNotPE));
}

TEST(PEReader, OffsetsAndCountsFromTheFileAreNeverTrusted) {
  const peLayout l = layoutOf({});
  struct example {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the layout is handed in as
    // a parameter.
    void (*corrupt)(std::vector<uint8_t>&, const peLayout&);
  };
  const example examples[] = {
      {"no MZ", [](std::vector<uint8_t>& v, const peLayout&) { v[1] = 'Y'; }},
      {"PE offset past the end", [](std::vector<uint8_t>& v, const peLayout&) { put32(v, 0x3C, 0xFFFFFFF0u); }},
      {"PE offset at the very end", [](std::vector<uint8_t>& v, const peLayout&) {
         // Leaves room for the 4-byte signature but none for the COFF header after it.
         put32(v, 0x3C, static_cast<uint32_t>(v.size() - 4));
       }},
      {"no PE signature", [](std::vector<uint8_t>& v, const peLayout&) { v[0x81] = 'X'; }},
      {"no sections", [](std::vector<uint8_t>& v, const peLayout& l) { put16(v, l.coff + 2, 0); }},
      {"too many sections", [](std::vector<uint8_t>& v, const peLayout& l) { put16(v, l.coff + 2, 0xFFFF); }},
      {"optional header larger than the file", [](std::vector<uint8_t>& v, const peLayout& l) {
         put16(v, l.coff + 16, 0xFFFF);
       }},
      {"optional header too short", [](std::vector<uint8_t>& v, const peLayout& l) { put16(v, l.coff + 16, 100); }},
      {"unknown magic", [](std::vector<uint8_t>& v, const peLayout& l) { put16(v, l.optional, 0x107); }},
      {"data directories beyond the header", [](std::vector<uint8_t>& v, const peLayout& l) {
         put32(v, l.optional + 108, 0xFFFFFFFFu);
       }},
      {"headers' size beyond the file", [](std::vector<uint8_t>& v, const peLayout& l) {
         put32(v, l.optional + 60, 0xFFFFFFFFu);
       }},
      {"headers' size short of the section table", [](std::vector<uint8_t>& v, const peLayout& l) {
         // Declares that the headers end where the section table begins, leaving both entries
         // outside them.
         put32(v, l.optional + 60, static_cast<uint32_t>(l.table));
       }},
      {"section data wraps around", [](std::vector<uint8_t>& v, const peLayout& l) {
         put32(v, l.table + 16, 0x200);
         // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which would seem to lie inside the file;
         // the sum needs a wider type or a check by subtraction.
         put32(v, l.table + 20, 0xFFFFFF00u);
       }},
      {"section data past the end", [](std::vector<uint8_t>& v, const peLayout& l) {
         // The second section starts at 0x400, so a size of 0x201 ends at 0x601, one byte past the
         // 0x600-byte file.
         put32(v, l.table + 40 + 16, 0x201);
       }},
  };
  for (const example& e : examples) {
    std::vector<uint8_t> image = minimalPE();
    e.corrupt(image, l);
    peHeaders h;
    EXPECT_TRUE(read(image, h).is(errNotPE)) << e.what;
  }
}

TEST(PEReader, GarbageNeverReadsOutsideTheBuffer) {
  // Under the sanitizers a read outside the buffer fails the test; here the
  // reader must only ever succeed or report a malformed image.
  std::mt19937 random(20261218);
  const std::vector<uint8_t> image = minimalPE();
  // The seed is fixed and the C++ standard defines this generator's sequence, so a failing round
  // can be repeated.
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> v = image;
    if (round % 3 == 0) {
      v.resize(random() % (v.size() + 1));
      for (auto& b : v) b = static_cast<uint8_t>(random());
      // Keeps random data from being turned away at the first check every time.
      if (v.size() >= 2) v[0] = 'M', v[1] = 'Z';
    } else {
      // A few bytes of the headers changed at random: the fields' checks.
      const int flips = 1 + static_cast<int>(random() % 4);
      // A change may hit a field the reader ignores or write the value already there, so success
      // is a valid result too.
      for (int k = 0; k < flips; ++k) v[random() % layoutOf({}).headersEnd] = static_cast<uint8_t>(random());
    }
    peHeaders h;
    const error e = read(v, h);
    if (e) {
      ASSERT_TRUE(e.is(errNotPE));
    }
  }
}

}  // namespace
}  // namespace kavrimot::update
