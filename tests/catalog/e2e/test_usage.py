# SPDX-License-Identifier: ISC
"""Bad usage, paths that are not there, a catalog file that cannot be written or read, a report
that cannot be delivered, and the progress bar, which appears only on a terminal."""

import os
import re
import subprocess
import unittest
from pathlib import Path

from harness import (CATALOG, CATALOG_NOT_WRITTEN, PATH_NOT_FOUND, REPORT_NOT_WRITTEN, SCANNER, USAGE,
                     CatalogTestCase, draw_on_terminal, read_back)

BAD_USAGE = [
    ["--jobs", "0"],
    ["--jobs", "-3"],
    ["--jobs=many"],
    ["--jobs"],
    ["--timeout", "0"],
    ["--timeout", "-1"],
    ["--timeout", "1e3"],
    ["--timeout=1.2.3"],
    ["--output"],
    ["--output="],
    ["--json=yes"],
    ["--frobnicate"],
    ["-x"],
    ["-j"],
    ["-hj0"],
    ["--all=yes"],
    ["--scanner", "/nonexistent/velmora"],
]


class Usage(CatalogTestCase):
    def test_bad_usage_is_the_problem_and_a_pointer_to_help_on_standard_error_with_status_64(self):
        folder = self.work.folder()
        for arguments in BAD_USAGE:
            with self.subTest(arguments=arguments):
                done = subprocess.run([str(CATALOG), str(folder), *arguments], capture_output=True, timeout=60)

                self.assertEqual((done.returncode, done.stdout), (USAGE, b""))
                first, *rest = done.stderr.decode().splitlines()
                self.assertTrue(first.startswith("velmora-catalog: "), first)
                self.assertEqual(rest, ["Try 'velmora-catalog --help' for the usage."])
        self.assertEqual(self.work.scans(), [])

    def test_help_and_version_print_on_standard_output_in_either_spelling(self):
        for arguments, start in ((["--help"], b"usage: velmora-catalog"), (["-h"], b"usage: velmora-catalog"),
                                 (["--version"], b"velmora-catalog ")):
            with self.subTest(arguments=arguments):
                done = subprocess.run([str(CATALOG), *arguments], capture_output=True, timeout=60)

                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertTrue(done.stdout.startswith(start), done.stdout)
        version = subprocess.run([str(CATALOG), "--version"], capture_output=True, timeout=60).stdout.decode()
        self.assertRegex(version, r"^velmora-catalog \d+\.\d+\.\d+ \(JUCE v8\.\d+\.\d+\)\n$")

    def test_short_options_are_read_as_getopt_reads_them(self):
        folder = self.work.folder()
        bundle = self.work.copy_fixture("ThreeTypes.vst3", folder)

        for options in (["-j", "1"], ["-j1"], ["-aj1"], ["-a", "-j1"]):
            with self.subTest(options=options):
                run = self.work.run(*options, "--json", folder, output=False)

                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.outcomes(), {str(bundle): ("scanned", 3, None)})
        self.assertEqual(self.run_usage("-j", "0").returncode, USAGE)
        help_too = subprocess.run([str(CATALOG), "-hj4"], capture_output=True, timeout=60)
        self.assertEqual((help_too.returncode, help_too.stderr), (0, b""))
        self.assertTrue(help_too.stdout.startswith(b"usage: velmora-catalog"), help_too.stdout)

    def test_the_manual_page_and_the_completion_know_the_options_the_usage_lists(self):
        source = Path(__file__).resolve().parents[3]
        usage = subprocess.run([str(CATALOG), "--help"], capture_output=True, timeout=60, check=True).stdout.decode()
        page = (source / "man" / "velmora-catalog.1.scd").read_text()
        completion = (source / "completion" / "velmora-catalog").read_text()

        # (short, long, value) in the order of the table the program prints them from.
        listed = [m.groups() for m in re.finditer(r"^  (?:-(\w), |    )(--[a-z-]+)(?: ([A-Z]+))?(?:  |$)", usage, re.M)]
        section = re.search(r"^# OPTIONS\n(.*?)^# ", page, re.M | re.S).group(1)
        documented = [m.groups() for m in re.finditer(r"^(?:\*-(\w)\*, )?\*(--[a-z-]+)\*(?: _([A-Z]+)_)?$", section, re.M)]
        self.assertGreaterEqual(len(listed), 10, usage)
        self.assertEqual(documented, listed)

        spellings = {name for short, long, _ in listed for name in (long, short and "-" + short) if name}
        words = re.search(r"compgen -W '([^']*)'", completion).group(1).split()
        self.assertEqual(sorted(words), sorted(spellings | {"--"}))
        cases = re.search(r"case \$prev in\n(.*?)\n\s*esac", completion, re.S).group(1)
        completed_with_a_value = {name for pattern in re.findall(r"^\s*([-\w |]+)\)$", cases, re.M)
                                  for name in pattern.replace(" ", "").split("|")}
        taking_a_value = {name for short, long, value in listed if value for name in (long, short and "-" + short) if name}
        self.assertEqual(completed_with_a_value, taking_a_value)

    def test_the_manual_pages_name_the_version_the_programs_print(self):
        source = Path(__file__).resolve().parents[3]
        printed = subprocess.run([str(CATALOG), "--version"], capture_output=True, timeout=60, check=True).stdout.decode()
        version = re.match(r"velmora-catalog (\S+) ", printed).group(1)

        for program in ("velmora", "velmora-catalog"):
            with self.subTest(program=program):
                header = (source / "man" / f"{program}.1.scd").read_text().splitlines()[0]
                self.assertEqual(header, f'{program}(1) "velmora {version}"')

    def test_started_by_name_from_the_path_it_runs_the_scanner_beside_it(self):
        folder = self.work.folder()
        bundle = self.work.copy_fixture("ThreeTypes.vst3", folder)
        programs = self.work.folder("bin")
        for program, source in (("velmora-catalog", CATALOG), ("velmora", SCANNER)):
            (programs / program).symlink_to(source)

        done = subprocess.run(["velmora-catalog", "--json", str(bundle)], cwd=self.work.folder("elsewhere"),
                              env=dict(os.environ, PATH=f"{programs}:{os.environ['PATH']}"), capture_output=True,
                              timeout=60)

        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn(b'"outcome":"scanned"', done.stdout)

    def run_usage(self, *arguments):
        return subprocess.run([str(CATALOG), *arguments, str(self.work.folder("usage"))], capture_output=True, timeout=60)

    def test_a_path_that_is_not_there_is_reported_and_the_others_are_still_cataloged(self):
        folder = self.work.folder()
        bundle = self.work.copy_fixture("ThreeTypes.vst3", folder)
        missing = folder / "Missing.vst3"

        run = self.work.run("--json", missing, folder, output=False)

        self.assertEqual(run.status, PATH_NOT_FOUND)
        self.assertEqual(run.stderr, f"velmora-catalog: no folder or VST3 bundle at {missing}\n")
        self.assertEqual(run.outcomes(), {str(bundle): ("scanned", 3, None)})

    def test_options_may_come_after_paths_and_take_their_value_either_way(self):
        folder = self.work.folder()
        bundle = self.work.copy_fixture("ThreeTypes.vst3", folder)

        done = subprocess.run([str(CATALOG), str(folder), "--jobs=2", "--scanner", str(self.work.scanner), "--json",
                               f"--output={self.work.catalog}"], capture_output=True, timeout=60)

        self.assertEqual(done.returncode, 0, done)
        self.assertEqual(self.work.scans(), [str(bundle)])
        self.assertTrue(self.work.catalog.exists())


class CatalogFileThatCannotBeWritten(CatalogTestCase):
    def test_an_output_that_cannot_be_created_ends_with_73_before_any_scan(self):
        folder = self.work.folder()
        self.work.copy_fixture("ThreeTypes.vst3", folder)
        blocker = self.work.root / "a-file"
        blocker.write_text("")
        directory = self.work.folder("a-folder")

        for output in (self.work.root / "no-such-folder" / "catalog.xml", blocker / "catalog.xml", directory):
            with self.subTest(output=output):
                done = subprocess.run(self.work.command(folder, output=False) + ["--output", str(output)],
                                      capture_output=True, timeout=60)

                self.assertEqual((done.returncode, done.stdout), (CATALOG_NOT_WRITTEN, b""))
                self.assertRegex(done.stderr.decode(), r"^velmora-catalog: cannot (write|use) the catalog [^\n]*\n$")
                self.assertEqual(self.work.scans(), [])
        self.assertEqual(list(directory.iterdir()), [])


class CatalogFileThatIsNotACatalog(CatalogTestCase):
    def setUp(self):
        super().setUp()
        self.folder = self.work.folder()
        self.bundles = [self.work.copy_fixture(name, self.folder) for name in ("CrashOnLoad.vst3", "ThreeTypes.vst3")]
        good = self.work.run(self.folder)
        self.assertEqual(good.status, 0, good)
        self.whole = self.work.catalog.read_bytes()
        self.work.scans()

    def damaged(self):
        whole = self.whole
        deep = b"<A>" * 100_000 + b"</A>" * 100_000
        return {
            "truncated": whole[: len(whole) // 2],
            "truncated before the bundles": whole[: whole.index(b"<VELMORA_BUNDLES>")],
            "cut after a reference's start": whole[: whole.index(b'outcome="') + 9] + b"&#",
            "not XML": b"this is not a catalog\n",
            "binary": bytes(range(256)) * 16,
            "cut UTF-8": whole.replace(b"<KNOWNPLUGINS>", b"<KNOWNPLUGINS>\xf0", 1),
            "another document": b'<?xml version="1.0"?>\n<SCAN_RESULT/>\n',
            "a host's own plug-in list": b'<?xml version="1.0"?>\n<KNOWNPLUGINS><PLUGIN name="A" format="VST3" file="/a.vst3"/></KNOWNPLUGINS>\n',
            "an application's settings": b'<?xml version="1.0"?>\n<PROPERTIES><VALUE name="audioSetup" val="x"/></PROPERTIES>\n',
            # The framework's XML reader never returns from this one.
            "a processing instruction in text": b'<?xml version="1.0"?>\n<KNOWNPLUGINS>x<?y?>z</KNOWNPLUGINS>\n',
            # Its entity expansion recurses without end on this one, and its parser on the next.
            "a self-referring entity": b'<?xml version="1.0"?>\n<!DOCTYPE K [<!ENTITY e "&e;">]>\n<KNOWNPLUGINS a="&e;"><VELMORA_BUNDLES/></KNOWNPLUGINS>\n',
            "deep elements": b'<?xml version="1.0"?>\n<KNOWNPLUGINS><VELMORA_BUNDLES/>' + deep + b"</KNOWNPLUGINS>\n",
            "a bundle nested too deep": whole.replace(b"<FILE ", b"<FILE><FILE ", 1),
            "an unknown reference": whole.replace(b'outcome="', b'outcome="&nbsp;', 1),
        }

    def test_a_file_that_is_not_a_whole_catalog_is_left_untouched_and_nothing_is_scanned(self):
        for name, content in self.damaged().items():
            with self.subTest(catalog=name):
                self.work.catalog.write_bytes(content)

                run = self.work.run("--json", self.folder)

                self.assertEqual((run.status, run.stdout), (CATALOG_NOT_WRITTEN, ""), run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIn("--set-aside", run.stderr)
                self.assertEqual(self.work.catalog.read_bytes(), content)
                self.assertEqual(self.work.scans(), [])
                self.assertEqual(sorted(p.name for p in self.work.root.iterdir()),
                                 ["catalog.xml", "plugins", "scanner"])

    def test_set_aside_moves_it_under_a_name_that_says_so_and_starts_a_new_catalog(self):
        for name, content in list(self.damaged().items())[:3]:
            with self.subTest(catalog=name):
                for old in self.work.root.glob("catalog.xml.not-a-catalog*"):
                    old.unlink()
                self.work.catalog.write_bytes(content)
                taken = self.work.root / "catalog.xml.not-a-catalog"
                taken.write_bytes(b"a file of the user's")

                run = self.work.run("--json", "--set-aside", self.folder)

                self.assertEqual(run.status, 0, run)
                self.assertIn("not-a-catalog-2", run.stderr)
                self.assertEqual(taken.read_bytes(), b"a file of the user's")
                self.assertEqual((self.work.root / "catalog.xml.not-a-catalog-2").read_bytes(), content)
                self.assertEqual(self.work.scans(), [str(path) for path in self.bundles])
                self.assertEqual(read_back(self.work.catalog)["blacklisted"], [str(self.bundles[0])])

    def test_a_missing_or_empty_file_starts_a_new_catalog_without_a_word(self):
        for name, content in {"missing": None, "empty": b"", "blank": b" \n\t\n"}.items():
            with self.subTest(catalog=name):
                self.work.catalog.unlink()
                if content is not None:
                    self.work.catalog.write_bytes(content)

                run = self.work.run("--json", self.folder)

                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(self.work.scans(), [str(path) for path in self.bundles])
                self.assertEqual(read_back(self.work.catalog)["blacklisted"], [str(self.bundles[0])])


class EntriesThatDoNotHoldTogether(CatalogTestCase):
    def test_entries_that_do_not_hold_together_are_scanned_again(self):
        folder = self.work.folder()
        bundle = self.work.copy_fixture("ThreeTypes.vst3", folder)
        self.work.run(folder)
        self.work.scans()
        whole = self.work.catalog.read_text()
        seconds = re.search(r'seconds="[^"]*"', whole).group(0)
        size = re.search(r'size="[^"]*"', whole).group(0)

        for name, edited in {
            "unknown outcome": whole.replace('outcome="scanned"', 'outcome="fine"'),
            "a type missing": whole.replace("<PLUGIN", "<NOT_A_PLUGIN", 1),
            "type count": whole.replace('types="3"', 'types="2"'),
            "a huge type count": whole.replace('types="3"', 'types="99999999999999999999"'),
            "seconds not a number": whole.replace(seconds, 'seconds="nan"'),
            "seconds out of range": whole.replace(seconds, 'seconds="1e308"'),
            "a negative size": whole.replace(size, 'size="-5"'),
            "a relative path": whole.replace('path="/', 'path="', 1),
        }.items():
            with self.subTest(edit=name):
                self.assertNotEqual(edited, whole)
                self.work.catalog.write_text(edited)

                run = self.work.run("--json", folder)

                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(self.work.scans(), [str(bundle)])
                self.assertEqual(run.outcomes(), {str(bundle): ("scanned", 3, None)})


class ReportThatCannotBeDelivered(CatalogTestCase):
    def test_a_closed_standard_output_ends_with_74_after_the_catalog_is_written(self):
        folder = self.work.folder()
        self.work.copy_fixture("ThreeTypes.vst3", folder)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run(self.work.command(folder), stdout=writer, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(writer)

        self.assertEqual(done.returncode, REPORT_NOT_WRITTEN)
        self.assertEqual(len(read_back(self.work.catalog)["types"]), 3)


class ProgressBar(CatalogTestCase):
    def draw(self, folder, columns=80, term="xterm"):
        """What the run draws on a terminal of this width as its standard error."""
        status, drawn = draw_on_terminal(self.work.command(folder, output=False), columns, env={"TERM": term})
        self.assertEqual(status, 0)
        return drawn

    def test_progress_is_drawn_in_place_on_a_terminal_and_is_absent_otherwise(self):
        folder = self.work.folder()
        for name in ("Chatty.vst3", "ThreeTypes.vst3"):
            self.work.copy_fixture(name, folder)

        drawn = self.draw(folder)

        self.assertIn(b"2/2", drawn)
        self.assertTrue(drawn.startswith(b"\r"), drawn)
        self.assertNotIn(b"\n", drawn)
        self.assertTrue(drawn.endswith(b"\r\x1b[K"), drawn)
        self.assertEqual(self.work.run(folder, output=False).stderr, "")
        self.assertEqual(self.draw(folder, term="dumb"), b"")

    def test_on_a_narrow_terminal_no_line_wraps_and_long_names_are_shortened_in_the_middle(self):
        folder = self.work.folder()
        long_name = "A" * 30 + "-middle-" + "Z" * 30 + ".vst3"
        self.work.copy_fixture("ThreeTypes.vst3", folder, as_name=long_name)
        self.work.copy_fixture("Chatty.vst3", folder)

        drawn = self.draw(folder, columns=40)

        lines = [line.replace(b"\x1b[K", b"") for line in drawn.split(b"\r")]
        self.assertTrue(all(len(line) < 40 for line in lines), lines)
        named = [line for line in lines if b"AAA" in line]
        self.assertTrue(all(re.search(rb"AAA+\.\.\.Z*\.vst3$", line) for line in named), lines)
        self.assertTrue(drawn.endswith(b"\r\x1b[K"), drawn)


if __name__ == "__main__":
    unittest.main()
