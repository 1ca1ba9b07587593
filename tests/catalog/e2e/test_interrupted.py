# SPDX-License-Identifier: ISC
"""Stops a catalog run while a hung plug-in holds it, by SIGINT and by SIGKILL: the catalog file is
whole at that moment and holds what was done, and the next run goes on from there."""

import signal
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

from harness import INTERRUPTED, CatalogTestCase, process_exists

HUNG_TIME_LIMIT = 60


class RunStoppedWhileAPluginHangs(CatalogTestCase):
    def setUp(self):
        super().setUp()
        self.folder = self.work.folder()
        # One at a time in path order: Chatty, then the hang, which holds the run; ThreeTypes waits.
        for name in ("Chatty.vst3", "HostileHang.vst3", "ThreeTypes.vst3"):
            self.work.copy_fixture(name, self.folder)

    def start_and_wait_for_the_hang(self):
        process = subprocess.Popen(self.work.command("--json", "--jobs", "1", self.folder, timeout=HUNG_TIME_LIMIT),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        hang = str(self.folder / "HostileHang.vst3")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.work.log.exists() and hang in self.work.log.read_text() and "Chatty.vst3" in self.cataloged():
                return process
            time.sleep(0.05)
        self.fail("the run never reached the hung plug-in with Chatty in the catalog")

    def cataloged(self):
        """The bundle names the catalog file holds; the file must be whole whenever it is read."""
        if not self.work.catalog.exists():
            return []
        root = ElementTree.parse(self.work.catalog).getroot()
        return [bundle.get("path").rsplit("/", 1)[1] for bundle in root.find("VELMORA_BUNDLES").findall("BUNDLE")]

    def resume(self):
        self.work.scans()
        run = self.work.run("--json", "--jobs", "1", self.folder, timeout=1)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(self.work.scans(), [str(self.folder / name) for name in ("HostileHang.vst3", "ThreeTypes.vst3")])
        # The bundles examined now come first, as their results do, then the one kept.
        self.assertEqual([(line["path"].rsplit("/", 1)[1], line["outcome"], line["change"]) for line in run.json_lines()],
                         [("HostileHang.vst3", "timed-out", "added"), ("ThreeTypes.vst3", "scanned", "added"), ("Chatty.vst3", "scanned", "unchanged")])

    def test_sigint_kills_the_running_scan_writes_the_catalog_and_exits_130(self):
        process = self.start_and_wait_for_the_hang()
        scanners = self.work.scanner_pids()

        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        stdout, _ = process.communicate(timeout=10)

        self.assertEqual(process.returncode, INTERRUPTED)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual([line.split('"')[3].rsplit("/", 1)[1] for line in stdout.decode().splitlines()], ["Chatty.vst3"])
        self.assertEqual(self.cataloged(), ["Chatty.vst3"])
        self.assertEqual([pid for pid in scanners if process_exists(pid)], [])
        self.resume()

    def test_sigkill_leaves_a_whole_catalog_of_what_was_done(self):
        process = self.start_and_wait_for_the_hang()

        process.kill()
        process.communicate(timeout=10)
        # Nothing is left to end the hung scanner after its host was killed; the test does.
        for pid in self.work.scanner_pids():
            if process_exists(pid):
                subprocess.run(["kill", "-KILL", "--", f"-{pid}"], check=False)

        self.assertEqual(self.cataloged(), ["Chatty.vst3"])
        self.resume()


if __name__ == "__main__":
    unittest.main()
