# SPDX-License-Identifier: ISC
"""What a hostile bundle, a hostile plug-in or a careless host can do to a scan: the scanner must
neither crash, hang nor report success for a result the host did not get."""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from harness import FAILED_TO_LOAD, FIXTURES, INVALID_PATH, SCANNER, UNSUPPORTED, document_text, scan

OUTPUT_FAILED = 74
VALID_INFO = (Path(__file__).parents[2] / "fixtures" / "data" / "moduleinfo-valid.json").read_bytes()
MAX_INFO_SIZE = 16 * 1024 * 1024


def setUpModule():
    if not sys.platform.startswith("linux"):
        raise unittest.SkipTest("the fixture modules are built as Linux bundles only")


def hostile(name):
    path = FIXTURES / f"Hostile{name}.vst3"
    assert (path / "Contents" / f"{os.uname().machine}-linux" / f"Hostile{name}.so").is_file(), path
    return path


def without_times(stdout):
    """The output with the one attribute that changes from run to run blanked out."""
    return re.sub(rb'infoUpdateTime="[0-9a-f]+"', b'infoUpdateTime=""', stdout)


def module_info_with_types(count):
    """The valid module-information text, with its one audio type repeated under COUNT class IDs."""
    info = json.loads(VALID_INFO)
    [audio_class] = info["Classes"]
    info["Classes"] = [dict(audio_class, CID=f"{index:032X}", Name=f"Type {index}") for index in range(1, count + 1)]
    return json.dumps(info, indent=2).encode()


class TemporaryFolderTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def data_bundle(self, name, info=None, where="Contents/Resources/moduleinfo.json"):
        """A bundle with no module; INFO (bytes) becomes its module-information file."""
        bundle = self.folder / f"{name}.vst3"
        (bundle / "Contents" / "Resources").mkdir(parents=True)
        if info is not None:
            (bundle / where).write_bytes(info)
        return bundle

    def assertReports(self, run, status, stdout):
        self.assertEqual((run.status, run.stdout, run.stderr), (status, stdout, b""))


class HostileModuleInformation(TemporaryFolderTestCase):
    """Bundles whose data alone would crash, exhaust or stall the framework's reading."""

    def test_unsafe_text_makes_a_broken_bundle(self):
        valid = VALID_INFO
        tail = b" " * 1000  # enough for the overlong forms to corrupt the heap past repair
        cases = {
            "two-byte overlong form": valid.replace(b"Listed In", b"Listed \xc0\x80 In") + tail,
            "four-byte overlong form": valid.replace(b'"9.9.9"', b'"9.9.9 \xf0\x80\x80\x81"') + tail,
            "surrogate": valid.replace(b'"Fx"', b'"Fx \xed\xa0\x80"'),
            "truncated sequence before the end": valid[:-3] + b"\xe2\x82" + valid[-3:],
            "a slash at the very end": valid.rstrip() + b"\n/",
            "a number at the very end": valid.rstrip()[:-1] + b', "Extra": 1',
            "200,000 nested arrays": b'{"Classes": ' + b"[" * 200_000 + b"]" * 200_000 + b"}",
        }

        for what, text in cases.items():
            with self.subTest(what):
                bundle = self.data_bundle(what.replace(" ", "-").replace(",", ""), text)
                self.assertReports(scan(bundle, timeout=20), 0, FAILED_TO_LOAD)

    def test_unsafe_text_in_the_older_location_makes_a_broken_bundle_too(self):
        bundle = self.data_bundle("Older", b'{"Name": "\xc0\x80"}', where="Contents/moduleinfo.json")
        self.assertReports(scan(bundle, timeout=20), 0, FAILED_TO_LOAD)

    def test_safe_text_at_the_limits_is_still_read(self):
        valid = VALID_INFO.decode()
        cases = {
            "brackets in strings and comments": "// [[[[[[[[[[[[[[[[[[\n/* {{{{{{{{{{{{{{{{{{ */\n"
                + valid.replace('"Fx"', "'Fx [[[[[[[[[[[[[[[[[[', \"\\\" {{{{{{{{{{{{{{{{{{\""),
            "a NUL in a comment": "// \x00\n" + valid,
            "no line end after the closing brace": valid.rstrip(),
            "exactly the size limit": valid + " " * (MAX_INFO_SIZE - len(valid.encode())),
        }

        for what, text in cases.items():
            with self.subTest(what):
                bundle = self.data_bundle(what.replace(" ", "-"), text.encode())
                run = scan(bundle, timeout=20)
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertIn(' name="Listed In Module Info" ', document_text(run.stdout))

    def test_files_that_are_not_regular_make_a_broken_bundle(self):
        over_limit = VALID_INFO + b" " * (MAX_INFO_SIZE + 1 - len(VALID_INFO))
        cases = {
            "larger than the limit": lambda path: path.write_bytes(over_limit),
            "a FIFO": lambda path: os.mkfifo(path),
            "a link to /dev/zero": lambda path: path.symlink_to("/dev/zero"),
            "a folder": lambda path: path.mkdir(),
        }

        for what, make in cases.items():
            with self.subTest(what):
                bundle = self.data_bundle(what.replace(" ", "-").replace("/", ""))
                make(bundle / "Contents" / "Resources" / "moduleinfo.json")
                self.assertReports(scan(bundle, timeout=20), 0, FAILED_TO_LOAD)

    def test_a_module_file_that_is_a_fifo_makes_a_broken_bundle(self):
        bundle = self.data_bundle("FifoModule")
        module_folder = bundle / "Contents" / f"{os.uname().machine}-linux"
        module_folder.mkdir()
        os.mkfifo(module_folder / "FifoModule.so")
        self.assertReports(scan(bundle, timeout=20), 0, FAILED_TO_LOAD)

    def test_a_bundle_that_is_itself_a_fifo_fails_to_load(self):
        os.mkfifo(self.folder / "Fifo.vst3")
        self.assertReports(scan(self.folder / "Fifo.vst3", timeout=20), 0, FAILED_TO_LOAD)


class StandardStreams(TemporaryFolderTestCase):
    """Standard output that is closed, full, shared or not blocking."""

    def run_scanner(self, path, **streams):
        streams.setdefault("stdin", subprocess.DEVNULL)
        streams.setdefault("stdout", subprocess.PIPE)
        streams.setdefault("stderr", subprocess.PIPE)
        done = subprocess.run([str(SCANNER), str(path)], timeout=30, **streams)
        return done

    def test_a_closed_or_failing_standard_output_gives_the_output_failed_status(self):
        many = self.data_bundle("Many", module_info_with_types(2000))
        cases = [
            ("closed at start", FIXTURES / "ThreeTypes.vst3", "exec 1>&-"),
            ("closed at start, with a document larger than a pipe holds", many, "exec 1>&-"),
            ("the null device is full", FIXTURES / "ThreeTypes.vst3", "exec 1>/dev/full"),
        ]

        for what, path, redirection in cases:
            with self.subTest(what):
                done = subprocess.run(["/bin/sh", "-c", f'{redirection}; exec "$0" "$1"', str(SCANNER), str(path)],
                                      stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual((done.returncode, done.stderr), (OUTPUT_FAILED, b""))

    def test_a_reader_that_has_gone_gives_the_output_failed_status(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = self.run_scanner(FIXTURES / "ThreeTypes.vst3", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual((done.returncode, done.stderr), (OUTPUT_FAILED, b""))

    def test_closed_standard_input_and_error_change_nothing(self):
        # The module prints a megabyte, more than the framework's own socket would take.
        expected = self.run_scanner(hostile("Shout"), stderr=subprocess.DEVNULL)
        self.assertEqual(expected.returncode, 0)
        document_text(expected.stdout)

        for redirection in ["exec 2>&-", "exec 0<&-", "exec 0<&- 2>&-"]:
            with self.subTest(redirection):
                done = subprocess.run(["/bin/sh", "-c", f'{redirection}; exec "$0" "$1"', str(SCANNER),
                                       str(hostile("Shout"))], stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=30)
                self.assertEqual((done.returncode, without_times(done.stdout)), (0, without_times(expected.stdout)))

    def test_a_non_blocking_pipe_gets_the_whole_document(self):
        many = self.data_bundle("Many", module_info_with_types(2000))
        expected = self.run_scanner(many)
        self.assertGreater(len(expected.stdout), 4 * 65536)

        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
        process = subprocess.Popen([str(SCANNER), str(many)], stdin=subprocess.DEVNULL, stdout=write_end)
        os.close(write_end)
        time.sleep(0.5)  # lets the scanner fill the pipe and meet EAGAIN before anything is read

        with os.fdopen(read_end, "rb") as reader:
            received = reader.read()

        self.assertEqual(process.wait(timeout=30), 0)
        self.assertEqual(without_times(received), without_times(expected.stdout))

    def test_the_document_and_its_end_of_line_are_one_write(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        trace = self.folder / "trace"
        # LeakSanitizer cannot run under a tracer.
        environment = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=write,writev", "-s", "64", "-o", str(trace),
                               str(SCANNER), str(FIXTURES / "ThreeTypes.vst3")],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.endswith(b"</SCAN_RESULT>\r\n\n"))

        calls = [line.split(None, 1)[1] for line in trace.read_text().splitlines() if "(" in line]
        [first] = [call for call in calls if "<?xml" in call]
        output_fd = first[first.index("(") + 1:first.index(",")]
        on_output = [call for call in calls if call.startswith((f"write({output_fd},", f"writev({output_fd},"))]
        self.assertEqual(len(on_output), 1, on_output)
        self.assertTrue(on_output[0].endswith(f"= {len(done.stdout)}"), on_output[0])


class HostilePlugins(TemporaryFolderTestCase):
    """Plug-ins that take over descriptors, start programs, write from threads or end the process."""

    def test_a_plugin_that_takes_the_output_descriptor_gives_the_output_failed_status(self):
        taken = self.folder / "taken"
        with mock.patch.dict(os.environ, {"VELMORA_FIXTURE_FILE": str(taken)}):
            for name in ["CloseDescriptors", "TakeDescriptors"]:
                with self.subTest(name):
                    run = scan(hostile(name), timeout=30)
                    self.assertEqual((run.status, run.stdout), (OUTPUT_FAILED, b""))

        self.assertEqual(taken.read_bytes(), b"")

    def test_a_helper_the_plugin_starts_does_not_hold_the_output_open(self):
        pid_file = self.folder / "helper.pid"
        with mock.patch.dict(os.environ, {"VELMORA_FIXTURE_PIDFILE": str(pid_file)}):
            try:
                # The helper sleeps for 30 s; the scan's output must end long before.
                run = scan(hostile("Helper"), timeout=15)
            finally:
                if pid_file.exists():
                    try:
                        os.kill(int(pid_file.read_text()), signal.SIGKILL)
                    except ProcessLookupError:
                        pass

        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertIn(' name="Hostile Effect" ', document_text(run.stdout))

    def test_plugins_that_misbehave_and_then_load_still_give_the_document(self):
        for name in ["ThreadWrite", "HangAtExit", "CrashAtExit"]:
            with self.subTest(name):
                run = scan(hostile(name), timeout=20)
                self.assertEqual(run.status, 0, run)
                self.assertIn(' name="Hostile Effect" ', document_text(run.stdout))
                self.assertEqual({line for line in run.stderr.splitlines()} - {b"chatter: thread"}, set())

    def test_a_plugin_that_calls_exit_while_loaded_is_a_failed_load(self):
        run = scan(hostile("Exit"), timeout=20)
        self.assertReports(run, 0, FAILED_TO_LOAD)

    def test_a_module_that_relies_on_the_hosts_cxx_runtime_loads(self):
        run = scan(FIXTURES / "NeedsHostRuntime.vst3")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertIn(' name="One Effect" ', document_text(run.stdout))
        self.assertIn(' numInputs="3" numOutputs="5" ', document_text(run.stdout).replace("\r\n          ", " "))


class HomeFolderPaths(TemporaryFolderTestCase):
    def test_a_leading_tilde_is_the_home_folder_for_both_the_test_and_the_scan(self):
        home = self.folder / "home"
        home.mkdir()
        (home / "Empty.vst3").mkdir()
        (home / "ModuleInfoValid.vst3").symlink_to(FIXTURES / "ModuleInfoValid.vst3")

        with mock.patch.dict(os.environ, {"HOME": str(home)}):
            with self.subTest("an existing bundle folder is scanned"):
                self.assertReports(scan("~/Empty.vst3"), 0, FAILED_TO_LOAD)
            with self.subTest("a trailing separator still counts against the extension"):
                self.assertReports(scan("~/Empty.vst3/"), 2, UNSUPPORTED)
            with self.subTest("a missing path is reported as tried"):
                self.assertReports(scan("~/Missing.vst3"), 1, INVALID_PATH + f"{home}/Missing.vst3\n".encode())
            with self.subTest("the file attribute holds the expanded path"):
                run = scan("'~/ModuleInfoValid.vst3'")
                self.assertEqual(run.status, 0, run)
                self.assertIn(f' file="{home}/ModuleInfoValid.vst3" ', document_text(run.stdout).replace("\r\n          ", " "))


if __name__ == "__main__":
    unittest.main()
