#!/usr/bin/env python3
"""Writes a minimal well-formed PE32+ GUI image's headers and one section, the
same layout as pe_image.h builds, as a seed for the PE reader's fuzz target:
  tests/update/make-pe-seed.py OUT"""
import struct
import sys

pe_offset = 0x80
optional_size = 112 + 16 * 8
table = pe_offset + 4 + 20 + optional_size
headers_end = (table + 40 + 0x1FF) & ~0x1FF
image = bytearray(headers_end + 0x200)
image[0:2] = b"MZ"
struct.pack_into("<I", image, 0x3C, pe_offset)
image[pe_offset:pe_offset + 4] = b"PE\0\0"
coff = pe_offset + 4
struct.pack_into("<HHIIIHH", image, coff, 0x8664, 1, 0, 0, 0, optional_size, 0x0022)
opt = coff + 20
struct.pack_into("<H", image, opt, 0x20B)
struct.pack_into("<II", image, opt + 32, 0x1000, 0x200)
struct.pack_into("<II", image, opt + 56, 0x2000, headers_end)
struct.pack_into("<H", image, opt + 68, 2)
struct.pack_into("<I", image, opt + 108, 16)
struct.pack_into("<8sIIII", image, table, b".text", 0x200, 0x1000, 0x200, headers_end)
with open(sys.argv[1], "wb") as f:
    f.write(image)
