# SPDX-License-Identifier: ISC
"""What scripts/scan passes to the scanner, run in a copy of the clone whose bootstrap, build and
scanner are stand-ins: the scanner stand-in prints each argument it is given on a line."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SCAN = Path(__file__).parents[2] / "scripts" / "scan"


class ScanArguments(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="velmora-scan-test."))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        (self.root / "scripts" / "lib").mkdir(parents=True)
        shutil.copy2(SCAN, self.root / "scripts" / "scan")
        (self.root / "scripts" / "lib" / "common.sh").write_text("build_preset() { :; }\n")
        for path, text in (("scripts/bootstrap", "#!/bin/sh\n"),
                           ("build/velmora", "#!/bin/sh\nfor argument; do printf '%s\\n' \"$argument\"; done\n")):
            (self.root / path).parent.mkdir(exist_ok=True)
            (self.root / path).write_text(text)
            (self.root / path).chmod(0o755)
        self.started_in = self.root / "somewhere"
        self.started_in.mkdir()

    def scanner_arguments(self, *arguments):
        done = subprocess.run([self.root / "scripts" / "scan", *arguments], cwd=self.started_in,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_relative_paths_are_taken_from_the_folder_it_was_started_in(self):
        here = str(self.started_in)
        cases = [
            ("vst3/again.vst3", f"{here}/vst3/again.vst3"),
            ("../again.vst3", f"{here}/../again.vst3"),
            ("/usr/lib/vst3/again.vst3", "/usr/lib/vst3/again.vst3"),
            ("~/.vst3/again.vst3", "~/.vst3/again.vst3"),
            ("\"/quoted/again.vst3\"", "\"/quoted/again.vst3\""),
            ("' ~/quoted.vst3'", "' ~/quoted.vst3'"),
            ("--an-option", "--an-option"),
        ]
        for given, passed in cases:
            with self.subTest(given):
                self.assertEqual(self.scanner_arguments(given, "plain"), [passed, f"{here}/plain"])

    def test_an_empty_argument_stays_empty_and_none_scans_the_default_plugin(self):
        self.assertEqual(self.scanner_arguments(""), [""])
        self.assertEqual(self.scanner_arguments(), [f"{self.root}/.cache/plugins/usr/lib/vst3/again.vst3"])


if __name__ == "__main__":
    unittest.main()
