#!/usr/bin/env python3
"""layers.py: the program's files as floors, from its includes and calls.

  layers.py SRCDIR LIBRARY [NM]

LIBRARY is the program's library as built (libtoswaplib.a); NM the nm to
read it with (default nm). Each source file of the library is a node, but
that a host's file stands with the host-neutral file of its name
(fsys_linux.cc with fsys.cc: one part, split by host). A file stands on
the one it calls or whose data it uses (a symbol its object needs that
another object defines, as nm tells), but for the file-system seam FS,
through which every file reaches the host's calls as through an
interface; and on a file behind a header it includes when it names
something the header declares and that file defines. A header stands
where the files behind it stand. Prints each file's floor (1: stands on
no other) and fails (exit status 1) on a cycle among the files, naming
the call or include that closes it.
"""
import os
import re
import subprocess
import sys


# Tables of calls that stand for an interface (fsys.h's FS).
SEAMS = {"FS"}
# Host suffixes: NAME_linux.cc stands with NAME.cc.
HOSTS = ("_linux", "_posix", "_windows", "_dos")


def symbols(nm, lib):
    """{object: (defined names, needed names)}, by base name."""
    out = subprocess.run([nm, "-A", "-C", lib], capture_output=True, text=True, check=True).stdout
    objs = {}
    for line in out.splitlines():
        m = re.match(r"^[^:]*:([^:]+\.o):\s*(?:[0-9a-fA-F]+)?\s+([A-Za-z])\s+(.*)$", line)
        if not m:
            continue
        obj, kind, name = m.groups()
        base = re.sub(r"\(.*$", "", name).split("::")[-1].strip()
        if not re.match(r"^[A-Za-z_]\w*$", base):
            continue
        defined, needed = objs.setdefault(obj, (set(), set()))
        if kind in "TDBR":  # strong definitions only: inline and template copies (W, V) are no one's
            defined.add(base)
        elif kind == "U":
            needed.add(base)
    return objs


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M)


def words(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    return set(re.findall(r"\b[A-Za-z_]\w*\b", text))


def main():
    src, lib = sys.argv[1], sys.argv[2]
    nm = sys.argv[3] if len(sys.argv) > 3 else "nm"
    objs = symbols(nm, lib)
    # The sources behind the objects (toswap/NAME.cc for NAME.cc.o).
    paths = {}
    for obj in objs:
        name = obj[: -len(".o")]
        for d in ("toswap", "toolkit"):
            if os.path.exists(os.path.join(src, d, name)):
                paths[obj] = d + "/" + name
    # One node for a host's file and the host-neutral file of its name.
    stems = {os.path.splitext(f)[0] for f in paths.values()}
    node = {}
    for obj, f in paths.items():
        stem = os.path.splitext(f)[0]
        node[obj] = f
        for h in HOSTS:
            if stem.endswith(h) and stem[: -len(h)] in stems:
                node[obj] = stem[: -len(h)] + ".cc"
    files = {}  # node -> its source files
    for obj, n in node.items():
        files.setdefault(n, []).append(paths[obj])
    owner = {}
    for obj, (defined, _) in objs.items():
        if obj in node:
            for s in defined:
                owner.setdefault(s, set()).add(node[obj])
    headers = {}  # header -> {node behind it: the names it holds that the node defines}

    def behind(h):
        if h not in headers:
            path = os.path.join(src, h)
            headers[h] = {}
            if os.path.exists(path):
                for w in words(path) - SEAMS:
                    for b in owner.get(w, ()):
                        headers[h].setdefault(b, set()).add(w)
        return headers[h]

    edges = {n: set() for n in files}
    via = {}  # (a, b) -> what makes the edge
    for obj, n in node.items():
        for s in objs[obj][1] - SEAMS:
            for b in owner.get(s, ()):
                if b != n:
                    edges[n].add(b)
                    via.setdefault((n, b), "call " + s)
        used = words(os.path.join(src, paths[obj]))
        for h in includes(os.path.join(src, paths[obj])):
            hb = behind(h)
            if n in hb:
                continue  # its own header
            for b, names in hb.items():
                if names & used:
                    edges[n].add(b)
                    via.setdefault((n, b), "include %s for %s" % (h, " ".join(sorted(names & used))))
    # Strongly connected parts (Tarjan), then floors over them.
    index, low, stack, on, parts, part = {}, {}, [], set(), [], {}

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            p = []
            while True:
                w = stack.pop()
                on.discard(w)
                p.append(w)
                part[w] = len(parts)
                if w == v:
                    break
            parts.append(p)

    sys.setrecursionlimit(10000)
    for v in sorted(files):
        if v not in index:
            visit(v)
    floor = {}
    for i, p in enumerate(parts):  # Tarjan gives them callees first
        below = [floor[part[w]] for v in p for w in edges[v] if part[w] != i]
        floor[i] = 1 + max(below, default=0)
    bad = 0
    for v in sorted(files, key=lambda v: (floor[part[v]], v)):
        print("%2d  %s" % (floor[part[v]], " + ".join(sorted(files[v]))))
    for h in sorted(headers):
        if headers[h]:
            print("%2d  %s (header)" % (max(floor[part[o]] for o in headers[h]), h))
    for p in parts:
        if len(p) > 1:
            bad = 1
            print("cycle: " + " ".join(sorted(p)))
            for a in p:
                for b in edges[a]:
                    if part[b] == part[a]:
                        print("  %s -> %s (%s)" % (a, b, via[(a, b)]))
    print("%d files on %d floors" % (len(files), max(floor.values(), default=0)))
    return bad


if __name__ == "__main__":
    sys.exit(main())
