# SPDX-License-Identifier: ISC
"""What the built programs import: none of the framework's font and image libraries (stand-ins
take their place), no symbol of theirs in either direction (a plug-in in the scanner's process
binds to the real ones), nothing of them linked in but the stand-ins, and, where lean start is
on, no library but the C library and libm.

  VELMORA=build/velmora VELMORA_CATALOG=build/velmora-catalog \\
      VELMORA_STANDIN=build/src/standin/libvelmora_standin.a VELMORA_LEAN_START=1 \\
      python3 -m unittest -v test_imports
"""

import os
import re
import subprocess
import unittest
from pathlib import Path

DRAWING_LIBRARIES = re.compile(r"lib(freetype|fontconfig|png\d*|jpeg|z|expat|brotli\w*)\.so")
DRAWING_SYMBOLS = re.compile(r"(FT_|Fc[A-Z]|png_|jpeg_|inflate|deflate|crc32|adler32)\w*")
LEAN_LIBRARIES = {"libc.so.6", "libm.so.6"}


def loaded_libraries(program):
    """The names of the libraries the system loader loads for PROGRAM, as ldd lists them."""
    listed = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
    names = {line.split()[0] for line in listed.splitlines() if line.strip()}
    return {Path(name).name for name in names if not name.startswith("linux-vdso") and "/ld-linux" not in name}


def symbols(path, *options):
    """The names nm lists for PATH with OPTIONS, without versions."""
    table = subprocess.run(["nm", *options, str(path)], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in table.splitlines() if re.match(r"[0-9a-f ]{8,} [A-Za-z] ", line)}


def drawing_symbols(names):
    return {name for name in names if DRAWING_SYMBOLS.fullmatch(name)}


def check_imports(test, program, lean, standin=None):
    """The checks above on PROGRAM; the static one where it has a symbol table and STANDIN is
    the stand-ins' archive."""
    libraries = loaded_libraries(program)
    test.assertEqual({name for name in libraries if DRAWING_LIBRARIES.match(name)}, set(), program)
    test.assertEqual(drawing_symbols(symbols(program, "-D")), set(), program)
    if standin is not None:
        linked_in = drawing_symbols(symbols(program, "--defined-only")) - symbols(standin, "--defined-only")
        test.assertEqual(sorted(linked_in)[:10], [], f"{program}: {len(linked_in)} symbols of the libraries linked in")
    if lean:
        test.assertLessEqual(libraries, LEAN_LIBRARIES, program)


class Imports(unittest.TestCase):
    def test_the_programs_load_no_drawing_library(self):
        lean = os.environ.get("VELMORA_LEAN_START") == "1"
        for variable in ("VELMORA", "VELMORA_CATALOG"):
            with self.subTest(variable):
                check_imports(self, Path(os.environ[variable]), lean, Path(os.environ["VELMORA_STANDIN"]))


if __name__ == "__main__":
    unittest.main()
