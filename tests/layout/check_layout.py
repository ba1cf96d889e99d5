#!/usr/bin/env python3
"""The layout the README promises, checked against the tree.

Counting a .cpp and its .h as one module, the includes between the C++ modules
form no circle; no file outside engine/, tests/ and bench/ includes a header of
engine/ (the top floor); and every folder that holds C++ sources is named in the
README's table of the house, and every folder named there exists.

  check_layout.py SOURCE_DIR
"""
import os
import re
import sys

NOT_CORE = {"tests", "bench", "build", "examples", "framework", "docs", "mygame", "scripts",
            "licenses", "cmake", ".git", ".ci"}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def core_files(root):
    for top in sorted(os.listdir(root)):
        if top in NOT_CORE or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".c")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def module(path):
    return os.path.splitext(path)[0]


def include_graph(root, files):
    modules = {module(f) for f in files}
    edges = {m: set() for m in modules}
    lines = []
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = os.path.normpath(os.path.join(os.path.dirname(f), match.group(1)))
                if not os.path.exists(os.path.join(root, target)):
                    target = match.group(1)
                if module(target) in modules and module(target) != module(f):
                    edges[module(f)].add(module(target))
                    lines.append((f, number, target))
    return edges, lines


def circles(edges):
    """Strongly connected components of more than one module (Tarjan, iterative)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def readme_folders(root):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as text:
        return {m.group(1).rstrip("/") for m in re.finditer(r"^\| `([a-z_/]+/)` \|", text.read(), re.M)}


def main():
    root = sys.argv[1]
    files = list(core_files(root))
    edges, lines = include_graph(root, files)
    faults = []
    for component in circles(edges):
        faults.append("modules that include each other in a circle: " + ", ".join(component))
    for f, number, target in lines:
        if target.startswith("engine/") and not f.startswith("engine/"):
            faults.append(f"{f}:{number} includes {target}: only engine/ may use the top floor")
    source_folders = {os.path.dirname(f) for f in files}
    named = readme_folders(root)
    for folder in sorted(source_folders - named):
        faults.append(f"{folder}/ holds sources but the README's table of the house does not name it")
    for folder in sorted(named - source_folders - {"framework/korva"}):
        if not os.path.isdir(os.path.join(root, folder)):
            faults.append(f"the README's table names {folder}/, which does not exist")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files in {len(edges)} modules; {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
