#!/usr/bin/env python3
"""Random round trips through vok: random trees packed with random options.

Each case makes a tree of files whose contents imitate what installers carry
(text, source code, tables of fixed-size records, runs, noise, 24-bit bitmaps,
PCM sound, PE executables, and files that mix these and repeat earlier parts
of themselves), packs it with `vok a` under a random option set, and checks
the archive with `vok t` and by extracting it and comparing every file.

A case is fully determined by its number and the run's seed, so a failure can
be replayed alone with --seed S --case N. The failing tree and archive are
kept under --keep (default: a folder in the temporary directory) and the
command lines are printed.
"""
import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

WORDS = (
    "the of and to in is that for it with as was on be by this are from or an which at not have "
    "setup install folder file program windows system version update license user data path "
    "error message dialog button progress archive volume password extract replace cancel "
    "HKEY_LOCAL_MACHINE Software Microsoft CurrentVersion Uninstall DisplayName InstallLocation"
).split()
CODE_LINES = [
    "#include <stdio.h>", "int main(int argc, char **argv) {", "  for (int i = 0; i < argc; i++) {",
    "    printf(\"%s\\n\", argv[i]);", "  }", "  return 0;", "}", "static const char *names[] = {",
    "  if (size > limit) return false;", "// Keeps the window one flush ahead of the writer.",
    "void Update(uint32_t *table, size_t count) {", "  table[count & 0xFF] ^= 0x9E3779B9u;",
]


def gen_text(r, n):
    out = []
    size = 0
    while size < n:
        line = " ".join(r.choice(WORDS) for _ in range(r.randint(1, 14)))
        if r.random() < 0.3:
            line = line.capitalize() + "."
        if r.random() < 0.05:
            line = line.upper()
        out.append(line)
        size += len(line) + 2
    return "\r\n".join(out).encode()[:n]


def gen_code(r, n):
    out = []
    size = 0
    depth = 0
    while size < n:
        line = "  " * depth + r.choice(CODE_LINES).replace("i", r.choice("ijkn"))
        depth = max(0, min(6, depth + r.choice((-1, 0, 0, 1))))
        out.append(line)
        size += len(line) + 1
    return "\n".join(out).encode()[:n]


def gen_records(r, n):
    """A table: records of one random width, columns that count or drift."""
    width = r.randint(2, 64)
    printable = r.random() < 0.3
    steps = [r.choice((0, 1, 1, 2, 3, r.randint(0, 255))) for _ in range(width)]
    row = [r.randint(0, 255) for _ in range(width)]
    out = bytearray()
    while len(out) < n:
        for i in range(width):
            row[i] = (row[i] + steps[i] + (r.randint(-1, 1) if r.random() < 0.1 else 0)) & 0xFF
        if printable:
            out += bytes(0x30 + v % 64 for v in row)
        else:
            out += bytes(row)
    return bytes(out[:n])


def gen_runs(r, n):
    out = bytearray()
    while len(out) < n:
        out += bytes([r.randint(0, 255)]) * r.randint(1, 3000)
    return bytes(out[:n])


def gen_noise(r, n):
    return r.randbytes(n)


def gen_bmp(r, n):
    w = r.randint(1, 300)
    h = max(1, (n - 54) // max(1, (w * 3 + 3) & ~3))
    stride = (w * 3 + 3) & ~3
    fx, fy = r.randint(1, 7), r.randint(1, 7)
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            row += bytes(((x * fx + y * fy + c * 40 + r.randint(0, 3)) & 0xFF) for c in range(3))
        row += bytes(stride - w * 3)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + info + pixels


def gen_wav(r, n):
    channels = r.choice((1, 2))
    count = max(1, (n - 44) // (2 * channels))
    fa, fb = r.uniform(2, 40), r.uniform(2, 40)
    samples = bytearray()
    for i in range(count):
        samples += struct.pack("<h", int(9000 * math.sin(i / fa)) + r.randint(-60, 60))
        if channels == 2:
            samples += struct.pack("<h", int(7000 * math.sin(i / fb)) + r.randint(-60, 60))
    fmt = struct.pack("<HHIIHH", 1, channels, 44100, 44100 * 2 * channels, 2 * channels, 16)
    head = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
    return head + b"data" + struct.pack("<I", len(samples)) + bytes(samples)


def gen_x86(r, n):
    """Code-like bytes: calls and jumps with relative targets among other opcodes."""
    out = bytearray()
    while len(out) < n:
        k = r.random()
        if k < 0.15:
            out += b"\xe8" + struct.pack("<i", r.randint(-200000, 200000) - len(out))
        elif k < 0.22:
            out += b"\xe9" + struct.pack("<i", r.randint(-5000, 5000))
        elif k < 0.5:
            out += r.choice((b"\x55", b"\x8b\xec", b"\x83\xec\x20", b"\x48\x89\x5c\x24\x08", b"\xc3", b"\x90\x90"))
        else:
            out += r.randbytes(r.randint(1, 6))
    return bytes(out[:n])


def gen_pe(r, n):
    body = max(0, n - 0x400)
    head = bytearray(0x400)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", head, 0x84, r.choice((0x14C, 0x8664)), 1, 0, 0, 0, 0xE0, 0x102)
    section = 0x80 + 24 + 0xE0
    head[section:section + 8] = b".text\0\0\0"
    struct.pack_into("<IIII", head, section + 8, body, 0x1000, body, 0x400)
    return bytes(head) + gen_x86(r, body)


KINDS = [gen_text, gen_code, gen_records, gen_runs, gen_noise, gen_bmp, gen_wav, gen_pe]


def gen_mixed(r, n):
    """Pieces of different kinds in one file, some of them repeats of earlier
    bytes: text next to tables, code and images, and copies that reach back
    over them."""
    out = bytearray()
    while len(out) < n:
        if out and r.random() < 0.25:
            length = r.randint(16, 4096)
            start = r.randint(0, max(0, len(out) - 1))
            out += out[start:start + length]
            continue
        size = int(math.exp(r.uniform(math.log(256), math.log(max(257, min(n, 600000))))))
        out += r.choice(KINDS)(r, size)
    return bytes(out[:n])


def gen_report(r, n):
    """A table of printable records and then text that quotes rows of it: the
    table may go through a filter and the text through PPM, whose repeats
    then reach back into the filtered part."""
    table = bytearray()
    width = r.randint(4, 40)
    row = [r.randint(0, 63) for _ in range(width)]
    steps = [r.choice((0, 1, 1, 2, 3)) for _ in range(width)]
    while len(table) < max(64, n // 3):
        for i in range(width):
            row[i] = (row[i] + steps[i]) & 63
        table += bytes(0x30 + v for v in row)
    text = bytearray(gen_text(r, max(64, n - len(table))))
    for _ in range(r.randint(5, 60)):
        length = r.randint(60, 300)
        if len(text) > length + 2 and len(table) > length:
            at = r.randrange(len(text) - length)
            start = r.randrange(len(table) - length)
            text[at:at + length] = table[start:start + length]
    if r.random() < 0.3:
        text[0:64] = bytes([table[-1]]) * 64
    return bytes(table + text)[:n]


ALL_KINDS = KINDS + [gen_mixed] * 4 + [gen_report] * 2


def random_size(r, largest):
    if r.random() < 0.08:
        return r.choice((0, 1, 2, 63, 64, 65, 4095, 65536, 65537))
    return int(math.exp(r.uniform(math.log(16), math.log(largest))))


def make_tree(r, root, largest):
    os.makedirs(root)
    folders = [root]
    for _ in range(r.randint(0, 3)):
        folder = os.path.join(r.choice(folders), "dir%d" % len(folders))
        os.makedirs(folder)
        folders.append(folder)
    files = r.randint(1, 6)
    earlier = []
    for i in range(files):
        size = random_size(r, largest)
        if earlier and r.random() < 0.15:
            # A near-copy of an earlier file: solid streams match across files.
            data = bytearray(r.choice(earlier))
            for _ in range(r.randint(0, 5)):
                if data:
                    data[r.randrange(len(data))] = r.randint(0, 255)
            data = bytes(data)
        else:
            data = r.choice(ALL_KINDS)(r, size)
        earlier.append(data)
        with open(os.path.join(r.choice(folders), "f%d.%s" % (i, r.choice(("txt", "bin", "dll", "dat")))), "wb") as f:
            f.write(data)
    return sum(len(d) for d in earlier)


PASSWORDS = ["secret", "pässwörd", "\u5bc6\u7801\u5bc6\u7801", "a" * 127, "\U0001F511key"]


def random_options(r, total):
    method = r.choice((0, 1, 2, 3, 3, 4, 5, 5))
    opts = ["-m%d" % method]
    if method == 0:
        # Stored files: solid streams and PPM do not apply.
        password = r.choice(PASSWORDS) if r.random() < 0.3 else None
        if password:
            opts.append("-p" + password)
        return opts, password
    if r.random() < 0.4:
        opts.append("-s")
    if r.random() < 0.2:
        opts.append("-f-")
    k = r.random()
    if k < 0.2:
        opts.append("--ppm")
    elif k < 0.35:
        opts.append("--ppm-")
    elif k < 0.45:
        opts.append("--ppm=size")
    if r.random() < 0.3:
        opts.append("--ppm-order=%d" % r.randint(2, 64))
    if r.random() < 0.3:
        opts.append("--ppm-mem=%d" % r.choice((1, 2, 3, 8, 16, 33)))
    password = None
    if r.random() < 0.2:
        password = r.choice(PASSWORDS)
        opts.append(("-hp" if r.random() < 0.4 else "-p") + password)
    if total > 3 * 65536 and r.random() < 0.15:
        opts.append("-v%dk" % max(64, total // 1024 // r.randint(2, 4)))
    return opts, password


def run(cmd, log):
    log.append(" ".join(cmd))
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode(errors="replace")


def compare_trees(a, b):
    for base, dirs, files in os.walk(a):
        rel = os.path.relpath(base, a)
        other = os.path.join(b, rel)
        if not os.path.isdir(other):
            return "missing folder %s" % rel
        for name in files:
            with open(os.path.join(base, name), "rb") as f1:
                want = f1.read()
            path = os.path.join(other, name)
            if not os.path.isfile(path):
                return "missing file %s" % os.path.join(rel, name)
            with open(path, "rb") as f2:
                got = f2.read()
            if got != want:
                at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
                return "%s differs (sizes %d/%d, first difference at %d)" % (os.path.join(rel, name), len(want), len(got), at)
    return None


def run_case(vok, seed, number, work, largest, self_test):
    r = random.Random("%d:%d" % (seed, number))
    case = os.path.join(work, "case%d" % number)
    tree = os.path.join(case, "tree")
    total = make_tree(r, tree, largest)
    opts, password = random_options(r, total)
    if self_test and r.random() < 0.3:
        opts.append("-t")
    archive = os.path.join(case, "a.vok")
    log = []
    pw = ["-p" + password] if password else []
    # vok a takes the names relative to the tree.
    names = sorted(os.listdir(tree))
    log.append("cd %s && %s" % (tree, " ".join([vok, "a", "-q"] + opts + [archive] + names)))
    p = subprocess.run([vok, "a", "-q"] + opts + [archive] + names, cwd=tree,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return case, log, "vok a exited with %d: %s" % (p.returncode, p.stdout.decode(errors="replace")[-2000:])
    first = archive
    if any(o.startswith("-v") for o in opts):
        first = sorted(f for f in os.listdir(case) if f.startswith("a."))[0]
        first = os.path.join(case, first)
    code, out = run([vok, "t", "-q"] + pw + [first], log)
    if code != 0:
        return case, log, "vok t exited with %d: %s" % (code, out[-2000:])
    dest = os.path.join(case, "out")
    code, out = run([vok, "x", "-q", "-o+"] + pw + [first, dest], log)
    if code != 0:
        return case, log, "vok x exited with %d: %s" % (code, out[-2000:])
    problem = compare_trees(tree, dest)
    if problem:
        return case, log, problem
    return case, log, None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vok", required=True, help="the vok executable")
    parser.add_argument("--seed", type=int, default=None, help="the run's seed (default: from the clock)")
    parser.add_argument("--case", type=int, default=None, help="run only this case of the seed")
    parser.add_argument("--seconds", type=float, default=60, help="stop starting cases after this long")
    parser.add_argument("--cases", type=int, default=0, help="stop after this many cases (0: no limit)")
    parser.add_argument("--largest", type=int, default=2_500_000, help="the largest file size drawn")
    parser.add_argument("--self-test", action="store_true", help="let some cases pack with vok a -t")
    parser.add_argument("--keep", default=None, help="where failing cases are kept")
    args = parser.parse_args()
    args.vok = os.path.abspath(args.vok)
    seed = args.seed if args.seed is not None else int(time.time() * 1000) % 1_000_000_007
    work = tempfile.mkdtemp(prefix="vok-random-")
    keep = args.keep or os.path.join(tempfile.gettempdir(), "vok-random-failures")
    print("random round trips: seed %d" % seed, flush=True)
    started = time.monotonic()
    ran = failed = 0
    number = args.case if args.case is not None else 0
    try:
        while True:
            if args.case is not None and ran == 1:
                break
            if args.case is None and (time.monotonic() - started > args.seconds or (args.cases and ran >= args.cases)):
                break
            case, log, problem = run_case(args.vok, seed, number, work, args.largest, args.self_test)
            ran += 1
            if problem:
                failed += 1
                os.makedirs(keep, exist_ok=True)
                kept = os.path.join(keep, "seed%d-case%d" % (seed, number))
                shutil.rmtree(kept, ignore_errors=True)
                shutil.move(case, kept)
                print("FAIL seed %d case %d: %s" % (seed, number, problem), flush=True)
                print("  kept in %s; replay: %s --vok %s --seed %d --case %d" %
                      (kept, sys.argv[0], args.vok, seed, number))
                for line in log:
                    print("  $ " + line)
            else:
                shutil.rmtree(case, ignore_errors=True)
            number += 1
            if ran % 100 == 0:
                print("  %d cases, %d failed, %.0f s" % (ran, failed, time.monotonic() - started), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("random round trips: seed %d, %d cases in %.0f s" % (seed, ran, time.monotonic() - started))
    print("%d passed, %d failed" % (ran - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
