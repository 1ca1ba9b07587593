#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes a VST3 bundle that describes its audio types in Contents/Resources/moduleinfo.json only.

    make-bundle.py FOLDER TYPES [--controllers]
        creates FOLDER/benchTYPES.vst3 (benchTYPES-controllers.vst3) and prints its path
    make-bundle.py FOLDER COUNT --bundles
        creates FOLDER/bundlesCOUNT/ holding COUNT bundles of one type each, and prints its path

The document has the layout of the SDK's own bundles: JSON5, two-space indents, a comma after
every member. Each type is one audio class, as a single-component effect has (againsimple.vst3);
with --controllers each is followed by a controller class of its own, as in again.vst3. Names and CIDs are
unique, so a scanner that drops duplicates keeps every type. The module folder stays empty: a
scanner that reads this bundle must not need its code.
"""

import hashlib
import pathlib
import sys


def render(value, depth=0):
    inner = "  " * (depth + 1)
    if isinstance(value, dict):
        members = "".join(f'{inner}"{key}": {render(item, depth + 1)},\n' for key, item in value.items())
        return "{\n" + members + "  " * depth + "}"
    if isinstance(value, list):
        items = "".join(f"{inner}{render(item, depth + 1)},\n" for item in value)
        return "[\n" + items + "  " * depth + "]"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return '"' + value + '"'


def cid(name):
    return hashlib.md5(name.encode()).hexdigest().upper()


def classes(count, controllers, first=0):
    for index in range(first, first + count):
        name = f"Bench Type {index:05d}"
        common = {"Vendor": "Velmora Bench", "Version": "1.0.0.0", "SDKVersion": "VST 3.7.10"}
        yield {"CID": cid(name), "Category": "Audio Module Class", "Name": name, **common,
               "Sub Categories": ["Fx"], "Class Flags": 1, "Cardinality": 2147483647, "Snapshots": []}
        if controllers:
            yield {"CID": cid(name + " Controller"), "Category": "Component Controller Class",
                   "Name": name + " Controller", **common,
                   "Class Flags": 0, "Cardinality": 2147483647, "Snapshots": []}


def write_bundle(bundle, name, classes_in_it):
    (bundle / "Contents" / "x86_64-linux").mkdir(parents=True, exist_ok=True)
    (bundle / "Contents" / "Resources").mkdir(exist_ok=True)
    info = {
        "Name": name,
        "Version": "1.0.0.0",
        "Factory Info": {
            "Vendor": "Velmora Bench",
            "URL": "",
            "E-Mail": "",
            "Flags": {"Unicode": True, "Classes Discardable": False, "Component Non Discardable": False},
        },
        "Classes": list(classes_in_it),
    }
    (bundle / "Contents" / "Resources" / "moduleinfo.json").write_text(render(info))


def main():
    folder, count = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    if "--bundles" in sys.argv[3:]:
        # Each type has a name and CID of its own across the folder, as distinct plug-ins have.
        many = folder / f"bundles{count}"
        for index in range(count):
            write_bundle(many / f"bench-{index:05d}.vst3", f"bench-{index:05d}", classes(1, False, first=index))
        print(many)
        return
    controllers = "--controllers" in sys.argv[3:]
    bundle = folder / (f"bench{count}-controllers.vst3" if controllers else f"bench{count}.vst3")
    write_bundle(bundle, f"bench{count}", classes(count, controllers))
    print(bundle)


if __name__ == "__main__":
    main()
