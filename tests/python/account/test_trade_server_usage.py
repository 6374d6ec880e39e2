"""What the trade server tells a new user: --mock-date-time, the one way to
try the remote set-up outside market hours, is in its usage and in the
module's."""

import pathlib
import socket
import subprocess

import pytest

from lumak2 import trade_server

REPO = pathlib.Path(__file__).resolve().parents[3]


def test_help_names_mock_date_time():
    shown = subprocess.run(trade_server.command(["--help"]), capture_output=True, text=True,
                           timeout=60)
    assert shown.returncode == 0
    assert "[--mock-date-time <纳秒时间戳>]" in shown.stdout
    assert "--mock-date-time  服务器时钟从此时刻" in shown.stdout
    assert "[--clock-origin <纳秒时间戳>]" in shown.stdout
    # One language throughout, as the connection limits' lines are.
    assert "usage" not in shown.stdout and "用法: lumak2-trade-server" in shown.stdout


@pytest.mark.parametrize("args,said", [
    (["--port", "abc"], "参数 --port 的值 abc 不是整数, 应为 0 到 65535 之间的整数"),
    (["--port", "90000"], "参数 --port 的值 90000 超出范围, 应为 0 到 65535 之间的整数"),
    # Before: "-1 不是整数".
    (["--port", "-1"], "参数 --port 的值 -1 超出范围, 应为 0 到 65535 之间的整数"),
    (["--mock-date-time", "xyz"], "参数 --mock-date-time 的值 xyz 不是整数, 应为 0 到 "
                                  "7258118400000000000 之间的整数"),
    (["--clock-origin", "-5"], "参数 --clock-origin 的值 -5 超出范围, 应为 0 到 "
                               "7258118400000000000 之间的整数"),
    (["--login-timeout", "abc"], "参数 --login-timeout 的值 abc 不是整数, 应为 1 到 86400 "
                                 "之间的整数"),
    (["--colour", "red"], "未知参数: --colour"),
    (["--journal", None], "参数 --journal 缺少取值"),
])
def test_a_bad_option_is_named_with_what_is_wrong(tmp_path, args, said):
    journal = ["--journal", str(tmp_path / "j.db")]
    args = journal + args if args[0] != "--journal" else []
    done = subprocess.run(trade_server.command(args), capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.splitlines()[0] == said
    assert not (tmp_path / "j.db").exists()


def test_a_start_that_fails_leaves_no_journal_behind(tmp_path):
    # The port of a listening socket is taken: the server cannot listen.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        done = subprocess.run(trade_server.command(
            ["--journal", str(tmp_path / "j.db"), "--port", str(taken.getsockname()[1]),
             "--data", str(REPO / "python" / "lumak2" / "data")]),
            capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert list(tmp_path.iterdir()) == []


def test_module_usage_names_mock_date_time():
    assert "[--mock-date-time EPOCH_NS]" in trade_server.__doc__
    assert "LkApi(_mock_date_time=...)" in trade_server.__doc__
