#!/usr/bin/env python3
"""scripts/check-device-api on planted faults: each row adds a use of a platform name that
Android 9 lacks to a copy of the device code, and the check must refuse the copy, naming the
file, the line and the name; the unchanged copy is accepted."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-device-api")
LOOKUP = "    const android::sp<android::IBinder> binder = manager->checkService(kServiceName);\n"
WAIT = ("#include <binder/IServiceManager.h>\ninline bool velk_wait() {\n"
        "    return android::defaultServiceManager()->waitForService(android::String16(\"velk\"))"
        " != nullptr;\n}\n")

# (what is planted, file of the copy, its text, the replacement, the line named counted from the
# replaced text's first line, the name that the complaint gives).
CASES = [
    ("the service manager's wait", "src/service/Connection.cpp", LOOKUP,
     LOOKUP.replace("checkService", "waitForService"), 0,
     "android::IServiceManager::waitForService"),
    ("a declared service", "src/service/Connection.cpp", LOOKUP,
     LOOKUP + "    if (!manager->isDeclared(kServiceName)) return nullptr;\n", 1,
     "android::IServiceManager::isDeclared"),
    ("the free wait of a later release", "src/service/Connection.cpp", LOOKUP,
     "    (void)android::waitForService<IVelkService>(kServiceName);\n" + LOOKUP, 0,
     "android::waitForService"),
    ("a wait in a project header", "src/service/Connection.h", "namespace velk {\n",
     WAIT + "namespace velk {\n", 2, "android::IServiceManager::waitForService"),
    ("a tool's use of the binder", "frontend/velk.cpp", "#include \"velk.h\"\n",
     "#include \"velk.h\"\n#include <binder/IServiceManager.h>\n"
     "void velk_reset() { android::setDefaultServiceManager(nullptr); }\n", 2,
     "android::setDefaultServiceManager"),
]


class PlantedFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.copy = os.path.join(self.folder.name, "copy")

    def run_on_copy(self, path=None, old=None, new=None):
        shutil.rmtree(self.copy, ignore_errors=True)
        for folder in ("src", "include", "tools", "frontend"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(self.copy, folder))
        line = None
        if path is not None:
            with open(os.path.join(self.copy, path), encoding="utf-8") as f:
                text = f.read()
            self.assertIn(old, text, "the planted fault's place is gone")
            line = text.count("\n", 0, text.index(old)) + 1
            with open(os.path.join(self.copy, path), "w", encoding="utf-8") as f:
                f.write(text.replace(old, new, 1))
        done = subprocess.run([CHECK, "--root", self.copy], capture_output=True, text=True)
        return done, line

    def test_the_unchanged_copy_is_accepted(self):
        done, _ = self.run_on_copy()
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_each_fault_is_refused(self):
        for name, path, old, new, offset, refused in CASES:
            with self.subTest(name):
                done, line = self.run_on_copy(path, old, new)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(f"{path}:{line + offset}: {refused} is not among Android 9's",
                              done.stderr)


if __name__ == "__main__":
    unittest.main()
