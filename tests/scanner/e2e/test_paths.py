# SPDX-License-Identifier: ISC
"""The argument and path roads: which argument is chosen, and the invalid-path report."""

import os
import tempfile
import unittest
from pathlib import Path

from harness import FAILED_TO_LOAD, INVALID_PATH, scan


class InvalidPathTests(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.existing = self.folder / "Existing.vst3"
        self.existing.mkdir()

    def tearDown(self):
        self.existing.rmdir()
        self.folder.rmdir()

    def test_reports_the_chosen_path_with_status_1(self):
        missing = str(self.folder / "Missing.vst3")
        cases = [
            ("no arguments", [], b""),
            ("only relative arguments", ["-v", "x.vst3"], b""),
            ("white space before a quote", [f'  "{self.existing}"'], b""),
            ("a missing path", [missing], os.fsencode(missing)),
            ("the first absolute argument, though a later one exists", [missing, str(self.existing)], os.fsencode(missing)),
            ("only a closing quote", [f'{self.existing}"'], os.fsencode(f'{self.existing}"')),
            ("a byte that is not UTF-8, re-encoded", [b"/missing/Caf\xe9.vst3"], b"/missing/Caf\xc3\xa9.vst3"),
            ("a missing UTF-8 path, unchanged", ["/missing/Caf\u00e9.vst3"], "/missing/Caf\u00e9.vst3".encode()),
        ]
        for what, arguments, tried in cases:
            with self.subTest(what):
                run = scan(*arguments)
                self.assertEqual(run.stdout, INVALID_PATH + tried + b"\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr, b"")

    def test_quoted_and_padded_arguments_reach_the_scan(self):
        for argument in [f'"{self.existing}"', f"'  {self.existing}  \"", f"\t{self.existing}\n"]:
            with self.subTest(argument=argument):
                run = scan("--verbose", argument, "/ignored")
                self.assertEqual(run.stdout, FAILED_TO_LOAD)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"")

    def test_a_utf8_path_is_found(self):
        bundle = self.folder / "Caf\u00e9.vst3"
        bundle.mkdir()
        try:
            run = scan(str(bundle))
            self.assertEqual((run.status, run.stdout, run.stderr), (0, FAILED_TO_LOAD, b""))
        finally:
            bundle.rmdir()


if __name__ == "__main__":
    unittest.main()
