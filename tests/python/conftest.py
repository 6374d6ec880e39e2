import os
import sys
import tempfile

# The identity store lives under HOME: keep the tests' sign-ins out of the
# user's own configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-test-home-")

# The package and the testing module are imported from the build tree
# (LUMAK2_PYTHONPATH, set by the Makefile) so tests see what was just built.
for path in reversed(os.environ.get("LUMAK2_PYTHONPATH", "").split(os.pathsep)):
    if path and path not in sys.path:
        sys.path.insert(0, path)
