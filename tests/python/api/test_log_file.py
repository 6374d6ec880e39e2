import json
import os
import re
import signal
import stat
import subprocess
import sys

import pytest

import lumak2_testing as t
from conftest import IN_SESSION

FIRST_RECORD_KEYS = ["os", "python", "version", "level", "msg"]


@pytest.fixture
def temp_dir(tmp_path, monkeypatch):
    """The temporary folder the log set-up sees."""
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    return tmp_path


def first_record(path):
    with open(path, "rb") as f:
        return json.loads(f.readline(), object_pairs_hook=list)


def log_files(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


@pytest.mark.parametrize(
    "debug,expected",
    [
        (True, re.compile(rf"\d{{8}}_\d{{6}}-{os.getpid()}\.log")),
        ("relative.log", "relative.log"),
        (None, "None"),
    ],
    # Ids name the cases: parallel workers must collect the same test names.
    ids=["default-name", "relative", "none"],
)
def test_log_file_in_the_log_folder(make_api, temp_dir, debug, expected):
    api = make_api(debug=debug)
    folder = temp_dir / "lumak2" / "logs"
    assert t.log_dir(api) == str(folder)
    api.close()
    (name,) = log_files(folder)
    if isinstance(expected, str):
        assert name == expected
    else:
        assert expected.fullmatch(name)
    record = first_record(folder / name)
    assert [key for key, _ in record[:5]] == FIRST_RECORD_KEYS
    assert dict(record)["version"] == "2.3.3"
    assert dict(record)["msg"] == "process start"
    assert stat.S_IMODE((folder / name).stat().st_mode) == 0o600
    for each in (temp_dir / "lumak2", folder):
        assert stat.S_IMODE(each.stat().st_mode) == 0o700


def test_absolute_path_is_that_file(make_api, temp_dir, tmp_path_factory):
    target = tmp_path_factory.mktemp("elsewhere") / "strategy.log"
    make_api(debug=str(target)).close()
    assert [k for k, _ in first_record(target)[:5]] == FIRST_RECORD_KEYS


def test_false_writes_no_log(make_api, temp_dir):
    api = make_api(debug=False)
    assert t.log_dir(api) == ""
    assert not (temp_dir / "lumak2").exists()


def test_missing_parent_folder_opens_no_file(make_api, temp_dir):
    make_api(debug="no/such/folder.log").close()
    assert not (temp_dir / "lumak2" / "logs" / "no").exists()


def test_symlinked_last_component_is_not_followed(make_api, temp_dir):
    folder = temp_dir / "lumak2" / "logs"
    folder.mkdir(parents=True, mode=0o700)
    (temp_dir / "lumak2").chmod(0o700)
    victim = temp_dir / "victim.txt"
    victim.write_text("keep")
    (folder / "link.log").symlink_to(victim)
    make_api(debug="link.log").close()
    assert victim.read_text() == "keep"


def test_log_folder_that_is_a_symlink_is_refused(make_api, temp_dir):
    (temp_dir / "real").mkdir(mode=0o700)
    (temp_dir / "lumak2").symlink_to(temp_dir / "real")
    with pytest.raises(RuntimeError, match="不属于当前用户"):
        make_api(debug=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs to create a folder of another user")
def test_log_folder_of_another_user_is_refused(make_api, temp_dir):
    (temp_dir / "lumak2").mkdir(mode=0o700)
    os.chown(temp_dir / "lumak2", 4242, 4242)
    with pytest.raises(RuntimeError, match="不属于当前用户"):
        make_api(debug=True)


def test_only_the_attaching_object_detaches_the_log(make_api, temp_dir):
    owner = make_api(debug="owner.log")
    make_api(debug=False).close()
    # The owner's file is still attached, so a second log file is refused.
    with pytest.raises(RuntimeError) as raised:
        make_api(debug="second.log")
    assert str(raised.value) == "chain complete"
    owner.close()
    make_api(debug="third.log").close()
    assert log_files(temp_dir / "lumak2" / "logs") == ["owner.log", "third.log"]


def test_records_reach_the_file_as_they_come(make_api, temp_dir):
    """The first record is in the file while the object is open."""
    path = temp_dir / "live.log"
    make_api(debug=str(path))
    record = first_record(path)
    assert [key for key, _ in record[:5]] == FIRST_RECORD_KEYS


SIGNALLED = """
import sys, time
import lumak2
api = lumak2.LkApi(auth="api-tester,api-secret", debug=sys.argv[1], disable_print=True,
                   _mock_date_time={when})
print("ready", flush=True)
time.sleep(120)
"""


def test_sigterm_keeps_the_records_written(temp_dir):
    """A process ended by SIGTERM (no exit handlers run) keeps its records."""
    path = temp_dir / "signalled.log"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.Popen([sys.executable, "-c", SIGNALLED.format(when=IN_SESSION), str(path)],
                            stdout=subprocess.PIPE, text=True, env=env)
    try:
        for line in proc.stdout:  # past the disclaimer
            if line == "ready\n":
                break
        assert proc.poll() is None
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(30) == -signal.SIGTERM
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)
        proc.stdout.close()
    record = first_record(path)
    assert [key for key, _ in record[:5]] == FIRST_RECORD_KEYS
