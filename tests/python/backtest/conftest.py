import os
import tempfile
import time

import pytest

# The identity store lives under HOME: keep the tests' sign-ins out of the
# user's own configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-backtest-home-")


@pytest.fixture
def tz():
    """Pins the process's local time zone for the test."""
    saved = os.environ.get("TZ")

    def pin(name):
        os.environ["TZ"] = name
        time.tzset()

    yield pin
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()
