#!/usr/bin/env bash
# Makes the seed inputs of every fuzz target with our own packer, one folder
# per target below OUT_DIR (OUT_DIR/archive_walk, OUT_DIR/lz_decoder, ...).
# They go with the committed corpus (tests/fuzz/corpus): being made fresh,
# they follow the packer as it changes.
# Usage: tests/fuzz/make_seeds.sh VOK OUT_DIR
set -euo pipefail
vok=$(cd "$(dirname "${1:?path of the vok tool}")" && pwd)/$(basename "$1")
out=${2:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: small archives of a varied tree.
seeds="$out/archive_walk"
mkdir -p "$seeds" "$work/tree/sub/deeper" "$work/tree/empty"
printf 'hello\n' >"$work/tree/a.txt"
: >"$work/tree/zero.bin"
head -c 3000 /dev/urandom >"$work/tree/sub/random.bin"
seq 1 400 >"$work/tree/sub/numbers.txt"
seq 200 500 >"$work/tree/sub/deeper/more numbers.txt"
printf 'greek\n' >"$work/tree/sub/$(printf '\xce\xb1\xce\xb2\xce\xb3').txt"
printf 'cjk\n' >"$work/tree/sub/deeper/$(printf '\xe6\x96\x87\xe4\xbb\xb6').txt"
(cd "$work/tree" && "$vok" a -q "$seeds/tree.vok" . >/dev/null)
(cd "$work/tree" && "$vok" a -q "$seeds/one.vok" a.txt >/dev/null)
(cd "$work/tree" && "$vok" a -q "$seeds/folder.vok" empty >/dev/null)
# Compressed at the strongest level, and solid: files that go on with the
# tables of the file before them.
(cd "$work/tree" && "$vok" a -q -m5 -s "$seeds/solid.vok" . >/dev/null)

# Filtered files: a little sound and an image through their filters, and a
# file run through an attached program.
python3 - "$work/media" <<'PY'
import math, os, struct, sys
out = sys.argv[1]
os.makedirs(out)
samples = b''.join(struct.pack('<hh', int(8000 * math.sin(i / 9.0)), int(5000 * math.sin(i / 13.0))) for i in range(3000))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 44100 * 4, 4, 16)
wav = b'RIFF' + struct.pack('<I', 36 + len(samples)) + b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt
open(out + '/s.wav', 'wb').write(wav + b'data' + struct.pack('<I', len(samples)) + samples)
w, h = 40, 30
pixels = bytes((x * 3 + y * 5 + c * 40) & 0xFF for y in range(h) for x in range(w) for c in range(3))
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0)
open(out + '/i.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) + info + pixels)
PY
(cd "$work/media" && "$vok" a -q "$seeds/filtered.vok" . >/dev/null)
(cd "$work/tree" && "$vok" a -q "--vm-program=$here/../data/vm/running_sum.vmasm" "$seeds/program.vok" sub >/dev/null)

# Seeds of the definitions target (operations of filter_definitions_fuzz.cpp):
# a delta definition with registers over bytes that then arrive and flush;
# two chained on one block; a definition of a program given as code.
defseeds="$out/filter_definitions"
mkdir -p "$defseeds"
printf '\x01\x05\x30\x04\x00\x40\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x02\x80\x00abcdefgh\x03' >"$defseeds/delta"
printf '\x01\x05\x30\x00\x00\x10\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x05\x30\x00\x00\x10\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02\x20\x00abcdefgh\x03' >"$defseeds/chain"
printf '\x00\xa0\x03\x04\x04\x00\x02\x20\x00abcdefgh\x05\x00\x00\x10\x03\x04' >"$defseeds/code"

# Seeds of the decoder target: the parameter bytes of lz_decoder_fuzz.cpp
# followed by a small stream (a table set, "hello, hello", the end code), as
# one file, as two files (solid and not), and as version 36.
lzseeds="$out/lz_decoder"
mkdir -p "$lzseeds"
lz='\x3d\xc7\xd8\x88'
lz="$lz$(printf '\\x00%.0s' $(seq 31))"
lz="$lz"'\x01\xff\xb1\xa0\xca\x6c\x36\x1b\xc5\x82\x03\x41\x94\xd8\x6c\x37\xc0\x00'
printf "\x00\x0c\x00\x00\x00\x00\x00\x00$lz" >"$lzseeds/one"
printf "\x04\x0c\x00\x00\x35\x00\x0c\x00$lz$lz" >"$lzseeds/solid"
printf "\x24\x0c\x00\x00\x35\x00\x0c\x00$lz$lz" >"$lzseeds/two"
printf "\x01\x00\x01\x00\x00\x00\x00\x00$lz" >"$lzseeds/v36"

# Seeds of the filter machine target: the header of filter_vm_fuzz.cpp (fix
# the checksum, a 256-byte block, the program's length) followed by the
# assembled example programs of tests/data/vm and a little block data; the
# running sum also runs twice, with 8 KiB more global data.
vmseeds="$out/filter_vm"
mkdir -p "$vmseeds"
vmxor='\xb8\x02\x40\x24\x66\x20\x3c\x34\x45\xa6\x48\xa7\x27\x03\xb8'
vmbswap='\x26\x02\x40\x01\x59\x8a\x80\x90\x34\x30\x8f\x58\x62\x18\x51\x80\xc3\x10\x7a\xc3\x10\x82\xc4\x18\x24\x82\x3a\x94\x12\xe0'
vmsum='\xad\x02\x00\x01\x20\x12\x33\x10\x24\xb0\x88\x51\x86\x48\xa7\x27\x04\xb8'
printf "\x01\x00\x01\x00\x00\x10\x00\x00\x0f\x00${vmxor}block data" >"$vmseeds/xor"
printf "\x01\x00\x01\x00\x00\x10\x00\x00\x1e\x00${vmbswap}block data" >"$vmseeds/bswap32"
printf "\x03\x00\x01\xff\x00\x10\x00\x00\x12\x00${vmsum}block data" >"$vmseeds/running_sum"

# Seeds of the PPM model target: the two option bytes of ppm_fuzz.cpp (order
# code, arena size and flags) before bytes for the range decoder: zeros, ones,
# a ramp, and a continuation block.
ppmseeds="$out/ppm"
mkdir -p "$ppmseeds"
printf '\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$ppmseeds/zeros"
printf '\x1e\x01\xff\xff\xff\xff\xff\xff\xff\xff' >"$ppmseeds/ones"
python3 -c 'import sys; sys.stdout.buffer.write(bytes([7, 6]) + bytes(range(256)) * 4)' >"$ppmseeds/ramp"
python3 -c 'import sys; sys.stdout.buffer.write(bytes([15, 8]) + bytes((i * 37 + 11) & 0xFF for i in range(3000)))' >"$ppmseeds/continued"

# Seeds of the translation-block target: module images with a block in front
# of the archive signature (entries for the texts translations_fuzz.cpp looks
# up, escapes, a scale, the direction, broken lines), one whose block stands
# behind the signature, one whose marker straddles two 8192-byte reads, and
# one with a last entry that never closes.
trseeds="$out/translations"
mkdir -p "$trseeds"
python3 - "$trseeds" <<'PY'
import os, sys, zlib
out = sys.argv[1]
marker = b'*' * 2 + b'*messages***'
signature = b'Vok!\x1a\x07\x00'
def key(prefix, context, text):
    return b'%08x' % zlib.crc32(prefix + context + text)
entries = [
    key(b's', b'', b'Close') + b'="Schlie\\"\\\\en\\n"',
    key(b's', b'', b'Error') + b'="Fehler\\t\\r\\x"',
    key(b'$', b'STARTDLG', b'Install') + b'="Installieren" ; note',
    key(b'$', b'STARTDLG', b'') + b'="150*100"',
    key(b'$', b'LTR', b'LTR') + b'="RTL"',
    key(b's', b'', b'').upper() + b'="upper"',
    key(b's', b'', b'Cancel') + b'=Abbrechen',
    b'; comment',
]
block = marker + b'\r\n' + b'\r\n'.join(entries) + b'\n\n'
def write(name, data):
    open(os.path.join(out, name), 'wb').write(data)
write('module', b'MZ' + b'\x90' * 500 + block + signature + b'archive data')
write('behind', b'MZ' + b'\x90' * 500 + signature + block)
write('straddle', b'\x90' * (8192 - 6) + block + signature)
write('open-end', marker + b'\n' + key(b's', b'', b'Close') + b'="' + b'x' * 600)
PY

# Seeds of the text viewer's target: plain and HTML start texts, entities,
# style blocks, runs of line breaks and blanks, unclosed tags.
htseeds="$out/html_text"
mkdir -p "$htseeds"
printf 'Line 1\r\n\r\n\r\nLine 2  with   blanks\r\nend' >"$htseeds/plain"
printf ' <ul><li>Press <b>Install</b>.</li><br><br> <lI>Done &amp; gone.</lI></ul>' >"$htseeds/list"
printf '  <HTML><style>p{x:1}</STYLE><p>a</p>&nbsp;b<br></html>' >"$htseeds/page"
printf '<b>open</b> <style>never closed &x <br' >"$htseeds/unclosed"


# More archives for the archive target: data and headers encrypted (it
# answers every password prompt with "fuzz"; one file each, as every salt
# costs a key derivation of some milliseconds unless it is one of the last
# four), a comment, PPM throughout and
# PPM that goes on from file to file (in models of 1 MiB, the most the
# decoder's targets let a block have), stored files, and files for the
# executable, table and text filters.
kinds="$work/kinds"
mkdir -p "$kinds"
python3 - "$kinds" <<'PY'
import random, struct, sys
out = sys.argv[1]
rnd = random.Random(29)
words = ('the archive holds files and folders under their names while the model '
         'predicts every byte from the bytes before it').split()
text = ' '.join(rnd.choice(words) for _ in range(300))
open(out + '/text.txt', 'w').write(text)
open(out + '/CAPS.txt', 'w').write(' '.join(w.upper() if rnd.random() < 0.5 else w.capitalize()
                                            for w in text.split()[:150]))
# Something like x86 code: calls and jumps with relative targets among filler.
code = bytearray(b'MZ' + bytes(62))
while len(code) < 4000:
    op = rnd.choice([0xE8, 0xE9, 0x90, 0x8B, 0x89, 0x48])
    code.append(op)
    code += struct.pack('<i', rnd.randint(-4000, 4000)) if op in (0xE8, 0xE9) else bytes([rnd.randrange(256)])
open(out + '/code.exe', 'wb').write(bytes(code))
# A table of 12-byte records whose fields change slowly.
open(out + '/table.bin', 'wb').write(b''.join(struct.pack('<IIHH', i * 3, 1000 + i, i % 7, 0xBEEF)
                                              for i in range(300)))
open(out + '/comment.txt', 'w').write(';The comment\r\nTitle=Fuzz\r\nSilent=1\r\nOverwrite=1\r\n')
PY
(cd "$kinds" && "$vok" a -q -pfuzz "$seeds/encrypted.vok" CAPS.txt >/dev/null)
(cd "$kinds" && "$vok" a -q -hpfuzz "$seeds/headers-encrypted.vok" comment.txt >/dev/null)
(cd "$kinds" && "$vok" a -q -zcomment.txt "$seeds/comment.vok" table.bin >/dev/null)
(cd "$kinds" && "$vok" a -q --ppm --ppm-mem=1 --ppm-order=8 "$seeds/ppm.vok" text.txt CAPS.txt >/dev/null)
(cd "$kinds" && "$vok" a -q -s --ppm=size --ppm-mem=1 "$seeds/ppm-solid.vok" text.txt CAPS.txt comment.txt >/dev/null)
(cd "$kinds" && "$vok" a -q -m0 "$seeds/stored.vok" comment.txt CAPS.txt >/dev/null)
(cd "$kinds" && "$vok" a -q -m5 "$seeds/filters.vok" code.exe table.bin CAPS.txt >/dev/null)

# Seeds of the decoder and PPM targets from the packed data of the archives
# above: each file (and each pair of files that go on from one to the next)
# behind the parameter bytes of lz_decoder_fuzz.cpp, and the range coder's
# bytes of each file that starts with a PPM block behind the option bytes of
# ppm_fuzz.cpp.
python3 - "$seeds" "$lzseeds" "$ppmseeds" <<'PY'
import glob, os, struct, sys
src, lzout, ppmout = sys.argv[1:]

def entries(data):
    pos = data.find(b'Vok!\x1a\x07\x00')
    if pos < 0:
        return
    pos += 7
    while pos + 7 <= len(data):
        _, kind, flags, size = struct.unpack_from('<HBHH', data, pos)
        if size < 7 or kind == 0x7B:
            return
        if kind == 0x73 and flags & 0x80:
            return  # encrypted headers
        if kind == 0x74:
            packed, unpacked = struct.unpack_from('<II', data, pos + 7)
            version, method = data[pos + 24], data[pos + 25]
            yield flags, version, method, unpacked, data[pos + size:pos + size + packed]
            pos += size + packed
        else:
            pos += size + (struct.unpack_from('<I', data, pos + 7)[0] if flags & 0x8000 else 0)

def params(version, size1, second=0, split=0, size2=0):
    flags = (1 if version == 36 else 0) | (4 if second else 0)
    if size1 > 0x3FFF:
        flags |= 0x18
    return bytes([flags, size1 & 255, size1 >> 8 & 255, size1 >> 16 & 255,
                  split & 255, split >> 8 & 255, size2 & 255, size2 >> 8 & 0x3F])

for path in sorted(glob.glob(os.path.join(src, '*.vok'))):
    name = os.path.splitext(os.path.basename(path))[0]
    files = [e for e in entries(open(path, 'rb').read())
             if e[2] != 0x30 and not e[0] & 0x04 and e[1] in (29, 36) and e[3] <= 2 << 20]
    for i, (flags, version, _, unpacked, packed) in enumerate(files):
        seed = params(version, unpacked) + packed
        if len(seed) <= 65536:
            open(os.path.join(lzout, '%s-%d' % (name, i)), 'wb').write(seed)
        if i > 0 and flags & 0x10:
            first = files[i - 1]
            pair = params(version, first[3], 1, len(first[4]), unpacked) + first[4] + packed
            if len(first[4]) < 65536 and len(pair) <= 65536:
                open(os.path.join(lzout, '%s-%d-%d' % (name, i - 1, i)), 'wb').write(pair)
        head = packed[0] if packed else 0
        if head & 0xA0 == 0xA0 and head & 0x1F != 0:
            rest = packed[3:] if head & 0x40 else packed[2:]
            options = min(packed[1], 3) | (4 if head & 0x40 else 0)
            open(os.path.join(ppmout, '%s-%d' % (name, i)), 'wb').write(bytes([(head & 0x1F) - 1, options]) + rest[:65534])
PY

# Seeds of the filter machine target for each standard program (code the
# machine recognises by its length and CRC, made of its first byte, zeros
# and a few bytes at the end) over a block it has something to do in, with
# the registers the delta, image and sound filters take.
python3 - "$vmseeds" <<'PY'
import os, random, struct, sys
out = sys.argv[1]
rnd = random.Random(36)
programs = {  # name: (length, {offset: byte}, r0, r1)
    'e8': (53, {0: 0x0C, 45: 0x15, 46: 0x87, 47: 0xA0, 48: 0x38, 49: 0x06}, 0, 0),
    'e8e9': (57, {0: 0x70, 49: 0xAC, 50: 0x10, 51: 0x44, 52: 0x88}, 0, 0),
    'itanium': (120, {0: 0xAD, 112: 0x1E, 113: 0x1D, 114: 0x97, 115: 0x38, 116: 0x01}, 0, 0),
    'rgb': (149, {0: 0x57, 141: 0x58, 142: 0x47, 143: 0x68, 144: 0x26, 145: 0x06}, 120, 0),
    'audio': (216, {0: 0x33, 208: 0xCF, 209: 0xA5, 210: 0xF8, 211: 0xA1}, 2, 0),
    'delta': (29, {0: 0x38, 21: 0x05, 22: 0x93, 23: 0x94, 24: 0x3A}, 4, 0),
    'upper': (40, {0: 0x65, 32: 0x92, 33: 0x63, 34: 0xAB, 35: 0x3F}, 0, 0),
}
block_size = 4096
block = bytearray()
while len(block) < block_size:
    block += bytes([0xE8]) + struct.pack('<i', rnd.randint(-5000, 5000)) if rnd.random() < 0.2 else bytes([rnd.randrange(256)])
block = bytes(block[:block_size])
for name, (length, nonzero, r0, r1) in programs.items():
    code = bytearray(length)
    for at, value in nonzero.items():
        code[at] = value
    regs = struct.pack('<7I', r0, r1, 0, 0x3C000, block_size, 1, 0)
    header = bytes([0x40]) + struct.pack('<H', block_size) + bytes([0]) + struct.pack('<IH', 0x1000, length)
    open(os.path.join(out, 'standard-' + name), 'wb').write(header + regs + bytes(code) + block)
PY
