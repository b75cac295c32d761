#!/usr/bin/env python3
"""Prints the application manifest embedded in a PE executable (resource type RT_MANIFEST, 24),
as stored: the bytes Windows reads when it starts the program. Exit status 1 when there is none."""
import struct
import sys

RT_MANIFEST = 24


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    rsrc = None
    for i in range(sections):
        name, _, vaddr, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            rsrc = (vaddr, raw_ptr)
    if rsrc is None:
        return 1
    vaddr, raw_ptr = rsrc

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, raw_ptr + offset + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, raw_ptr + offset + 16 + 8 * i)
            yield ident, target

    def first_leaf(target):
        while target & 0x80000000:  # a subdirectory: names, then languages
            target = next(entries(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", data, raw_ptr + target)
        return data[rva - vaddr + raw_ptr : rva - vaddr + raw_ptr + size]

    for ident, target in entries(0):
        if ident == RT_MANIFEST:
            sys.stdout.buffer.write(first_leaf(target))
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
