#!/usr/bin/env python3
"""Installer-shaped payload: vok archives beside tar with xz, zstd and gzip.

Builds (once, then reuses) a tree of about --mb MiB from what the machine has
installed, in the proportions of a typical installer: Windows PE DLLs (the
MinGW-w64 runtime, then Wine's x86-64 DLLs), ELF shared libraries, C headers,
manual text unpacked from /usr/share/doc, and PNG icons. Every source list is
taken in sorted path order, so one machine always builds the same tree.

Then packs it with `vok a` at -m3 and -m5, solid and not (and whatever extra
option sets --vok-options adds), and as one tar stream through `xz -9`,
`zstd -19 --long` and `gzip -9`; extracts each archive to disk as a whole
process (median of --rounds, the destination removed between runs) and tests
it (`vok t`, `xz -t` ...); and prints one markdown table of sizes, times, peak
resident memory (from /usr/bin/time -v) and the ratios to xz -9.

Run by hand on an otherwise quiet machine; not part of CI.
"""
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1 << 20

# Share of the tree each kind gets, and where it comes from.
KINDS = [
    ("bin", 0.45, "PE DLLs"),
    ("lib", 0.22, "ELF libraries"),
    ("include", 0.15, "C headers"),
    ("doc", 0.10, "manual text"),
    ("icons", 0.08, "PNG icons"),
]


def sorted_files(root, accept):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for f in sorted(filenames):
            p = os.path.join(dirpath, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            if accept(p):
                out.append(p)
    return out


def pe_sources():
    found = []
    for root in ("/usr/x86_64-w64-mingw32/lib", "/usr/lib/gcc/x86_64-w64-mingw32",
                 "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"):
        if os.path.isdir(root):
            found += sorted_files(root, lambda p: p.endswith(".dll"))
    return found


def is_elf(p):
    try:
        with open(p, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def elf_sources():
    root = "/usr/lib/x86_64-linux-gnu"
    out = []
    for f in sorted(os.listdir(root)):
        p = os.path.join(root, f)
        if ".so" in f and not os.path.islink(p) and os.path.isfile(p) and is_elf(p):
            out.append(p)
    return out


def copy_until(paths, dest, budget, transform=None):
    """Copies files (flattened under dest, names kept unique) until budget bytes."""
    used = 0
    for p in paths:
        if used >= budget:
            break
        try:
            data = open(p, "rb").read() if transform is None else transform(p)
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        if data is None or not data or used + len(data) > budget * 1.02:
            continue
        rel = p.lstrip("/").replace("/", "_")
        if transform is not None and rel.endswith(".gz"):
            rel = rel[:-3]
        out = os.path.join(dest, rel)
        with open(out, "wb") as f:
            f.write(data)
        used += len(data)
    return used


def build_tree(tree, total):
    if os.path.isdir(tree):
        shutil.rmtree(tree)
    budgets = {k: int(total * share) for k, share, _ in KINDS}
    for k, _, _ in KINDS:
        os.makedirs(os.path.join(tree, k))
    sizes = {}
    sizes["bin"] = copy_until(pe_sources(), os.path.join(tree, "bin"), budgets["bin"])
    sizes["lib"] = copy_until(elf_sources(), os.path.join(tree, "lib"), budgets["lib"])
    sizes["include"] = copy_until(sorted_files("/usr/include", lambda p: p.endswith(".h")),
                                  os.path.join(tree, "include"), budgets["include"])

    def gunzip(p):
        data = gzip.open(p, "rb").read()
        return None if b"\0" in data[:4096] else data
    sizes["doc"] = copy_until(sorted_files("/usr/share/doc", lambda p: p.endswith(".gz")),
                              os.path.join(tree, "doc"), budgets["doc"], gunzip)
    sizes["icons"] = copy_until(sorted_files("/usr/share/icons", lambda p: p.endswith(".png")),
                                os.path.join(tree, "icons"), budgets["icons"])
    return sizes


def tree_size(tree):
    return sum(os.path.getsize(p) for p in sorted_files(tree, lambda p: True))


def timed(cmd, cwd=None, stdout=subprocess.DEVNULL):
    """Runs cmd under /usr/bin/time -v: (wall seconds, peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-v", "-o", tf.name] + cmd, cwd=cwd, stdout=stdout,
                           stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr.decode(errors="replace")))
        rss = 0
        for line in tf.read().splitlines():
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1])
        return wall, rss


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vok", required=True, help="the vok binary")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "vok-installer-bench"))
    ap.add_argument("--mb", type=int, default=62, help="size of the tree in MiB (default 62)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--rebuild", action="store_true", help="build the tree again")
    ap.add_argument("--only", default="", help="comma-separated row names to run (default: all)")
    ap.add_argument("--vok-options", action="append", default=[],
                    help="an extra vok row, e.g. '-m5 -s --ppm-' (may repeat)")
    args = ap.parse_args()
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs /usr/bin/time (Debian package 'time')")
    vok = os.path.abspath(args.vok)
    os.makedirs(args.dir, exist_ok=True)
    tree_parent = os.path.join(args.dir, "src")
    tree = os.path.join(tree_parent, "payload")
    stamp = os.path.join(args.dir, "tree-mb")
    if args.rebuild or not os.path.isdir(tree) or not os.path.exists(stamp) or open(stamp).read() != str(args.mb):
        sizes = build_tree(tree, args.mb * MiB)
        with open(stamp, "w") as f:
            f.write(str(args.mb))
        for k, _, what in KINDS:
            print("%-8s %-14s %6.1f MiB" % (k, what, sizes[k] / MiB))
    total = tree_size(tree)
    files = len(sorted_files(tree, lambda p: True))
    print("tree: %s, %d files, %d bytes (%.1f MiB)\n" % (tree, files, total, total / MiB))

    arc = os.path.join(args.dir, "archives")
    dest = os.path.join(args.dir, "dest")
    os.makedirs(arc, exist_ok=True)
    tar = os.path.join(arc, "payload.tar")
    subprocess.run(["tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-cf", tar,
                    "-C", tree_parent, "payload"], check=True)

    rows = []  # (name, path, pack cmd or None, extract cmd, test cmd)
    vok_sets = ["-m3", "-m3 -s", "-m5", "-m5 -s"] + args.vok_options
    for opts in vok_sets:
        name = "vok a " + opts
        path = os.path.join(arc, "p%s.vok" % opts.replace(" ", "").replace("=", "").replace("-", "_"))
        rows.append((name, path,
                     lambda path=path, opts=opts: [vok, "a", "-q"] + opts.split() + [path, "payload"],
                     [vok, "x", "-q", "-o+", path, dest], [vok, "t", "-q", path]))
    for name, ext, comp, tflag in [("tar + xz -9", "xz", ["xz", "-9", "-T1", "-k", "-c"], "-J"),
                                   ("tar + zstd -19 --long", "zst", ["zstd", "-19", "--long", "-q", "-c"], "--zstd"),
                                   ("tar + gzip -9", "gz", ["gzip", "-9", "-c"], "-z")]:
        path = tar + "." + ext
        tester = {"xz": ["xz", "-t", path], "zst": ["zstd", "-t", "-q", "--long", path], "gz": ["gzip", "-t", path]}[ext]
        rows.append((name, path, lambda comp=comp, path=path: ("shell", comp + [tar], path),
                     ["tar", "-x", tflag, "-f", path, "-C", dest], tester))
    if args.only:
        keep = set(s.strip() for s in args.only.split(","))
        rows = [r for r in rows if r[0] in keep or r[0].startswith("tar") and "tar" in keep]

    results = []
    for name, path, pack, extract, test in rows:
        if os.path.exists(path):
            os.remove(path)
        cmd = pack()
        if cmd[0] == "shell":
            _, comp, out = cmd
            with open(out, "wb") as f:
                start = time.perf_counter()
                subprocess.run(comp, stdout=f, check=True)
                pack_s = time.perf_counter() - start
        else:
            pack_s, _ = timed(cmd, cwd=tree_parent)
        size = os.path.getsize(path)
        ext_times, ext_rss, test_times = [], [], []
        for _ in range(args.rounds):
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            subprocess.run(["sync"])
            w, rss = timed(extract)
            ext_times.append(w)
            ext_rss.append(rss)
            w, _ = timed(test)
            test_times.append(w)
        # The extracted tree must be the one packed.
        r = subprocess.run(["diff", "-r", "-q", tree, os.path.join(dest, "payload")], stdout=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit("%s: extracted tree differs:\n%s" % (name, r.stdout.decode(errors="replace")[:2000]))
        shutil.rmtree(dest, ignore_errors=True)
        results.append((name, size, pack_s, statistics.median(ext_times), statistics.median(ext_rss),
                        statistics.median(test_times)))
        print("  %-28s %12d bytes  pack %6.2f s  extract %6.3f s" % (name, size, pack_s, results[-1][3]),
              file=sys.stderr)

    xz = next((r for r in results if r[0] == "tar + xz -9"), None)
    print("Tree: %d files, %d bytes; extraction and test: median of %d runs, whole process, to disk.\n"
          % (files, total, args.rounds))
    print("| archive | bytes | % of tree | size / xz -9 | pack s | extract s | extract / xz -9 | "
          "extract peak MiB | test s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, size, pack_s, ext_s, rss, test_s in results:
        size_ratio = "%.3f" % (size / xz[1]) if xz else "-"
        time_ratio = "%.2f" % (ext_s / xz[3]) if xz else "-"
        print("| %s | %d | %.2f | %s | %.1f | %.3f | %s | %.1f | %.3f |"
              % (name, size, 100.0 * size / total, size_ratio, pack_s, ext_s, time_ratio, rss / 1024.0, test_s))
    os.remove(tar)


if __name__ == "__main__":
    main()
