"""What the trade server tells a new user: --mock-date-time, the one way to
try the remote set-up outside market hours, is in its usage and in the
module's."""

import subprocess

from lumak2 import trade_server


def test_help_names_mock_date_time():
    shown = subprocess.run(trade_server.command(["--help"]), capture_output=True, text=True,
                           timeout=60)
    assert shown.returncode == 0
    assert "[--mock-date-time EPOCH_NS]" in shown.stdout
    assert "--mock-date-time EPOCH_NS  start the server's clock at this time" in shown.stdout


def test_module_usage_names_mock_date_time():
    assert "[--mock-date-time EPOCH_NS]" in trade_server.__doc__
    assert "LkApi(_mock_date_time=...)" in trade_server.__doc__
