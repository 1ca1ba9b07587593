# SPDX-License-Identifier: ISC
"""The catalog under attack: scanners that forge or flood their output, output files that are not
catalogs or not files, a full disk, two runs at once, stop signals, a killed catalog, a machine
with no thread, process or descriptor to spare, unreadable and deep folders, odd names and
arguments. Each case checks the status, what is left on disk and what is left running."""

import fcntl
import json
import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (CATALOG, CATALOG_NOT_WRITTEN, FAKE_SCANNER_START, PATH_NOT_FOUND, SCANNER, USAGE, CatalogTestCase, process_exists,
                     read_back, wait_for, with_limits)

IS_ROOT = os.geteuid() == 0
# Sanitizer runtimes start threads of their own, in the catalog and in every scanner.
IS_SANITIZED = any(name in CATALOG.read_bytes() for name in (b"__tsan_init", b"__asan_init"))
NOBODY = 65534

HEADER = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'


def plugin_element(path, name="Forged"):
    return (f'  <PLUGIN name="{name}" format="VST3" category="Fx" manufacturer="M" version="1" file="{path}"'
            ' uniqueId="1" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="0"'
            ' isShell="0" hasARAExtension="0" uid="1"/>\r\n')


def as_nobody(limits=()):
    """A preexec_fn that drops to nobody with the given resource limits."""
    return with_limits(limits, NOBODY)


class HostileCase(CatalogTestCase):
    def fake_scanner(self, body, name="fake-scanner"):
        """A scanner written in Python: body runs with `path` set to the bundle it was given."""
        script = self.work.root / name
        script.write_text(FAKE_SCANNER_START + f""
                          f"with open({str(self.work.log)!r}, 'a') as log:\n    log.write(f'{{os.getpid()}} {{path}}\\n')\n"
                          f"{body}\n")
        script.chmod(0o755)
        return script

    def run_with(self, scanner, *arguments, output=True, **options):
        args = [str(CATALOG), "--scanner", str(scanner), "--timeout", "5"]
        if output:
            args += ["--output", str(self.work.catalog)]
        done = subprocess.run(args + [str(a) for a in arguments], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120, **options)
        return done

    def bundles(self, count, name="ThreeTypes.vst3", folder="plugins"):
        """Copies of a fixture, each in a folder of its own (a renamed bundle would not load)."""
        into = self.work.folder(folder)
        return into, [self.work.copy_fixture(name, self.work.folder(f"{folder}/{i:03}")) for i in range(count)]

    def leftovers(self):
        return sorted(p.name for p in self.work.root.iterdir() if p.name.startswith(".catalog.xml"))


class ForgedOutput(HostileCase):
    def test_a_forged_document_is_bad_output_and_plants_nothing(self):
        cases = {
            "deep elements": "print(" + repr(HEADER) + " + '<SCAN_RESULT>\\r\\n  <PLUGIN name=\"a\" format=\"VST3\" file=\"' + path"
                             " + '\">' + '<X>' * 100000 + '</X>' * 100000 + '</PLUGIN>\\r\\n</SCAN_RESULT>\\r\\n')",
            "a type for another path": f"print({HEADER!r} + '<SCAN_RESULT>\\r\\n' + {plugin_element('/forged.vst3')!r}"
                                       " + '</SCAN_RESULT>\\r\\n')",
            "over the output limit": f"sys.stdout.write({HEADER!r} + '<SCAN_RESULT>\\r\\n');"
                                     " [sys.stdout.write(" + repr(plugin_element("X")) + ".replace('X', path)) for _ in range(20000)];"
                                     " print('</SCAN_RESULT>\\r\\n')",
        }
        reasons = {"deep elements": "malformed-output", "a type for another path": "forged-file",
                   "over the output limit": "output-too-large"}
        for name, body in cases.items():
            with self.subTest(case=name):
                folder, (bundle,) = self.bundles(1, folder=name.replace(" ", "-"))
                done = self.run_with(self.fake_scanner(body), "--json", folder, output=False)

                self.assertEqual(done.returncode, 0, done.stderr)
                (line,) = [json.loads(text) for text in done.stdout.splitlines()]
                self.assertEqual((line["outcome"], line["reason"]["code"], line["plugins"]), ("bad-output", reasons[name], []))
                self.assertNotIn(b"/forged.vst3", done.stdout)

    def test_a_type_naming_the_scanned_path_is_kept(self):
        folder, (bundle,) = self.bundles(1)
        body = f"print({HEADER!r} + '<SCAN_RESULT>\\r\\n' + {plugin_element('X')!r}.replace('X', path) + '</SCAN_RESULT>\\r\\n')"

        done = self.run_with(self.fake_scanner(body), folder)

        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([t["file"] for t in read_back(self.work.catalog)["types"]], [str(bundle)])


class OutputThatIsNoFile(HostileCase):
    def test_special_files_end_with_73_before_any_scan_and_stay_as_they_were(self):
        folder, _ = self.bundles(1)
        fifo = self.work.root / "fifo"
        os.mkfifo(fifo)
        to_zero = self.work.root / "to-zero"
        to_zero.symlink_to("/dev/zero")
        # What the run would make beside the file, were it to make anything before refusing it.
        (self.work.root / ".fifo.velmora-lock").mkdir()
        outputs = {"a FIFO": fifo, "a link to /dev/zero": to_zero, "/dev/stdout": Path("/dev/stdout"),
                   "a folder": self.work.folder("a-folder")}
        if IS_ROOT:
            node = self.work.root / "null-node"
            os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            outputs["a device node"] = node

        for name, output in outputs.items():
            with self.subTest(output=name):
                before = os.lstat(output)
                done = subprocess.run(self.work.command(folder, output=False) + ["--output", str(output)],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=30)

                self.assertEqual(done.returncode, CATALOG_NOT_WRITTEN, done)
                self.assertIn(b"not a regular file", done.stderr)
                self.assertEqual(self.work.scans(), [])
                after = os.lstat(output)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
        (self.work.root / ".fifo.velmora-lock").rmdir()
        self.assertEqual([p for p in self.work.root.iterdir() if p.name.startswith(".")], [])

    def test_a_link_as_output_is_followed_and_stays_a_link_and_permissions_are_kept(self):
        folder, (bundle,) = self.bundles(1)
        real = self.work.folder("real") / "catalog.xml"
        link = self.work.root / "link.xml"
        link.symlink_to(real)

        first = subprocess.run(self.work.command(folder, output=False) + ["--output", str(link)], capture_output=True,
                               timeout=60)
        real.chmod(0o640)
        (bundle / f"Contents/{os.uname().machine}-linux/ThreeTypes.so").touch()
        second = subprocess.run(self.work.command(folder, output=False) + ["--output", str(link)], capture_output=True,
                                timeout=60)

        self.assertEqual((first.returncode, second.returncode), (0, 0), second)
        self.assertTrue(link.is_symlink())
        self.assertEqual(stat.S_IMODE(real.stat().st_mode), 0o640)
        self.assertEqual(len(read_back(link)["types"]), 3)
        self.assertEqual(self.work.scans(), [str(bundle)] * 2)


@unittest.skipUnless(IS_ROOT, "mounting a small file system needs root")
class FullDisk(HostileCase):
    def test_a_write_that_does_not_fit_leaves_the_old_catalog_whole_and_no_file_behind(self):
        disk = self.work.folder("disk")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", str(disk)], check=True)
        self.addCleanup(subprocess.run, ["umount", str(disk)])
        catalog = disk / "catalog.xml"
        folder, bundles = self.bundles(2)

        first = subprocess.run(self.work.command(bundles[0], output=False) + ["--output", str(catalog)],
                               capture_output=True, timeout=60)
        self.assertEqual(first.returncode, 0, first)
        old = catalog.read_bytes()
        free = os.statvfs(disk)
        (disk / "filler").write_bytes(b"x" * (free.f_bavail * free.f_frsize - 1024))

        second = subprocess.run(self.work.command(folder, output=False) + ["--output", str(catalog)],
                                capture_output=True, timeout=60)

        self.assertEqual(second.returncode, CATALOG_NOT_WRITTEN, second)
        self.assertIn(b"No space left on device", second.stderr)
        self.assertEqual(catalog.read_bytes(), old)
        self.assertEqual(sorted(p.name for p in disk.iterdir()), ["catalog.xml", "filler"])


class TwoRunsAtOnce(HostileCase):
    def test_a_second_run_waits_for_the_first_and_goes_on_from_its_catalog(self):
        first_folder, first_bundles = self.bundles(4, folder="first")
        second_folder, second_bundles = self.bundles(4, folder="second")
        slow = self.fake_scanner(f"time.sleep(0.3)\nos.execv({str(SCANNER)!r}, [{str(SCANNER)!r}, path])")

        first = subprocess.Popen([str(CATALOG), "--scanner", str(slow), "--jobs", "1", "--output",
                                  str(self.work.catalog), str(first_folder)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: self.work.log.exists()))
        second = subprocess.run([str(CATALOG), "--scanner", str(slow), "--jobs", "1", "--output",
                                 str(self.work.catalog), str(second_folder)], capture_output=True, timeout=60)
        first.communicate(timeout=60)

        self.assertEqual((first.returncode, second.returncode), (0, 0), second)
        self.assertEqual(second.stderr.decode().count("waiting for another run"), 1, second.stderr)
        files = {t["file"] for t in read_back(self.work.catalog)["types"]}
        self.assertEqual(files, {str(b) for b in first_bundles + second_bundles})
        self.assertEqual(self.leftovers(), [])


class StopSignals(HostileCase):
    def hanging_scanner(self):
        return self.fake_scanner("time.sleep(1000)")

    def test_term_and_hup_stop_the_run_kill_the_scans_and_write_the_catalog(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal_number.name):
                folder, _ = self.bundles(3, folder=signal_number.name)
                run = subprocess.Popen([str(CATALOG), "--scanner", str(self.hanging_scanner()), "--jobs", "2",
                                        "--output", str(self.work.catalog), str(folder)],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertTrue(wait_for(lambda: len(self.work.scanner_pids()) == 2))
                pids = self.work.scanner_pids()

                run.send_signal(signal_number)
                run.send_signal(signal_number)
                stdout, _ = run.communicate(timeout=10)

                self.assertEqual(run.returncode, 128 + signal_number)
                self.assertIn(b"interrupted", stdout)
                self.assertTrue(wait_for(lambda: not any(map(process_exists, pids)), 5))
                self.assertEqual(read_back(self.work.catalog)["types"], [])
                self.assertEqual(self.leftovers(), [])
                self.work.scans()

    def test_scans_die_with_a_catalog_killed_outright(self):
        folder, _ = self.bundles(2)
        run = subprocess.Popen([str(CATALOG), "--scanner", str(self.hanging_scanner()), "--jobs", "2", str(folder)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: len(self.work.scanner_pids()) == 2))
        pids = self.work.scanner_pids()

        run.kill()
        run.wait(timeout=10)

        self.assertTrue(wait_for(lambda: not any(map(process_exists, pids)), 5), pids)


class Descriptors(HostileCase):
    def test_a_scan_inherits_only_the_standard_streams(self):
        folder, _ = self.bundles(8)
        seen = self.work.root / "descriptors"
        body = ("fds = sorted(int(fd) for fd in os.listdir('/proc/self/fd') if os.path.exists(f'/proc/self/fd/{fd}')"
                " and not os.readlink(f'/proc/self/fd/{fd}').startswith('/proc'))\n"
                f"open({str(seen)!r}, 'a').write(f'{{fds}}\\n')\n"
                f"os.execv({str(SCANNER)!r}, [{str(SCANNER)!r}, path])")
        inherited = os.open(os.devnull, os.O_RDONLY)  # inheritable, as a careless host might leave one
        self.addCleanup(os.close, inherited)

        done = self.run_with(self.fake_scanner(body), "--jobs", "4", folder, pass_fds=(inherited,))

        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(set(seen.read_text().splitlines()), {"[0, 1, 2]"})


@unittest.skipUnless(IS_ROOT, "limits on processes hold only for a user other than root")
class StarvedMachine(HostileCase):
    def setUp(self):
        super().setUp()
        self.environment = self.work.open_to_others()
        if subprocess.run(["test", "-x", str(self.work.program)], preexec_fn=as_nobody()).returncode != 0:
            closed = [str(p) for p in self.work.root.parents if not p.stat().st_mode & stat.S_IXOTH]
            self.skipTest(f"nobody cannot reach the temporary folder {self.work.root}"
                          f" ({', '.join(closed) or 'a folder above it'} closed to other users)")

    @unittest.skipIf(IS_SANITIZED, "the sanitizers' own threads take the few processes allowed")
    def test_with_no_thread_to_spare_the_run_ends_normally(self):
        folder, bundles = self.bundles(4)
        folder.chmod(0o777)

        done = subprocess.run(self.work.command("--json", folder), capture_output=True, timeout=120,
                              env=self.environment, preexec_fn=as_nobody([(resource.RLIMIT_NPROC, 3)]))

        self.assertIn(done.returncode, (0, 75), done)
        self.assertTrue(os.path.exists(self.work.catalog))
        cataloged = {t["file"] for t in read_back(self.work.catalog)["types"]}
        again = self.work.run("--json", folder)
        self.assertEqual(again.status, 0, again)
        self.assertEqual({t["file"] for t in read_back(self.work.catalog)["types"]}, {str(b) for b in bundles})
        self.assertLessEqual(cataloged, {str(b) for b in bundles})

    def test_scans_that_cannot_be_started_are_left_for_the_next_run(self):
        folder, bundles = self.bundles(6)
        folder.chmod(0o777)

        starved = subprocess.run(self.work.command("--json", "--jobs", "6", folder), capture_output=True, timeout=120,
                                 env=self.environment, preexec_fn=as_nobody([(resource.RLIMIT_NOFILE, 12)]))
        scanned = {line.split('"')[3] for line in starved.stdout.decode().splitlines()}
        self.work.scans()

        self.assertIn(starved.returncode, (0, 75), starved)
        if starved.returncode == 75:
            self.assertIn(b"left for the next run", starved.stderr)
        again = self.work.run("--json", folder)
        self.assertEqual(again.status, 0, again)
        self.assertEqual(sorted(self.work.scans()), sorted(str(b) for b in bundles if str(b) not in scanned))
        self.assertEqual(set(again.outcomes().values()), {("scanned", 3, None)})

    def test_unreadable_folders_are_named_and_what_they_held_is_kept(self):
        folder, bundles = self.bundles(1)
        locked = self.work.folder("plugins/locked")
        hidden = self.work.copy_fixture("ThreeTypes.vst3", locked)
        for path in (folder, locked):
            path.chmod(0o777)
        first = subprocess.run(self.work.command("--json", folder), capture_output=True, timeout=60,
                               env=self.environment, preexec_fn=as_nobody())
        self.assertEqual(first.returncode, 0, first)
        locked.chmod(0o000)
        self.addCleanup(locked.chmod, 0o755)

        second = subprocess.run(self.work.command("--json", folder), capture_output=True, timeout=60,
                                env=self.environment, preexec_fn=as_nobody())

        self.assertEqual(second.returncode, PATH_NOT_FOUND, second)
        self.assertEqual(second.stderr.decode().count("\n"), 1)
        self.assertIn(f"cannot read the folder {locked}: Permission denied", second.stderr.decode())
        self.assertEqual({t["file"] for t in read_back(self.work.catalog)["types"]}, {str(bundles[0]), str(hidden)})


class Width(HostileCase):
    def concurrency(self, cpus):
        folder, _ = self.bundles(6, folder=f"cpus-{len(cpus)}")
        spans = self.work.root / "spans"
        body = f"start = time.time()\ntime.sleep(0.2)\nopen({str(spans)!r}, 'a').write(f'{{start}} {{time.time()}}\\n')"
        self.run_with(self.fake_scanner(body), folder, output=False, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        events = []
        for line in spans.read_text().splitlines():
            start, end = map(float, line.split())
            events += [(start, 1), (end, -1)]
        at_once = most = 0
        for _, change in sorted(events):
            at_once += change
            most = max(most, at_once)
        return most

    def test_the_default_jobs_are_the_processors_the_command_may_use(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("needs two processors")
        self.assertEqual(self.concurrency({0}), 1)
        self.assertEqual(self.concurrency({0, 1}), 2)


class NonBlockingOutput(HostileCase):
    def test_a_full_non_blocking_pipe_is_waited_out(self):
        folder, bundles = self.bundles(300, name="ModuleInfoValid.vst3", folder="plugins-" + "x" * 200)
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
        run = subprocess.Popen(self.work.command("--json", folder, output=False), stdout=writer,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        os.close(writer)
        time.sleep(0.5)
        received = b""
        with os.fdopen(reader, "rb") as stream:
            received = stream.read()
        run.wait(timeout=60)

        self.assertEqual(run.returncode, 0, run.stderr.read())
        self.assertGreater(len(received), 65536)
        self.assertEqual(len(received.splitlines()), 300)


class ArgumentsAsGiven(HostileCase):
    def test_arguments_are_neither_trimmed_nor_unquoted_and_an_empty_one_is_bad_usage(self):
        notes = self.work.root / "notes.txt"
        notes.write_text("my notes\n")
        done = subprocess.run([str(CATALOG), "--scanner", str(self.work.scanner), "--output", "", str(notes)],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, USAGE)
        self.assertEqual(notes.read_text(), "my notes\n")

        names = [" lead", "trail ", "'q'", '"dq"', "~tilde"]
        for name in names:
            self.work.copy_fixture("ThreeTypes.vst3", self.work.folder(name))
        done = subprocess.run(self.work.command("--json", *names, output=False), capture_output=True, timeout=60,
                              cwd=self.work.root)
        self.assertEqual(done.returncode, 0, done)
        self.assertEqual(sorted(self.work.scans()), sorted(str(self.work.root / n / "ThreeTypes.vst3") for n in names))

    def test_a_scanner_that_cannot_run_is_bad_usage_before_any_scan(self):
        folder, _ = self.bundles(1)
        not_executable = self.work.root / "not-executable"
        not_executable.write_text("#!/bin/sh\n")
        for scanner in (not_executable, self.work.root, self.work.root / "missing"):
            with self.subTest(scanner=scanner):
                done = self.run_with(scanner, folder)
                self.assertEqual(done.returncode, USAGE, done)
                self.assertIn(b"cannot run the scanner", done.stderr)
                self.assertFalse(self.work.catalog.exists())


class Names(HostileCase):
    def test_names_that_are_not_utf8_are_skipped_and_control_characters_are_escaped(self):
        folder = self.work.folder()
        escape = self.work.copy_fixture("ThreeTypes.vst3", folder, "Esc\x1b[31m.vst3")
        os.rename(self.work.copy_fixture("ThreeTypes.vst3", folder, "tmp.vst3"), os.fsencode(folder) + b"/Caf\xe9.vst3")

        table = subprocess.run(self.work.command(folder), capture_output=True, timeout=60)
        lines = subprocess.run(self.work.command("--json", folder), capture_output=True, timeout=60)

        self.assertEqual(table.returncode, 0, table)
        self.assertEqual(table.stderr.decode(), f"velmora-catalog: skipped a name that is not UTF-8 in {folder}: Caf\\xe9.vst3\n")
        self.assertNotIn(b"\x1b", table.stdout)
        self.assertIn(b"Esc\\x1b[31m.vst3", table.stdout)
        self.assertEqual([line["path"] for line in map(__import__("json").loads, lines.stdout.decode("utf-8").splitlines())],
                         [str(escape)])


class Folders(HostileCase):
    def test_deep_folders_are_searched_and_one_deeper_than_a_path_can_be_is_named(self):
        top = self.work.folder("deep")
        fd = os.open(top, os.O_RDONLY)
        depth_of_bundle = 500
        try:
            for depth in range(2100):
                if depth == depth_of_bundle:
                    os.mkdir("Deep.vst3", dir_fd=fd)
                os.mkdir("d", dir_fd=fd)
                inner = os.open("d", os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = inner
        finally:
            os.close(fd)
        self.addCleanup(subprocess.run, ["rm", "-rf", str(top)])

        done = self.run_with(self.fake_scanner("print('')"), "--json", top, output=False)

        self.assertEqual(done.returncode, PATH_NOT_FOUND, done.stderr[-500:])
        self.assertEqual(self.work.scans(), [str(top) + "/d" * depth_of_bundle + "/Deep.vst3"])
        self.assertEqual(done.stderr.count(b"\n"), 1)
        self.assertIn(b"its path is longer than the system allows", done.stderr)


class Orphans(HostileCase):
    def test_orphans_are_reaped_while_the_run_goes_on(self):
        folder, _ = self.bundles(12)
        body = "if os.fork() == 0:\n    if os.fork() == 0:\n        time.sleep(0.05)\n    os._exit(0)\ntime.sleep(0.2)\nprint('')"
        run = subprocess.Popen([str(CATALOG), "--scanner", str(self.fake_scanner(body)), "--jobs", "1", str(folder)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        most = 0
        while run.poll() is None:
            try:
                children = Path(f"/proc/{run.pid}/task/{run.pid}/children").read_text().split()
            except FileNotFoundError:
                break
            zombies = sum(1 for child in children if not process_exists(int(child)))
            most = max(most, zombies)
            time.sleep(0.05)

        self.assertEqual(run.returncode, 0)
        self.assertLessEqual(most, 3)


if __name__ == "__main__":
    unittest.main()
