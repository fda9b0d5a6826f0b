#!/usr/bin/env python3
"""Seeds for archive_walk_fuzz: archives whose stream ("STM") blocks carry
hostile names (a climb out of the destination, further ':' parts, separators,
control characters, an empty name), after a file entry and after a folder
named like the file with a ':' (which, where ':' is an ordinary character,
turns "file:" + "/../x" into a real path).

Usage: hostile_stream_seeds.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib


def header(block_type, flags, body):
    b = bytearray([0, 0, block_type]) + struct.pack("<HH", flags, 0) + body
    b[5:7] = struct.pack("<H", len(b))
    b[0:2] = struct.pack("<H", zlib.crc32(bytes(b[2:])) & 0xFFFF)
    return bytes(b)


def entry(block_type, name, data, service=b"", attributes=0x20, flags=0):
    body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x3A6B5D2D, 29, 0x30, len(name),
                       attributes) + name + service
    return header(block_type, flags, body) + data


def stream(name, data=b"stream data"):
    return entry(0x7A, b"STM", data, service=name.encode("utf-16-le"))


def archive(blocks):
    return b"Vok!\x1a\x07\x00" + header(0x73, 0, struct.pack("<HI", 0, 0)) + b"".join(blocks) + header(0x7B, 0, b"")


HOSTILE = [":\\..\\..\\escaped.dll", ":/../escaped", ":a:b", "::$DATA", ":", ":tab\there", ":x\\y",
           ":s:$DATA:$DATA", "no-colon", ":good", ":good:$DATA"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for i, name in enumerate(HOSTILE):
        blocks = [entry(0x74, b"data.txt:", b"", attributes=0x10, flags=0xE0), entry(0x74, b"data.txt", b"file data"),
                  stream(name)]
        with open(os.path.join(out, "hostile-stream-%02d" % i), "wb") as f:
            f.write(archive(blocks))
    # All of them after one entry, and after an entry that is not written.
    with open(os.path.join(out, "hostile-streams-all"), "wb") as f:
        f.write(archive([entry(0x74, b"a", b"x")] + [stream(n) for n in HOSTILE]))


if __name__ == "__main__":
    main()
