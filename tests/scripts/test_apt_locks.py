# SPDX-License-Identifier: ISC
"""The bootstrap waits for apt's locks that another program holds, and says so once: here on the
private package lists of a clone made for the test, whose source list is empty, so nothing is
fetched and the machine's own apt is not touched."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

COMMON = Path(__file__).parents[2] / "scripts" / "lib" / "common.sh"

# Holds an fcntl lock on the file, as apt and dpkg take theirs, until its standard input closes.
HOLD = "import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT); fcntl.lockf(fd, fcntl.LOCK_EX);" \
       " print(flush=True); sys.stdin.read()"


class PrivateAptWaitsForItsLocks(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="velmora-apt-locks."))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        apt = self.root / ".cache" / "apt"
        for folder in ("sources.list.d", "lists/partial", "cache/archives/partial"):
            (apt / folder).mkdir(parents=True)
        (apt / "sources.list").write_text("")
        self.lock = apt / "lists" / "lock"

    def hold(self, path):
        holder = subprocess.Popen([sys.executable, "-c", HOLD, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def release():
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()
        self.addCleanup(release)
        holder.stdout.readline()
        holder.name = Path(f"/proc/{holder.pid}/comm").read_text().strip()
        return holder

    def update(self, timeout=1800):
        script = f'root="$0"; source "{COMMON}"; apt_lock_timeout={timeout}; trixie_apt update > /dev/null; echo "status $?"'
        return subprocess.Popen(["bash", "-c", script, self.root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def test_an_update_waits_while_another_program_holds_the_lists_lock_and_says_so_once(self):
        holder = self.hold(self.lock)
        update = self.update()
        time.sleep(2)
        self.assertIsNone(update.poll(), "the update did not wait for the lock")

        holder.stdin.close()
        holder.wait()
        stdout, stderr = update.communicate(timeout=60)

        self.assertEqual(stdout, "status 0\n")
        self.assertEqual(stderr, f"bootstrap: waiting for {holder.name} (process {holder.pid}), which holds {self.lock}\n")

    def test_an_update_gives_up_when_the_lock_is_held_past_the_time_limit(self):
        holder = self.hold(self.lock)
        started = time.monotonic()
        stdout, stderr = self.update(timeout=1).communicate(timeout=60)

        self.assertEqual(stdout, "status 1\n")
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(stderr, f"bootstrap: waiting for {holder.name} (process {holder.pid}), which holds {self.lock}\n"
                                 f"bootstrap: gave up after 1 s: {holder.name} (process {holder.pid}) still holds"
                                 f" {self.lock}; try again once it is done\n")

    def test_with_no_lock_held_the_update_runs_at_once_and_says_nothing(self):
        os.close(os.open(self.lock, os.O_CREAT | os.O_RDWR))
        stdout, stderr = self.update().communicate(timeout=60)

        self.assertEqual((stdout, stderr), ("status 0\n", ""))


if __name__ == "__main__":
    unittest.main()
