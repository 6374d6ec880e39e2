"""Sign-in against a local identity store that someone else planted or tampered
with. Each sign-in runs in a fresh interpreter with its own HOME / TMPDIR, so
a crash or a hang fails one test, and no real user folder is touched."""

import hashlib
import json
import os
import pathlib
import subprocess
import sys

import pytest

import lumak2

PLANTED_PASSWORD = "planted-pw"
NOT_PRIVATE = "拒绝使用"
DAMAGED = "本地身份信息文件已损坏"

SIGN_IN_SCRIPT = """
import sys
import lumak2
try:
    lumak2.LkAuth("victim", sys.argv[1])
    print("SIGNED IN")
except ValueError as e:
    print(e)
"""


def sign_in(tmp_path, password=PLANTED_PASSWORD, home=None):
    """Signs "victim" in from a fresh interpreter; HOME unset unless given,
    temporary folder `tmp_path`. Returns what the sign-in printed."""
    env = dict(os.environ, TMPDIR=str(tmp_path))
    env.pop("HOME", None)
    if home is not None:
        env["HOME"] = str(home)
    package = pathlib.Path(lumak2.__file__).parent.parent
    env["PYTHONPATH"] = os.pathsep.join([str(package), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", SIGN_IN_SCRIPT, password], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def store_text(iterations=1000):
    """A store in which "victim" signs in with PLANTED_PASSWORD."""
    salt = bytes(range(16))
    digest = hashlib.pbkdf2_hmac("sha256", PLANTED_PASSWORD.encode(), salt, iterations)
    user = {"user_id": "planted-id", "salt": salt.hex(), "iterations": iterations,
            "hash": digest.hex()}
    return json.dumps({"version": 1, "token_key": "ab" * 32, "users": {"victim": user}})


def plant(tmp_path, text=None, base_mode=0o700, configs_mode=0o700):
    """Writes a store into <tmp>/lumak2/configs, the folder used without HOME."""
    configs = tmp_path / "lumak2" / "configs"
    configs.mkdir(parents=True)
    (configs / "identity.json").write_text(store_text() if text is None else text)
    (configs / "identity.json").chmod(0o600)
    configs.chmod(configs_mode)
    (tmp_path / "lumak2").chmod(base_mode)
    return configs


def test_without_home_the_store_is_made_private_under_the_temporary_folder(tmp_path):
    assert sign_in(tmp_path, "own-pw") == "SIGNED IN"
    assert sign_in(tmp_path, "own-pw") == "SIGNED IN"
    assert "用户名或密码错误" in sign_in(tmp_path, "other-pw")
    for folder in (tmp_path / "lumak2", tmp_path / "lumak2" / "configs"):
        assert folder.stat().st_mode & 0o777 == 0o700


def test_own_private_store_without_home_signs_in(tmp_path):
    plant(tmp_path)
    assert sign_in(tmp_path) == "SIGNED IN"


def chown_to_another_user(path):
    os.chown(path, 4242, 4242)


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda tmp: (tmp / "lumak2" / "configs").chmod(0o777), id="store-folder-open"),
        pytest.param(lambda tmp: (tmp / "lumak2" / "configs").chmod(0o720), id="group-writable"),
        pytest.param(lambda tmp: (tmp / "lumak2").chmod(0o777), id="base-folder-open"),
        pytest.param(
            lambda tmp: chown_to_another_user(tmp / "lumak2" / "configs"),
            id="store-folder-of-another-user",
            marks=pytest.mark.skipif(os.geteuid() != 0, reason="needs to chown"),
        ),
        pytest.param(
            lambda tmp: chown_to_another_user(tmp / "lumak2"),
            id="base-folder-of-another-user",
            marks=pytest.mark.skipif(os.geteuid() != 0, reason="needs to chown"),
        ),
    ],
)
def test_store_planted_in_a_shared_folder_is_refused(tmp_path, change):
    configs = plant(tmp_path)
    change(tmp_path)
    out = sign_in(tmp_path)
    assert NOT_PRIVATE in out and "用户权限认证失败" in out
    assert (configs / "identity.json").read_text() == store_text()


def test_store_folder_that_is_a_symlink_is_refused(tmp_path):
    real = tmp_path / "elsewhere"
    real.mkdir(mode=0o700)
    (real / "identity.json").write_text(store_text())
    (tmp_path / "lumak2").mkdir(mode=0o700)
    (tmp_path / "lumak2" / "configs").symlink_to(real)
    assert NOT_PRIVATE in sign_in(tmp_path)


def test_store_under_home_keeps_working(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    assert sign_in(tmp_path, "own-pw", home=home) == "SIGNED IN"
    assert sign_in(tmp_path, "own-pw", home=home) == "SIGNED IN"
    assert not (tmp_path / "lumak2").exists()


DEEP = 1_000_000

def with_iterations(count):
    return store_text().replace('"iterations": 1000', f'"iterations": {count}')


# Store texts built when a case runs (parameters this long slow pytest down).
TAMPERED = {
    "deep-array": lambda: '{"version":1,"users":' + "[" * DEEP + "]" * DEEP + "}",
    "deep-object": lambda: '{"version":1,"users":' + '{"a":' * DEEP + "1" + "}" * (DEEP + 1),
    "deep-unclosed": lambda: "[" * DEEP,
    "huge-iterations": lambda: with_iterations(2**31 - 1),
    "zero-iterations": lambda: with_iterations(0),
    "negative-iterations": lambda: with_iterations(-5),
}


@pytest.mark.parametrize("case", TAMPERED)
def test_tampered_store_is_refused_as_damaged(tmp_path, case):
    plant(tmp_path, TAMPERED[case]())
    out = sign_in(tmp_path)
    assert DAMAGED in out and "用户权限认证失败" in out
