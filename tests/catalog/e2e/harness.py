# SPDX-License-Identifier: ISC
"""Runs the built velmora-catalog over folders made for each test, and reads what it wrote.

The test build passes the locations through the environment:
  VELMORA_CATALOG         the command
  VELMORA_CATALOG_READER  reads a catalog file through KnownPluginList::recreateFromXml
  VELMORA                 the scanner
  VELMORA_FIXTURES        the folder the fixture plug-ins are built into
  VELMORA_PLUGINS         the folder holding the public VST3 bundles fetched by scripts/bootstrap
"""

import fcntl
import functools
import json
import os
import pty
import re
import resource
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from pathlib import Path

CATALOG = Path(os.environ["VELMORA_CATALOG"])
READER = Path(os.environ["VELMORA_CATALOG_READER"])
SCANNER = Path(os.environ["VELMORA"])
FIXTURES = Path(os.environ["VELMORA_FIXTURES"])
PLUGINS = Path(os.environ["VELMORA_PLUGINS"])

USAGE = 64
PATH_NOT_FOUND = 66
CATALOG_NOT_WRITTEN = 73
REPORT_NOT_WRITTEN = 74
INTERRUPTED = 130

SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


# What velmora-catalog asks the scanner to scan to see that it answers as a scanner does.
SCANNER_CHECK = "/proc/self/fd/velmora-catalog-check.vst3"

# The first lines of a scanner written in Python for a test: it answers that check as the
# scanner does, so that what the test makes it do stands for a plug-in's doing, not a broken scanner.
FAKE_SCANNER_START = ("#!/usr/bin/python3\nimport os, sys, time\npath = sys.argv[1]\n"
                      f"if path == {SCANNER_CHECK!r}:\n"
                      "    print('ERROR: Invalid or missing plugin path. Tried: ' + path)\n    sys.exit(1)\n")


@dataclass
class Run:
    status: int
    stdout: str
    stderr: str

    def json_lines(self):
        return [json.loads(line) for line in self.stdout.splitlines()]

    def outcomes(self):
        """{path: (outcome, types, signal)} from --json output, of the bundles that are there."""
        return {line["path"]: (line["outcome"], line["types"], line.get("signal"))
                for line in self.json_lines() if line["change"] != "removed"}

    def changes(self):
        """{path: change} from --json output."""
        return {line["path"]: line["change"] for line in self.json_lines()}


class Workspace:
    """A temporary folder with a scanner wrapper that logs the path of every scan it is given."""

    def __init__(self, add_cleanup):
        self.root = Path(tempfile.mkdtemp(prefix="velmora-catalog-test."))
        add_cleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.log = self.root / "scans.log"
        self.scanner = self.root / "scanner"
        self.write_scanner(SCANNER)
        self.catalog = self.root / "catalog.xml"
        self.program = CATALOG

    def write_scanner(self, scanner):
        self.scanner.write_text(f'#!/bin/sh\necho "$$ $1" >> "{self.log}"\nexec "{scanner}" "$@"\n')
        self.scanner.chmod(0o755)

    def open_to_others(self):
        """Opens the workspace to every user and runs the catalog and the scanner from copies in it,
        so that a test may run them as another user wherever the build is (a clone in /root is
        closed to others). Returns the environment for such runs: the sanitizers' suppression files
        it names are copied too."""
        self.root.chmod(0o777)
        programs = self.folder("programs")
        self.program = Path(shutil.copy2(CATALOG, programs))
        self.write_scanner(shutil.copy2(SCANNER, programs))
        environment = dict(os.environ)
        for name in SANITIZER_OPTIONS:
            if name not in environment:
                continue
            options = environment[name].split(":")
            for i, option in enumerate(options):
                key, _, value = option.partition("=")
                if key == "suppressions":
                    options[i] = f"{key}={shutil.copy2(value, programs / f'{name}.supp')}"
            environment[name] = ":".join(options)
        return environment

    def folder(self, name="plugins"):
        path = self.root / name
        path.mkdir(exist_ok=True)
        return path

    def copy_fixture(self, name, into, as_name=None):
        """Copies a fixture bundle (or file) into the folder, so a test may change it."""
        source = FIXTURES / name
        target = into / (as_name or Path(name).name)
        if source.is_dir():
            shutil.copytree(source, target, symlinks=False)
        else:
            shutil.copy2(source, target)
        return target

    def scans(self):
        """The bundles the scanner was started for since the log was last taken, in any order:
        not the check, before a run's first scan, that the scanner answers as one."""
        if not self.log.exists():
            return []
        lines = self.log.read_text().splitlines()
        self.log.unlink()
        return sorted(path for path in (line.split(" ", 1)[1] for line in lines) if path != SCANNER_CHECK)

    def scanner_log(self):
        """What the scanner logged since the log was last taken, leaving it there."""
        return self.log.read_text() if self.log.exists() else ""

    def scanner_checks(self):
        """How many times the scanner was asked whether it is one, since the log was last taken."""
        if not self.log.exists():
            return 0
        return sum(line.split(" ", 1)[1] == SCANNER_CHECK for line in self.log.read_text().splitlines())

    def scanner_pids(self):
        if not self.log.exists():
            return []
        return [int(line.split(" ", 1)[0]) for line in self.log.read_text().splitlines()]

    def command(self, *arguments, output=True, timeout=2):
        args = ["--scanner", str(self.scanner), "--timeout", str(timeout)]
        if output:
            args += ["--output", str(self.catalog)]
        return [str(self.program), *args, *map(str, arguments)]

    def run(self, *arguments, output=True, timeout=2, **options) -> Run:
        done = subprocess.run(self.command(*arguments, output=output, timeout=timeout), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, **options)
        return Run(done.returncode, done.stdout.decode(), done.stderr.decode())


def draw_on_terminal(command, columns, env=None, seconds=60):
    """(status, bytes) of a run whose standard error is a pseudo-terminal of this many columns:
    what it drew there, read until it closes the terminal, for at most `seconds`."""
    parent, child = pty.openpty()
    fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=child,
                               env={**os.environ, "TERM": "xterm", **(env or {})})
    os.close(child)
    drawn = b""
    try:
        deadline = time.monotonic() + seconds
        while select.select([parent], [], [], max(0.0, deadline - time.monotonic()))[0]:
            try:
                chunk = os.read(parent, 4096)
            except OSError:  # EIO: the run closed it
                break
            if not chunk:
                break
            drawn += chunk
        return process.wait(timeout=max(0.1, deadline - time.monotonic())), drawn
    finally:
        process.kill()
        process.wait()
        os.close(parent)


def read_back(catalog_file):
    """What a JUCE host's KnownPluginList holds after recreateFromXml of the file."""
    done = subprocess.run([str(READER), str(catalog_file)], capture_output=True, timeout=60, check=True)
    return json.loads(done.stdout)


@functools.lru_cache(maxsize=None)
def scanner_run(bundle):
    """The scanner's own run over the bundle, once per test process."""
    return subprocess.run([str(SCANNER), str(bundle)], capture_output=True, timeout=60)


def scanner_types(bundle):
    """(file, name, uid) of each type the scanner itself reports for the bundle."""
    done = scanner_run(bundle)
    if not done.stdout.startswith(b"<?xml"):
        return []
    root = ElementTree.fromstring(done.stdout.decode("ascii"))
    return tuple((p.get("file"), p.get("name"), p.get("uniqueId")) for p in root)


def ends_with_plugins_leak(bundle):
    """Whether the sanitized scanner's run over the bundle ends with status 1 for LeakSanitizer's
    report of memory that the plug-in's code alone allocated. The framework unloads the module,
    and the libraries it brought, before the check: what their globals held is then reported from
    frames in no module, so no suppression can name the plug-in. Which public plug-ins load, and so
    may do this, depends on the libraries the machine has."""
    done = scanner_run(bundle)
    report = done.stderr.decode(errors="replace")
    callers = re.findall(r"allocated from:\n +#0 .*\n +#1 (.*)", report)
    return (done.returncode == 1 and re.findall(r"==\d+==ERROR: (\w+)", report) == ["LeakSanitizer"]
            and "runtime error:" not in report and bool(callers)
            and all(caller.endswith("(<unknown module>)") for caller in callers))


def with_limits(limits=(), uid=None):
    """A preexec_fn that sets the resource limits and, given a user id, becomes that user."""
    def start():
        for limit, value in limits:
            resource.setrlimit(limit, (value, value))
        if uid is not None:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
    return start


def wait_for(predicate, seconds=10.0):
    """Whether the predicate comes true within the time, asked every 20 ms."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def process_exists(pid):
    """True while the process exists and is not a zombie."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state != "Z"


class CatalogTestCase(unittest.TestCase):
    def setUp(self):
        self.work = Workspace(self.addCleanup)
