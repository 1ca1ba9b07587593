# SPDX-License-Identifier: ISC
"""The catalog from one run to the next, as people keep one: a run stopped early loses no entry,
a failure whose cause is gone is examined again without being asked, an entry another scanner
made is examined again, a program that is no scanner changes nothing, results are reported as
they come, and a person learns what a plug-in said, which plug-in is installed twice, and which
one scanned but will not load here."""

import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import FIXTURES, INTERRUPTED, PLUGINS, SCANNER_CHECK, CatalogTestCase, process_exists, wait_for

SCANNER_NOT_WORKING = 69
MACHINE_FOLDER = f"Contents/{os.uname().machine}-linux"


def entries(catalog):
    """{path: outcome} of the BUNDLE elements of a catalog file."""
    from xml.etree import ElementTree
    root = ElementTree.parse(catalog).getroot()
    return {bundle.get("path"): bundle.get("outcome") for bundle in root.find("VELMORA_BUNDLES").findall("BUNDLE")}


def blacklisted(catalog):
    from xml.etree import ElementTree
    return [element.get("id") for element in ElementTree.parse(catalog).getroot().findall("BLACKLISTED")]


class NothingLostByARunThatEndsEarly(CatalogTestCase):
    def test_a_retry_stopped_before_a_crashed_bundles_result_keeps_its_entry_and_its_blacklisting(self):
        folder = self.work.folder()
        crash = self.work.copy_fixture("CrashOnLoad.vst3", folder)
        self.work.copy_fixture("ThreeTypes.vst3", folder)
        first = self.work.run(folder)
        self.assertEqual(first.status, 0, first)
        self.assertEqual(blacklisted(self.work.catalog), [str(crash)])
        before = entries(self.work.catalog)

        # The retried scan hangs, and the run is stopped while it does: a new bundle found in the
        # same run is not cataloged, and the old entries are all there.
        hang = self.work.copy_fixture("HostileHang.vst3", folder)
        self.work.scans()
        process = subprocess.Popen(self.work.command("--retry-failed", "--jobs", "1", folder, timeout=60),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: str(hang) in self.work.scanner_log()), "the hang was never started")
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=20)

        self.assertEqual(process.returncode, INTERRUPTED)
        self.assertEqual(entries(self.work.catalog), before)
        self.assertEqual(blacklisted(self.work.catalog), [str(crash)])


class FailuresThatHeal(CatalogTestCase):
    """MissingDependency needs a library that lives where the loader does not look; here the
    loader is told to look in a folder of the test's, which is empty until the library is put
    there, as a package would install it."""

    def setUp(self):
        super().setUp()
        self.folder = self.work.folder()
        self.bundle = self.work.copy_fixture("MissingDependency.vst3", self.folder)
        self.libraries = self.work.folder("libraries")
        self.environment = dict(os.environ, LD_LIBRARY_PATH=str(self.libraries))

    def run_catalog(self, *arguments):
        return self.work.run("--json", *arguments, self.folder, env=self.environment)

    def install_the_library(self):
        shutil.copy2(FIXTURES / "elsewhere" / "libfixturedependency.so", self.libraries)

    def test_a_missing_library_that_is_installed_is_examined_again_by_a_plain_run(self):
        first = self.run_catalog()
        self.assertEqual(first.json_lines()[0]["reason"]["code"], "missing-library", first.stdout)
        self.work.scans()

        unchanged = self.run_catalog()
        self.assertEqual((self.work.scans(), unchanged.changes()), ([], {str(self.bundle): "unchanged"}))

        self.install_the_library()
        healed = self.run_catalog()

        self.assertEqual(self.work.scans(), [str(self.bundle)])
        self.assertEqual(healed.outcomes(), {str(self.bundle): ("scanned", 1, None)})
        self.assertEqual(healed.changes(), {str(self.bundle): "healed"})

    def test_a_library_path_set_otherwise_is_examined_again(self):
        self.run_catalog()
        self.work.scans()

        self.environment["LD_LIBRARY_PATH"] = str(FIXTURES / "elsewhere")
        healed = self.run_catalog()

        self.assertEqual(self.work.scans(), [str(self.bundle)])
        self.assertEqual(healed.changes(), {str(self.bundle): "healed"})

    def test_scanned_from_its_module_information_it_warns_that_its_module_will_not_load_until_the_library_is_there(self):
        (self.bundle / "Contents" / "Resources").mkdir()
        shutil.copy2(FIXTURES / "ModuleInfoValid.vst3" / "Contents" / "Resources" / "moduleinfo.json", self.bundle / "Contents" / "Resources")

        warned = self.run_catalog()
        line = warned.json_lines()[0]
        self.assertEqual(line["outcome"], "scanned", line)
        self.assertEqual(line["warning"]["code"], "missing-library", line)
        self.assertIn("libfixturedependency.so", line["warning"]["text"])
        table = self.work.run(self.folder, "--all", env=self.environment)
        self.assertIn("  warning missing-library: ", table.stdout)
        self.work.scans()

        self.install_the_library()
        again = self.run_catalog()

        self.assertEqual(self.work.scans(), [str(self.bundle)])
        self.assertNotIn("warning", again.json_lines()[0])
        self.assertEqual(again.changes(), {str(self.bundle): "updated"})


class TheScannerThatMadeAnEntry(CatalogTestCase):
    def setUp(self):
        super().setUp()
        self.folder = self.work.folder()
        for name in ("ThreeTypes.vst3", "CrashOnLoad.vst3"):
            self.work.copy_fixture(name, self.folder)
        self.first = self.work.run("--json", self.folder)
        self.assertEqual(self.first.status, 0, self.first)
        self.work.scans()

    def test_entries_another_scanner_made_are_examined_again(self):
        other = self.work.root / "another-scanner"
        shutil.copy2(self.work.scanner, other)

        again = self.work.run("--json", "--scanner", other, self.folder)

        self.assertEqual(again.status, 0, again)
        self.assertEqual(self.work.scans(), sorted(self.first.outcomes()))
        self.assertEqual(set(again.changes().values()), {"unchanged"})

    def test_a_program_that_is_no_scanner_is_said_to_be_not_working_and_changes_nothing(self):
        before = self.work.catalog.read_bytes()
        for program in ("/bin/true", "/bin/false"):
            with self.subTest(scanner=program):
                (self.folder / "ThreeTypes.vst3" / MACHINE_FOLDER / "ThreeTypes.so").touch()

                run = self.work.run("--json", "--scanner", program, "--retry-failed", self.folder)

                self.assertEqual(run.status, SCANNER_NOT_WORKING, run)
                self.assertRegex(run.stderr, rf"^velmora-catalog: the scanner {program} is not working: [^\n]+; "
                                              r"the catalog keeps what it held before this run\n$")
                self.assertEqual(entries(self.work.catalog), entries_of(before, self.work.root))


def entries_of(text, root):
    """entries() of catalog text."""
    copy = Path(root) / "copy.xml"
    copy.write_bytes(text)
    return entries(copy)


class ResultsAsTheyCome(CatalogTestCase):
    def test_each_line_is_written_when_its_result_is_in(self):
        folder = self.work.folder()
        hang = self.work.copy_fixture("HostileHang.vst3", folder)
        quick = self.work.copy_fixture("ThreeTypes.vst3", folder)
        limit = 6

        process = subprocess.Popen(self.work.command("--json", "--jobs", "2", folder, timeout=limit),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(process.kill)
        started = time.monotonic()
        arrivals = []
        for line in process.stdout:
            arrivals.append((json.loads(line)["path"], time.monotonic() - started))
        process.wait(timeout=30)

        self.assertEqual([path for path, _ in arrivals], [str(quick), str(hang)])
        (_, quick_at), (_, hang_at) = arrivals
        self.assertGreaterEqual(hang_at, limit)
        self.assertLess(quick_at, limit / 2, "the quick bundle's line waited for the hung one")


class AReaderThatDoesNotRead(CatalogTestCase):
    """A host that stops reading the JSON lines holds back neither the scans nor a stop signal."""

    def test_a_full_standard_output_holds_back_no_scan_and_no_stop_signal(self):
        folder = self.work.folder()
        bundles = [self.work.copy_fixture("ThreeTypes.vst3", self.work.folder(f"plugins/{i:03}")) for i in range(60)]
        # Each line is some 2 KiB: a pipe of 64 KiB fills within the first few dozen.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        process = subprocess.Popen(self.work.command("--json", "--jobs", "4", folder, timeout=60), stdin=subprocess.DEVNULL,
                                   stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        self.addCleanup(process.kill)

        def all_scanned():
            pids = self.work.scanner_pids()
            return len(pids) == len(bundles) and not any(process_exists(pid) for pid in pids)

        self.assertTrue(wait_for(all_scanned, seconds=60), "the scans stopped when standard output filled")
        time.sleep(0.5)  # for the last results to be taken
        process.send_signal(signal.SIGTERM)
        started = time.monotonic()
        process.wait(timeout=30)

        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(len(entries(self.work.catalog)), len(bundles))

    def test_a_stop_signal_while_the_scanner_is_checked_ends_the_run_at_once(self):
        folder = self.work.folder()
        self.work.copy_fixture("ThreeTypes.vst3", folder)
        # Junk for the bundle, so the scanner is checked; and the check hangs.
        broken = self.work.root / "broken"
        broken.write_text(f'#!/bin/sh\necho "$$ $1" >> "{self.work.log}"\n'
                          f'[ "$1" = "{SCANNER_CHECK}" ] && exec sleep 1000\necho junk\n')
        broken.chmod(0o755)
        process = subprocess.Popen(self.work.command("--scanner", broken, folder, timeout=30), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        self.assertTrue(wait_for(lambda: SCANNER_CHECK in self.work.scanner_log()))
        process.send_signal(signal.SIGINT)
        started = time.monotonic()
        stdout, stderr = process.communicate(timeout=60)

        self.assertEqual(process.returncode, INTERRUPTED, stderr)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(stderr, b"")
        self.assertIn(b"1 bundle: 1 bad-output;", stdout)


class WhatAPersonNeedsToAct(CatalogTestCase):
    def test_a_plugin_that_refuses_has_its_last_words_on_standard_error_kept(self):
        folder = self.work.folder()
        bundle = self.work.copy_fixture("SaysWhyItRefuses.vst3", folder)

        run = self.work.run("--json", folder)

        line = run.json_lines()[0]
        self.assertEqual(line["outcome"], "failed-to-load", line)
        self.assertLessEqual(len(line["standardError"].encode()), 4096)
        self.assertTrue(line["standardError"].rstrip("\n").endswith("SaysWhyItRefuses: no licence for this machine \u2014 run the activation tool"), line["standardError"][-200:])
        kept = self.work.run("--json", folder).json_lines()[0]
        self.assertEqual(kept["standardError"], line["standardError"])
        self.assertEqual(self.work.scans(), [str(bundle)])

    def test_the_table_shows_what_changed_first_and_folds_the_rest(self):
        folder = self.work.folder()
        for name in ("Chatty.vst3", "ThreeTypes.vst3", "NoFactory.vst3"):
            self.work.copy_fixture(name, folder)
        self.work.run(folder)
        shutil.rmtree(folder / "Chatty.vst3")
        self.work.copy_fixture("ModuleInfoValid.vst3", folder)

        every = self.work.run(folder, "--all").stdout.splitlines()
        shutil.rmtree(folder / "NoFactory.vst3")
        folded = self.work.run(folder).stdout.splitlines()

        self.assertEqual([line.split()[0] for line in every[1:-1]], ["added", "removed", "unchanged", "unchanged"])
        self.assertRegex(every[-1], r"^3 bundles: .*; since the last run 1 added, 2 unchanged, 1 removed; 1 examined now; ")
        self.assertEqual([line.split()[0] for line in folded[1:2]], ["removed"])
        self.assertEqual(folded[2:-1], ["2 unchanged bundles not shown (--all shows them)"])

    def test_one_plugin_in_two_folders_is_marked_in_the_later_one_searched(self):
        # Searched in the order given, not in the order of their names.
        later, earlier = self.work.folder("a-system"), self.work.folder("b-home")
        first = self.work.copy_fixture("ThreeTypes.vst3", earlier)
        second = self.work.copy_fixture("ThreeTypes.vst3", later)

        self.work.run(earlier, later)
        run = self.work.run("--json", earlier, later)

        same = {line["path"]: line.get("sameTypesAs") for line in run.json_lines()}
        self.assertEqual(same, {str(first): None, str(second): str(first)})
        table = self.work.run("--all", earlier, later).stdout
        self.assertIn(f"{second}  the same plug-in types as {first}", table)
        self.assertEqual(run.outcomes()[str(second)], ("scanned", 3, None))

    @unittest.skipUnless((PLUGINS / "again.vst3").exists(), "the public plug-ins are not fetched")
    def test_a_public_plugin_built_for_a_newer_system_scans_with_a_warning_when_it_will_not_load_here(self):
        folder = self.work.folder()
        bundle = folder / "again.vst3"
        shutil.copytree(PLUGINS / "again.vst3", bundle, symlinks=True)
        needed = subprocess.run(["readelf", "-VW", str(bundle / MACHINE_FOLDER / "again.so")], capture_output=True, text=True).stdout
        have = os.confstr("CS_GNU_LIBC_VERSION").split()[1]

        line = self.work.run("--json", folder).json_lines()[0]

        self.assertEqual(line["outcome"], "scanned", line)
        newest = max((tuple(map(int, v.split("."))) for v in re.findall(r"GLIBC_(\d+\.\d+)", needed)), default=(0,))
        if newest > tuple(map(int, have.split("."))):
            self.assertIn(line.get("warning", {}).get("code"), ("missing-symbol-version", "missing-library"), line)
        else:
            self.assertNotIn("warning", line)


if __name__ == "__main__":
    unittest.main()
