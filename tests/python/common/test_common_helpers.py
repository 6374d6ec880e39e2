import math
import os
import time

import pytest

import lumak2_testing as lt

SECOND = 1_000_000_000


@pytest.fixture
def foreign_tz(monkeypatch):
    """Runs a test with the process in a zone far from UTC+8."""
    monkeypatch.setenv("TZ", "America/New_York")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


@pytest.mark.parametrize(
    "ns, human, date",
    [
        (0, "1970-01-01 08:00:00.000000", "1970-01-01"),
        (16 * 3600 * SECOND, "1970-01-02 00:00:00.000000", "1970-01-02"),
        (SECOND + 999, "1970-01-01 08:00:01.000000", "1970-01-01"),
        (SECOND + 1000, "1970-01-01 08:00:01.000001", "1970-01-01"),
        (1709181296 * SECOND + 123_456_789, "2024-02-29 12:34:56.123456", "2024-02-29"),
    ],
)
def test_time_texts_are_utc_plus_8_under_a_foreign_zone(foreign_tz, ns, human, date):
    assert lt.epoch_nano_to_human_time(ns) == human
    assert lt.get_date_str(ns) == date


def test_now_as_string_uses_the_local_zone(foreign_tz):
    # The zone is 12 or 13 hours from UTC+8: a few seconds of slack for a
    # loaded machine (or a clock stepped back) still tell the zones apart.
    text = lt.now_as_string()
    stamp = time.mktime(time.strptime(text, "%Y%m%d_%H%M%S"))
    assert abs(stamp - time.time()) < 5


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (math.nan, math.nan, True),
        (math.nan, 0.0, False),
        (1.0, 1.0000005, True),
        (1.0, 1.000002, False),
        (math.inf, math.inf, True),
        (math.inf, -math.inf, False),
    ],
)
def test_double_equal(a, b, equal):
    assert lt.double_equal(a, b) is equal


@pytest.mark.parametrize(
    "text, trimmed",
    [(" \t\r\n a b \n", "a b"), ("   ", ""), (" 期货 ", "期货")],
)
def test_trim(text, trimmed):
    assert lt.trim(text) == trimmed


def test_process_facts():
    assert lt.get_pid() == os.getpid()
    assert os.path.samefile(lt.exe_path(), os.path.dirname(os.path.realpath("/proc/self/exe")))


def test_configs_path_under_home(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    path = lt.get_vexa_configs_path()
    assert path == str(tmp_path) + "/.local/lumak2/configs"
    assert os.path.isdir(path)


@pytest.mark.parametrize("home", [None, ""])
def test_configs_path_without_home(tmp_path, monkeypatch, home):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    if home is None:
        monkeypatch.delenv("HOME", raising=False)
    else:
        monkeypatch.setenv("HOME", home)
    assert lt.get_vexa_configs_path() == str(tmp_path / "lumak2" / "configs")
    assert not (tmp_path / "lumak2").exists()


def test_to_string_is_compact():
    assert lt.to_string('{ "a" : [1, "x"] , "b": null }') == '{"a":[1,"x"],"b":null}'


def test_trading_status_server_setting(monkeypatch):
    monkeypatch.delenv("LUMAK2_TRADING_STATUS_URL", raising=False)
    # Unset: the embedded service on loopback.
    assert lt.trading_status_server() == ""
    monkeypatch.setenv("LUMAK2_TRADING_STATUS_URL", "wss://127.0.0.1:9443/status")
    assert lt.trading_status_server() == "wss://127.0.0.1:9443/status"


def test_mac_address_comes_from_the_package_helper():
    import lumak2._utils

    text = lt.get_mac_address()
    assert text == lumak2._utils.get_mac_address()
    assert len(text.split(":")) == 6


def test_mac_address_passes_python_errors_and_converts_non_texts(monkeypatch):
    import lumak2._utils

    monkeypatch.setattr(lumak2._utils, "get_mac_address", lambda: 0x1234)
    assert lt.get_mac_address() == "4660"

    def broken():
        raise KeyError("no interface")

    monkeypatch.setattr(lumak2._utils, "get_mac_address", broken)
    with pytest.raises(KeyError):
        lt.get_mac_address()
