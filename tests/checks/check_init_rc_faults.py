#!/usr/bin/env python3
"""scripts/check-init-rc on planted faults: each row changes one thing in a copy of velk.rc,
and the check must refuse the copy, naming the faulty line and what is wrong there, with no
Python traceback; the unchanged copy is accepted."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-init-rc")
RC = os.path.join(ROOT, "tools", "velk-spool-prepare", "velk.rc")
SPOOL = "/data/local/velk/preboot.log"

MKDIR = "    mkdir /data/local/velk 0751 system system\n"
EXEC = "    exec_start velk-spool-prepare\n"
CHOWN = f"    chown 1203 system {SPOOL}\n"
CHMOD = f"    chmod 0260 {SPOOL}\n"
SERVICE = f"service velk-spool-prepare /system/bin/velk-spool-prepare {SPOOL}\n"

# (what is planted, text of velk.rc, its replacement, what the complaint says, line of the
# complaint counted from the replaced text's first line).
CASES = [
    ("exec_start, one too many", EXEC, "    exec_start velk-spool-prepare extra\n",
     "exec_start requires 1 argument", 0),
    ("exec_start, none", EXEC, "    exec_start\n", "exec_start requires 1 argument", 0),
    ("mkdir, none", MKDIR, "    mkdir\n", "mkdir requires between 1 and 4 arguments", 0),
    ("mkdir, five", MKDIR, "    mkdir /data/local/velk 0751 system system x\n",
     "mkdir requires between 1 and 4 arguments", 0),
    ("chown, one", CHOWN, f"    chown {SPOOL}\n", "chown requires between 2 and 3 arguments", 0),
    ("chown, four", CHOWN, f"    chown 1203 system {SPOOL} x\n",
     "chown requires between 2 and 3 arguments", 0),
    ("chmod, one", CHMOD, f"    chmod {SPOOL}\n", "chmod requires 2 arguments", 0),
    ("chmod, three", CHMOD, f"    chmod 0260 {SPOOL} x\n", "chmod requires 2 arguments", 0),
    ("user, none", "    user system\n", "    user\n", "user requires 1 argument", 0),
    ("user, two", "    user system\n", "    user system root\n", "user requires 1 argument", 0),
    ("group, none", "    group system\n", "    group\n",
     "group requires between 1 and 9 arguments", 0),
    ("oneshot, one", "    oneshot\n", "    oneshot now\n", "oneshot requires 0 arguments", 0),
    ("disabled, one", "    disabled", "    disabled now", "disabled requires 0 arguments", 0),
    ("seclabel, none", "    oneshot\n", "    oneshot\n    seclabel\n",
     "seclabel requires 1 argument", 1),
    ("oneshot twice", "    oneshot\n", "    oneshot\n    oneshot\n", "oneshot is given twice", 1),
    ("a keyword init lacks", CHOWN, f"    touch {SPOOL}\n" + CHOWN, "Invalid keyword 'touch'", 0),
    ("write empties the spool", CHOWN, f"    write {SPOOL} \"\"\n" + CHOWN,
     "quotes and backslashes are not read here", 0),
    ("write without quotes", CHOWN, f"    write {SPOOL} x\n" + CHOWN,
     "'write' onto the spool: it opens with O_TRUNC", 0),
    ("copy onto the spool", CHOWN, f"    copy /dev/null {SPOOL}\n" + CHOWN,
     "'copy' onto the spool: it opens with O_TRUNC", 0),
    ("a command in the service", "    oneshot\n", "    oneshot\n    mkdir /data/local/x\n",
     "Invalid keyword 'mkdir': a command, here in a service", 1),
    ("an option in the action", CHOWN, "    oneshot\n" + CHOWN,
     "Invalid keyword 'oneshot': an option of a service, here in an action", 0),
    ("a command before any section", "on post-fs-data\n",
     "chmod 0777 /data/local\non post-fs-data\n", "'chmod' is in no section (on or service)", 0),
    ("on without a trigger", "on post-fs-data\n", "on\n", "on needs a trigger", 0),
    ("a service without its program", SERVICE, "service velk-spool-prepare\n",
     "service needs a name and a program", 0),
    ("the service defined twice", "    disabled", "    disabled\n" + SERVICE,
     "service velk-spool-prepare is defined again", 1),
    ("a continued line", CHOWN, f"    chown 1203 \\\n        system {SPOOL}\n",
     "quotes and backslashes are not read here", 0),
    ("chmod before chown", CHOWN + CHMOD, CHMOD + CHOWN,
     "post-fs-data runs mkdir -> exec_start -> chmod -> chown", -3),
    ("a folder mode that is not octal", MKDIR, "    mkdir /data/local/velk 07x1 system system\n",
     "mode 07x1 is not an octal mode", 0),
    ("a folder others may write", MKDIR, "    mkdir /data/local/velk 0773 system system\n",
     "no one but its owner may write to the folder", 0),
    ("a spool others may read", CHMOD, f"    chmod 0264 {SPOOL}\n", "mode 0264: the owner", 0),
    ("a '#' within the spool's name", CHMOD, f"    chmod 0260 {SPOOL}#x # a comment\n",
     f"expected chmod MODE {SPOOL}", 0),
    ("another owner", CHOWN, f"    chown system system {SPOOL}\n",
     f"expected chown 1203 system {SPOOL}", 0),
    ("another service started", EXEC, "    exec_start velk-other\n",
     "exec_start velk-other: no such service here", 0),
]


def run_check(path):
    return subprocess.run([sys.executable, CHECK, path], capture_output=True, text=True)


class PlantedFaults(unittest.TestCase):
    def setUp(self):
        with open(RC, encoding="utf-8") as f:
            self.original = f.read()
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "velk.rc")

    def write(self, text):
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_real_script_is_accepted(self):
        self.write(self.original)
        done = run_check(self.path)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_each_fault_is_refused_with_its_line(self):
        for name, old, new, complaint, offset in CASES:
            with self.subTest(name):
                self.assertIn(old, self.original, "the planted fault's place is gone")
                at = self.original.index(old)
                line = self.original.count("\n", 0, at) + 1 + offset
                self.write(self.original.replace(old, new, 1))
                done = run_check(self.path)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertIn(f"{self.path}:{line}: {complaint}", done.stderr)
                # Every complaint names the file, so none is a crash's message.
                for text in done.stderr.splitlines():
                    self.assertTrue(text.startswith(f"{self.path}:"), text)


if __name__ == "__main__":
    unittest.main()
