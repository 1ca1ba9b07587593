# SPDX-License-Identifier: ISC
"""Which Debian archive the bootstrap takes from a machine's own apt sources."""

import subprocess
import tempfile
import unittest
from pathlib import Path

COMMON = Path(__file__).parents[2] / "scripts" / "lib" / "common.sh"

SECURITY = """Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
"""


def archive(files):
    """What debian_archive prints for an apt folder holding FILES, or None when it fails."""
    with tempfile.TemporaryDirectory() as apt:
        (Path(apt) / "sources.list.d").mkdir()
        for name, text in files.items():
            (Path(apt) / name).write_text(text)
        done = subprocess.run(["bash", "-c", f'source "{COMMON}"; debian_archive "$0" bookworm', apt],
                              capture_output=True, text=True)
        if done.returncode != 0:
            assert "no Debian archive for 'bookworm'" in done.stderr, done.stderr
            return None
        return done.stdout.strip()


class DebianArchiveTests(unittest.TestCase):
    def test_the_release_archive_is_found_in_either_format(self):
        cases = [
            ("a deb822 stanza after the security one",
             {"sources.list.d/debian.sources": SECURITY + "\nTypes: deb\nURIs: http://mirror.example/debian/\n"
                                                          "Suites: bookworm bookworm-updates\nComponents: main\n"},
             "http://mirror.example/debian"),
            ("a disabled stanza and a comment are passed over",
             {"sources.list.d/debian.sources": "# a comment\nEnabled: no\nTypes: deb\nURIs: http://old.example/debian\n"
                                                "Suites: bookworm\n\nTypes: deb deb-src\nURIs: http://new.example/debian\n"
                                                "Suites: bookworm\n"},
             "http://new.example/debian"),
            ("a one-line entry with options",
             {"sources.list": "# deb http://commented.example/debian bookworm main\n"
                              "deb http://security.example/debian-security bookworm-security main\n"
                              "deb [arch=amd64 signed-by=/k.gpg] http://company.example/debian bookworm main\n"},
             "http://company.example/debian"),
            ("only another release", {"sources.list": "deb http://mirror.example/debian bullseye main\n"}, None),
            ("only the security archive", {"sources.list.d/debian.sources": SECURITY}, None),
            ("only other software", {"sources.list.d/node.sources": "Types: deb\nURIs: https://node.example\n"
                                                                    "Suites: nodistro\n"}, None),
            ("no sources at all", {}, None),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                self.assertEqual(archive(files), expected)


if __name__ == "__main__":
    unittest.main()
