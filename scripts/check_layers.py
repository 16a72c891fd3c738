#!/usr/bin/env python3
"""Checks that every folder of the README's layer table includes only the layers it lists.

The table is read from README.md's "Layout" section, so the rule and its description
cannot drift apart: each row names a folder and, in its last column, what it uses. A
project layer may include its own headers and those of the layers it lists, and of the
layers those list in turn (a layer's headers expose the layers below it). An outside
library may be included only by the layers that name it, so that each stays behind the
layer that wraps it (zlib behind streams/). "the three above" and "everything above" name
the rows above. Files outside the table's folders (tests, benchmarks, fuzzers) are not
checked.

Usage: check_layers.py [REPOSITORY]  (exit status 1 on a violation)
"""

import os
import re
import subprocess
import sys

# Outside libraries by what their headers look like; a name the table uses and this list
# lacks stops the check, so a new library in the table is given its headers here.
LIBRARIES = {
    "zlib": re.compile(r"^(zlib|zconf)\.h$"),
    "ICU": re.compile(r"^unicode/"),
    "PCRE2": re.compile(r"^pcre2\.h$"),
    # Qt's headers are its class names (<QString>) or its module folders (<QtCore/...>).
    "Qt": re.compile(r"^Q[A-Za-z]"),
}
# A layer that names one Qt module may include only that module's headers.
QT_MODULES = ("QtCore",)

NUMBERS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def fail(message):
    print("layers: " + message, file=sys.stderr)
    sys.exit(2)


def read_table(readme):
    """The Layout table's rows in order: (folder, [what it uses])."""
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", readme, re.MULTILINE | re.DOTALL)
    if not section:
        fail('README.md has no "Layout" section')
    rows = []
    for line in section.group(1).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not line.lstrip().startswith("|"):
            continue
        folder = re.fullmatch(r"`([a-z/]+)/`", cells[0])
        if folder:
            rows.append((folder.group(1), [use.strip() for use in cells[-1].split(",")]))
    if not rows:
        fail('the "Layout" section of README.md has no table of folders')
    return rows


def qt_module_headers(module):
    """The headers of one Qt module, from the folder Qt installs them in."""
    for base in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6",
                 "/usr/include/qt6"):
        path = os.path.join(base, module)
        if os.path.isdir(path):
            return set(os.listdir(path))
    return None


def allowed_uses(rows):
    """Per folder: the layers and the libraries it may include."""
    layers = {}
    libraries = {}
    for position, (folder, uses) in enumerate(rows):
        above = [name for name, _ in rows[:position]]
        own_layers, own_libraries = {folder}, set()
        for use in uses:
            words = use.split()
            if use == "everything above":
                own_layers.update(above)
                for name in above:
                    own_libraries |= libraries[name]
            elif len(words) == 3 and words[0] == "the" and words[2] == "above" and words[1] in NUMBERS:
                count = NUMBERS[words[1]]
                if count > len(above):
                    fail(f"{folder}/ uses {use}, but only {len(above)} rows are above it")
                own_layers.update(above[-count:])
            elif use in layers:
                own_layers.add(use)
            elif use in LIBRARIES or use in QT_MODULES:
                own_libraries.add(use)
            else:
                fail(f"{folder}/ uses {use!r}, which is neither a folder above it nor a known library")
        # What a listed layer may include, this one may too: the layer names it exposes.
        for name in list(own_layers):
            own_layers |= layers.get(name, set())
        layers[folder] = own_layers
        libraries[folder] = own_libraries
    return layers, libraries


def layer_of(path, folders):
    """The table's folder that path lies in directly (the longest that holds it), or None."""
    best = None
    for folder in folders:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(os.path.join(root, "README.md"), encoding="utf-8") as handle:
        rows = read_table(handle.read())
    folders = [folder for folder, _ in rows]
    layers, libraries = allowed_uses(rows)
    qt_modules = {module: qt_module_headers(module) for module in QT_MODULES}

    files = subprocess.run(["git", "-C", root, "ls-files", "*.cpp", "*.h"], check=True,
                           capture_output=True, text=True).stdout.split()
    problems = []
    for path in files:
        layer = layer_of(path, folders)
        if layer is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        for match in INCLUDE.finditer(text):
            kind, header = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            where = f"{path}:{line}: {kind}{header}{'>' if kind == '<' else kind}"
            if kind == '"':
                target = layer_of(header, folders)
                if target is None:
                    problems.append(f"{where}: not a header of a layer in the table")
                elif target not in layers[layer]:
                    problems.append(f"{where}: {layer}/ does not use {target}/")
                continue
            library = next((name for name, pattern in LIBRARIES.items() if pattern.search(header)), None)
            if library is None:
                continue  # the C and C++ libraries and the system's own headers
            permitted = libraries[layer]
            if library in permitted:
                continue
            if library == "Qt":
                module = next((m for m in permitted if m in qt_modules), None)
                headers = qt_modules.get(module) if module else None
                # Without Qt's own folders at hand, any Qt header passes for the module.
                if module and (headers is None or header.split("/")[-1] in headers or
                               header.startswith(module + "/") or header == module):
                    continue
                if module:
                    problems.append(f"{where}: {layer}/ uses only {module} of Qt")
                    continue
            problems.append(f"{where}: {layer}/ does not use {library}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layers: {len(problems)} includes cross the README's layer table", file=sys.stderr)
        return 1
    print(f"layers: {len(files)} files, {len(rows)} layers checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
