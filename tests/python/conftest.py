import os
import signal
import sys
import tempfile

import pytest

# The suite runs in parallel (pytest-xdist: one process per worker, each test
# in one of them, in no fixed order). A test must therefore:
# - listen on port 0 and learn the port it got (a server's "listening" line or
#   --port-file); fixed ports only in addresses nothing connects to;
# - write only under tmp_path / tmp_path_factory: never the source tree, the
#   build tree, a fixed temporary path or the interpreter's folder;
# - sign in against the identity store of its worker: HOME is a fresh folder
#   per worker process (below), shared by the tests of that worker, so a test
#   that needs an empty store or a user of its own sets HOME to its tmp_path
#   (monkeypatch) or uses a user name of its own;
# - change environment variables only with monkeypatch (they would stay set
#   for the later tests of the same worker);
# - allow for a machine busy with the other workers in any time limit.
# A test that cannot follow these runs alone after the parallel run:
# mark it `@pytest.mark.serial` with a comment saying why.

# A suite started in the background (`make test &`, some CI runners) inherits
# SIGINT ignored, and Python then installs no KeyboardInterrupt handler; the
# Ctrl+C tests need it.
signal.signal(signal.SIGINT, signal.default_int_handler)

# The identity store lives under HOME: keep the tests' sign-ins out of the
# user's own configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-test-home-")

# The package and the testing module are imported from the build tree
# (LUMAK2_PYTHONPATH, set by the Makefile) so tests see what was just built.
for path in reversed(os.environ.get("LUMAK2_PYTHONPATH", "").split(os.pathsep)):
    if path and path not in sys.path:
        sys.path.insert(0, path)


@pytest.fixture
def closing_lkapi():
    """Builds LkApi objects from the arguments given; closes them after the
    test. Folders' own `make_api` fixtures add their sign-in and clock."""
    import lumak2

    made = []

    def make(**kwargs):
        api = lumak2.LkApi(**kwargs)
        made.append(api)
        return api

    yield make
    for api in made:
        api.close()
