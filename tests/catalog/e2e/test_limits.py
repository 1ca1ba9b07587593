# SPDX-License-Identifier: ISC
"""The catalog on a machine with little to spare, and what it leaves behind: the scans at once
fitted to the limits on descriptors and processes, a start that fails waiting for a running scan
or ending the run at once, a scanner the system cannot execute, a catalog that the next run reads
whatever the plug-ins reported, the files a killed run left, a closed standard output, and
messages that say what happened to which file."""

import json
import os
import resource
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from harness import CATALOG, CATALOG_NOT_WRITTEN, FAKE_SCANNER_START, REPORT_NOT_WRITTEN, SCANNER, USAGE, CatalogTestCase, read_back, wait_for, with_limits

IS_ROOT = os.geteuid() == 0
# Sanitizer runtimes start threads of their own, in the catalog and in every scanner.
IS_SANITIZED = any(name in CATALOG.read_bytes() for name in (b"__tsan_init", b"__asan_init"))
SCANS_NOT_STARTED = 75

HEADER = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'


def user_of_its_own():
    """A user id no process runs as, so that its limit on processes counts this test's alone."""
    taken = set()
    for entry in Path("/proc").iterdir():
        try:
            taken.add(entry.stat().st_uid)
        except OSError:
            pass
    return next(uid for uid in range(60000 + os.getpid() % 4000, 65000) if uid not in taken)



class LimitsCase(CatalogTestCase):
    def bundles(self, count, name="ModuleInfoValid.vst3", folder="plugins"):
        """Copies of a fixture, each in a folder of its own (a renamed bundle would not load)."""
        into = self.work.folder(folder)
        return into, [self.work.copy_fixture(name, self.work.folder(f"{folder}/{i:03}")) for i in range(count)]

    def fake_scanner(self, body):
        """A scanner written in Python that logs its path as the workspace's own does, then runs
        body with `path` set to the bundle, and `real` to the real scanner."""
        script = self.work.root / "fake-scanner"
        script.write_text(FAKE_SCANNER_START + f"real = {str(SCANNER)!r}\n"
                          f"with open({str(self.work.log)!r}, 'a') as log:\n    log.write(f'{{os.getpid()}} {{path}}\\n')\n"
                          f"{body}\n")
        script.chmod(0o755)
        return script

    def run_catalog(self, *arguments, scanner=None, output=True, **options):
        args = [str(self.work.program), "--scanner", str(scanner or self.work.scanner), "--timeout", "30"]
        if output:
            args += ["--output", str(self.work.catalog)]
        return subprocess.run(args + [str(a) for a in arguments], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120, **options)

    def as_other_user(self):
        """The environment for runs as another user, from copies that user can reach; skips when it
        cannot reach them."""
        environment = self.work.open_to_others()
        if subprocess.run(["test", "-x", str(self.work.program)], preexec_fn=with_limits([], 65534)).returncode != 0:
            self.skipTest(f"other users cannot reach the temporary folder {self.work.root}")
        return environment

    def assert_all_scanned(self, done, bundles):
        self.assertEqual((done.returncode, done.stderr), (0, b""), done)
        self.assertEqual(sorted(self.work.scans()), sorted(map(str, bundles)))
        self.assertEqual({t["file"] for t in read_back(self.work.catalog)["types"]}, set(map(str, bundles)))


class Descriptors(LimitsCase):
    def test_the_scans_at_once_fit_the_limit_on_descriptors(self):
        folder, bundles = self.bundles(100)

        done = self.run_catalog("--jobs", "15", folder, preexec_fn=with_limits([(resource.RLIMIT_NOFILE, 20)]))

        self.assert_all_scanned(done, bundles)

    def test_a_start_that_fails_waits_for_a_running_scan_to_end(self):
        folder = self.work.folder()
        bundles = [self.work.copy_fixture("ModuleInfoValid.vst3", self.work.folder(f"plugins/{name}"))
                   for name in ("a-long", "b-long", "c", "d", "e", "f")]
        go = self.work.root / "go"
        scanner = self.fake_scanner(f"if 'long' in path:\n    time.sleep(3)\n"
                                    f"while not os.path.exists({str(go)!r}):\n    time.sleep(0.01)\n"
                                    "os.execv(real, [real, path])")
        run = subprocess.Popen([str(CATALOG), "--scanner", str(scanner), "--jobs", "3", "--output", str(self.work.catalog),
                                str(folder)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(run.kill)
        self.assertTrue(wait_for(lambda: self.work.log.exists() and len(self.work.log.read_text().splitlines()) == 3))

        # No descriptor to spare while the three scans run, beyond the 2 the run keeps for
        # writing the catalog: the next start fails until a long scan has ended, 3 s on.
        limit = len(os.listdir(f"/proc/{run.pid}/fd")) + 2
        resource.prlimit(run.pid, resource.RLIMIT_NOFILE, (limit, limit))
        go.touch()
        stdout, stderr = run.communicate(timeout=60)

        self.assertEqual((run.returncode, stderr), (0, b""), stdout)
        self.assertEqual(sorted(self.work.scans()), sorted(map(str, bundles)))


@unittest.skipUnless(IS_ROOT, "limits on processes hold only for a user other than root")
@unittest.skipIf(IS_SANITIZED, "the sanitizers' own threads take the few processes allowed")
class Processes(LimitsCase):
    def test_the_scans_at_once_fit_the_limit_on_processes(self):
        environment = self.as_other_user()
        folder, bundles = self.bundles(20)

        done = self.run_catalog("--jobs", "15", folder, scanner=self.work.scanner, env=environment,
                                preexec_fn=with_limits([(resource.RLIMIT_NPROC, 6)], user_of_its_own()))

        self.assert_all_scanned(done, bundles)


class NoRoomForOneScan(LimitsCase):
    def test_the_run_ends_at_once_with_one_line_and_75_and_the_next_run_scans_them(self):
        cases = {"descriptors": ([(resource.RLIMIT_NOFILE, 8)], None, "ulimit -n")}
        if IS_ROOT and not IS_SANITIZED:
            cases["processes"] = ([(resource.RLIMIT_NPROC, 1)], user_of_its_own(), "ulimit -u")
        environment = self.as_other_user() if "processes" in cases else None

        for name, (limits, uid, limit) in cases.items():
            with self.subTest(limit=name):
                folder, bundles = self.bundles(20, folder=name)
                self.work.catalog = self.work.root / f"{name}.xml"
                started = time.monotonic()

                starved = self.run_catalog("--jobs", "1", folder, env=environment, preexec_fn=with_limits(limits, uid))

                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(starved.returncode, SCANS_NOT_STARTED, starved)
                (line,) = starved.stderr.decode().splitlines()
                self.assertRegex(line, rf"^velmora-catalog: cannot start another scan: [^;]*{limit}\), and no scan of this run "
                                       r"is running to give any back; 20 bundles are left for the next run$")
                self.assertIn("; 20 could not be started, left for the next run;", starved.stdout.decode())
                self.assertEqual(self.work.scans(), [])

                again = self.run_catalog(folder, env=environment)

                self.assert_all_scanned(again, bundles)


class ScannerThatCannotBeExecuted(LimitsCase):
    def test_a_scanner_the_system_cannot_execute_is_bad_usage_before_any_scan_and_none_is_run(self):
        folder, _ = self.bundles(1)
        ran = self.work.root / "ran"
        scanners = {
            "neither a program nor a script": (b"just some text\n", "Exec format error"),
            "a script for a missing interpreter": (b"#!/nonexistent/interpreter\n", "No such file or directory"),
        }
        for name, (text, error) in scanners.items():
            with self.subTest(scanner=name):
                scanner = self.work.root / name.replace(" ", "-")
                scanner.write_bytes(text)
                scanner.chmod(0o755)

                done = self.run_catalog(folder, scanner=scanner)

                self.assertEqual(done.returncode, USAGE, done)
                self.assertTrue(done.stderr.decode().startswith(f"velmora-catalog: cannot run the scanner {scanner}: {error}"),
                                done.stderr)
                self.assertFalse(self.work.catalog.exists())

        # The check runs nothing of a scanner that can be executed.
        runnable = self.work.root / "runnable"
        runnable.write_text(f"#!/bin/sh\necho ran >> {ran}\n")
        runnable.chmod(0o755)
        done = self.run_catalog(self.work.folder("empty"), scanner=runnable, output=False)
        self.assertEqual(done.returncode, 0, done)
        self.assertFalse(ran.exists())


class CatalogSize(LimitsCase):
    def test_a_catalog_that_plugins_filled_with_huge_names_is_read_by_the_next_run(self):
        folder, bundles = self.bundles(2)
        name = "N" * 3_900_000
        element = (f'  <PLUGIN name="{name}" format="VST3" category="Fx" manufacturer="{name[:100_000]}" version="1"'
                   ' file="X" uniqueId="1" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="0"'
                   ' isShell="0" hasARAExtension="0" uid="1"/>\r\n')
        document = self.work.root / "document"
        document.write_text(HEADER + "<SCAN_RESULT>\r\n" + element + "</SCAN_RESULT>\r\n")
        scanner = self.fake_scanner(f"text = open({str(document)!r}, 'rb').read().replace(b'file=\"X\"', f'file=\"{{path}}\"'.encode())\n"
                                    "sys.stdout.buffer.write(text + b'\\n')")

        first = self.run_catalog("--json", folder, scanner=scanner)
        second = self.run_catalog("--json", folder, scanner=scanner)

        self.assertEqual((first.returncode, second.returncode, second.stderr), (0, 0, b""), first)
        self.assertLess(self.work.catalog.stat().st_size, 64 * 1024)
        self.assertEqual(sorted((t["file"], t["name"]) for t in read_back(self.work.catalog)["types"]),
                         [(str(b), "N" * 1024) for b in bundles])
        self.assertEqual(self.work.scans(), sorted(map(str, bundles)))
        lines = [json.loads(line) for line in second.stdout.splitlines()]
        self.assertEqual([(line["examinedNow"], [(p["name"], p["manufacturer"]) for p in line["plugins"]]) for line in lines],
                         [(False, [("N" * 1024, "N" * 1024)])] * 2)


class FilesLeftByAKilledRun(LimitsCase):
    def test_the_next_run_removes_its_own_new_files_and_nothing_else(self):
        folder, _ = self.bundles(1)
        self.assertEqual(self.run_catalog(folder).returncode, 0)
        elsewhere = self.work.folder("elsewhere") / "target"
        elsewhere.write_text("kept\n")
        left = [".catalog.xml.velmora-" + "0123456789abcdef", ".catalog.xml.velmora-1f"]
        kept = [".catalog.xml.velmora-" + "0123456789abcdef0", ".catalog.xml.velmora-ABC", ".catalog.xml.velmora-12z",
                ".catalog.xml.velmora-", ".other.xml.velmora-123", "catalog.xml.velmora-123"]
        for name in left + kept:
            (self.work.root / name).write_bytes(b"x" * 1000)
        (self.work.root / ".catalog.xml.velmora-abc").mkdir()
        (self.work.root / ".catalog.xml.velmora-def").symlink_to(elsewhere)
        kept += [".catalog.xml.velmora-abc", ".catalog.xml.velmora-def"]
        if IS_ROOT:
            os.chown(self.work.root / kept[0], 12345, 12345)

        done = self.run_catalog(folder)

        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(sorted(p.name for p in self.work.root.iterdir() if "velmora-" in p.name), sorted(kept))
        self.assertEqual(elsewhere.read_text(), "kept\n")


class ClosedStandardOutput(LimitsCase):
    def test_a_standard_output_closed_at_start_ends_with_74_after_the_catalog_is_written(self):
        folder, bundles = self.bundles(1, name="ThreeTypes.vst3")

        done = subprocess.run(self.work.command(folder), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=lambda: os.close(1))

        self.assertEqual(done.returncode, REPORT_NOT_WRITTEN, done)
        self.assertEqual({t["file"] for t in read_back(self.work.catalog)["types"]}, {str(bundles[0])})
        self.assertEqual(sorted(p.name for p in self.work.root.iterdir() if p.name.startswith(".")), [])


class Messages(LimitsCase):
    def test_a_catalog_that_cannot_be_placed_or_locked_names_the_file_at_fault(self):
        folder, _ = self.bundles(1)
        blocker = self.work.root / "a-file"
        blocker.write_text("")
        lock = self.work.root / ".catalog.xml.velmora-lock"
        lock.mkdir()
        home = self.work.folder("fresh-home")
        cases = {
            "a missing folder": (home / ".config" / "plugins.xml", f"there is no folder {home}/.config"),
            "a file on the way": (blocker / "catalog.xml", f"{blocker} is not a folder"),
            "a lock file that is a folder": (self.work.catalog, f"cannot open its lock file {lock}: Is a directory"),
        }
        for name, (catalog, problem) in cases.items():
            with self.subTest(case=name):
                done = self.run_catalog(folder, "--output", catalog, output=False)

                self.assertEqual((done.returncode, done.stdout), (CATALOG_NOT_WRITTEN, b""))
                self.assertEqual(done.stderr.decode(), f"velmora-catalog: cannot write the catalog {catalog}: {problem}; nothing is scanned\n")
                self.assertEqual(self.work.scans(), [])
        self.assertTrue(lock.is_dir())
        self.assertEqual(list(home.iterdir()), [])

    @unittest.skipUnless(IS_ROOT and shutil.which("mount"), "mounting a small file system needs root and mount")
    def test_a_write_that_fails_after_an_earlier_one_says_the_catalog_holds_the_earlier_one(self):
        disk = self.work.folder("disk")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", str(disk)], check=True)
        self.addCleanup(subprocess.run, ["umount", str(disk)])
        catalog = disk / "catalog.xml"
        folder, bundles = self.bundles(2, name="ThreeTypes.vst3")
        # The second scan fills the disk, after the first result has been written.
        scanner = self.fake_scanner(f"if path == {str(bundles[1])!r}:\n"
                                    f"    with open({str(disk / 'filler')!r}, 'wb') as filler:\n"
                                    "        try:\n            while True:\n                filler.write(b'x' * 1024)\n"
                                    "                filler.flush()\n        except OSError:\n            pass\n"
                                    "os.execv(real, [real, path])")

        done = self.run_catalog("--jobs", "1", folder, "--output", catalog, scanner=scanner, output=False)

        self.assertEqual(done.returncode, CATALOG_NOT_WRITTEN, done)
        self.assertEqual(done.stderr.decode(), f"velmora-catalog: cannot write the catalog {catalog}: No space left on device; "
                                               "it holds what this run wrote last, 1 bundle, and the next run goes on from there\n")
        self.assertEqual({t["file"] for t in read_back(catalog)["types"]}, {str(bundles[0])})
        self.assertEqual(sorted(p.name for p in disk.iterdir()), ["catalog.xml", "filler"])


if __name__ == "__main__":
    unittest.main()
