#!/usr/bin/env python3
"""scripts/check-sepolicy on planted faults: each row changes one thing in a copy of sepolicy/
or of the base it compiles with (tests/sepolicy/), and the check must refuse the copy with the
line that names the fault; the unchanged copy is accepted. Android 9's answers stay the
project's copy: the faults are in what is held to them."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-sepolicy")

# (what is planted, file of the copy, its text, the replacement, what the complaint says).
CASES = [
    ("the rule on finding the service lets shell in, as it first landed",
     "sepolicy/velk_sender.te", "{ appdomain -shell -system_app -traceur_app }",
     "{ appdomain -system_app -traceur_app }",
     "violated by allow shell velk_service:service_manager { find }"),
    ("shell is no app in the base, which hides that clash",
     "tests/sepolicy/platform.te", "netdomain, appdomain;\ntype system_app",
     "netdomain;\ntype system_app", "sepolicy: shell: attributes coredomain domain "
     "mlstrustedsubject netdomain; Android 9 gives it appdomain coredomain domain"),
    ("init's rights on every file type smaller than Android 9's",
     "tests/sepolicy/platform.te", "file_type:file { create getattr open read relabelfrom",
     "file_type:file { create getattr open read",
     "sepolicy: init velk_spool_file:file: lacks relabelfrom, which Android 9 has"),
    ("incidentd does not find system_server's services",
     "tests/sepolicy/platform.te", "allow incidentd system_server_service:service_manager find;",
     "", "sepolicy: incidentd velk_service:service_manager: lacks find, which Android 9 has"),
    ("a core daemon granted the service",
     "sepolicy/velk_sender.te", "binder_use(velk_sender)",
     "binder_use(velk_sender)\nallow native_daemon velk_service:service_manager find;",
     "sepolicy: native_daemon velk_service:service_manager: granted find, which Android 9 lacks"),
    ("a sender that reads the spool",
     "sepolicy/velk_sender.te", "velk_spool_file:file { open append lock }",
     "velk_spool_file:file { open append lock read }",
     "sepolicy: example_sender velk_spool_file:file: granted read, which a sender lacks"),
    ("a sender that cannot call system_server",
     "sepolicy/velk_sender.te", "binder_call(velk_sender, system_server)", "",
     "sepolicy: example_sender: a sender, but may not call system_server"),
    ("an app in appdomain that Android 9 lacks",
     "tests/sepolicy/platform.te", "type native_daemon, domain, coredomain;",
     "type native_daemon, domain, coredomain, appdomain;",
     "sepolicy: appdomain: holds native_daemon, which Android 9's lacks"),
]


class PlantedFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def run_on_copy(self, path=None, old=None, new=None):
        copy = os.path.join(self.folder.name, "copy")
        shutil.rmtree(copy, ignore_errors=True)
        for folder in ("sepolicy", "tests/sepolicy"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(copy, folder))
        if path is not None:
            with open(os.path.join(copy, path), encoding="utf-8") as f:
                text = f.read()
            self.assertIn(old, text, "the planted fault's place is gone")
            with open(os.path.join(copy, path), "w", encoding="utf-8") as f:
                f.write(text.replace(old, new, 1))
        return subprocess.run([sys.executable, CHECK, "--policy", os.path.join(copy, "sepolicy"),
                               "--base", os.path.join(copy, "tests/sepolicy")],
                              capture_output=True, text=True)

    def test_the_unchanged_copy_is_accepted(self):
        done = self.run_on_copy()
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_each_fault_is_refused(self):
        for name, path, old, new, complaint in CASES:
            with self.subTest(name):
                done = self.run_on_copy(path, old, new)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertIn(complaint, done.stderr)


if __name__ == "__main__":
    unittest.main()
