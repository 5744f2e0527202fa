#!/usr/bin/env python3
"""Keeps the libraries layered: a library includes only from its own layer and the ones below.

Lists, for each library folder, the other libraries its "folder/..." includes name, and
fails when one of them sits in a higher layer. The libraries below the user interface also
must not include Qt, except the platform layers, whose Linux implementations may use it
(each such implementation is a library of its own, built only with Qt).

    scripts/check-layers.py          check; prints only what is wrong
    scripts/check-layers.py --list   also list each library's includes by library
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Lowest first. Folders of one layer may include each other; "idl" and "lumvane" are the
# records and the version header generated into the build tree.
LAYERS = [
    ["idl", "lumvane"],
    ["runtime"],
    ["platform", "protocol"],
    ["crypto"],
    ["settings", "phonelink", "u2f"],
    ["extension"],
    ["core", "webextension", "servicelayer"],
    ["ui"],
    ["app"],
    ["uninstaller"],
]
RANK = {name: rank for rank, names in enumerate(LAYERS) for name in names}
QT_FREE = {name for name, rank in RANK.items() if rank < RANK["ui"] and name != "platform"}

# Where each library's code lives (the uninstaller sits beside src/).
FOLDERS = {name: ROOT / "src" / name for name in RANK if (ROOT / "src" / name).is_dir()}
FOLDERS["uninstaller"] = ROOT / "uninstaller"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def main():
    listing = "--list" in sys.argv[1:]
    faults = []
    # A library folder the order does not know would go unchecked.
    for folder in sorted((ROOT / "src").iterdir()):
        if folder.is_dir() and folder.name not in RANK:
            faults.append(f"src/{folder.name}: not in the layer order of scripts/check-layers.py")
    for name, folder in sorted(FOLDERS.items(), key=lambda kv: (RANK[kv[0]], kv[0])):
        if not folder.is_dir():
            continue
        used = {}
        for path in sources(folder):
            text = path.read_text(encoding="utf-8", errors="replace")
            relative = path.relative_to(ROOT)
            for line_no, (bracket, target) in (
                (text.count("\n", 0, m.start()) + 1, m.groups()) for m in INCLUDE.finditer(text)
            ):
                head = target.split("/", 1)[0]
                if bracket == "<" and name in QT_FREE and re.match(r"Q[A-Z]|qt", head):
                    faults.append(f"{relative}:{line_no}: Qt header <{target}> below the user interface")
                if bracket != '"' or "/" not in target or head not in RANK:
                    continue
                used.setdefault(head, 0)
                used[head] += 1
                if RANK[head] > RANK[name]:
                    faults.append(f"{relative}:{line_no}: {name} includes \"{target}\" from the "
                                  f"higher layer {head}")
        if listing:
            below = ", ".join(f"{lib} ({used[lib]})" for lib in sorted(used, key=lambda l: (RANK[l], l))
                              if lib != name)
            print(f"layer {RANK[name]} {name}: {below or '-'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
