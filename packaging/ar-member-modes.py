#!/usr/bin/env python3
"""ar-member-modes.py DEB...: sets the mode field of every member header of each ar archive
(a .deb) to 100644, in place; nothing else in the file changes. The field is 8 bytes at offset
40 of each 60-byte member header (after name, date, uid and gid); the member's data follows the
header, padded to an even length."""
import sys

MODE = b"100644  "


def normalise(path):
    with open(path, "r+b") as archive:
        if archive.read(8) != b"!<arch>\n":
            sys.exit(f"{path}: not an ar archive")
        end = archive.seek(0, 2)
        pos = 8
        while pos < end:
            archive.seek(pos)
            header = archive.read(60)
            if len(header) != 60 or header[58:60] != b"`\n":
                sys.exit(f"{path}: no member header at byte {pos}")
            size = int(header[48:58].decode("ascii"))
            archive.seek(pos + 40)
            archive.write(MODE)
            pos += 60 + size + (size & 1)


for deb in sys.argv[1:]:
    normalise(deb)
