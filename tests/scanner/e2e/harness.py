# SPDX-License-Identifier: ISC
"""Runs the built scanner as a host would and hands back exactly what it wrote.

The test build passes the locations through the environment:
  VELMORA           the scanner executable
  VELMORA_FIXTURES  the folder the fixture plug-ins are built into
  VELMORA_PLUGINS   the folder holding the public VST3 bundles fetched by scripts/bootstrap
"""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

SCANNER = Path(os.environ["VELMORA"])
FIXTURES = Path(os.environ.get("VELMORA_FIXTURES", "/nonexistent"))
PLUGINS = Path(os.environ.get("VELMORA_PLUGINS", "/nonexistent"))

INVALID_PATH = b"ERROR: Invalid or missing plugin path. Tried: "
UNSUPPORTED = b"ERROR: Unsupported format or architecture (e.g. Intel plugin on Apple Silicon).\n"
FAILED_TO_LOAD = b"ERROR: Failed to load (Missing dependencies, missing iLok/License, or broken binary).\n"


@dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes


def scan(*arguments, timeout=60) -> Run:
    """Runs the scanner with the arguments (str, bytes or Path), with no standard input."""
    args = [os.fsencode(a) for a in arguments]
    done = subprocess.run([os.fsencode(SCANNER), *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout)
    return Run(done.returncode, done.stdout, done.stderr)


def document_text(stdout: bytes) -> str:
    """The document's text: stdout without the final end-of-line, which is not part of it."""
    assert stdout.endswith(b"\r\n\n"), stdout[-40:]
    return stdout[:-1].decode("ascii")
