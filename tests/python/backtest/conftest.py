import os
import time

import pytest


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
