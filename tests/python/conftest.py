import os
import sys
import tempfile

import pytest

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
