"""A live strategy while its market-data server is killed, restarted and
stopped: the user gets a notice of each outage and recovery, no row is lost
or repeated, wait_update keeps its deadlines and Ctrl+C still interrupts."""

import os
import signal
import threading
import time

import pytest

from conftest import DAYS, SECOND, TICKS, epoch_nano, recorded_ticks
from test_md_server import BACK_NOTICE, DROPPED_NOTICE, LIVE_DAY, TICK_FIELDS, assert_rows_recorded

STOPPED_SECONDS = 10


def test_killed_restarted_and_stopped_server(data_folder, start_server, make_api, capsys):
    start = epoch_nano(DAYS[LIVE_DAY], 9, 10, 0)
    began = time.monotonic()
    server = start_server(data_folder, start_time=start)
    api = make_api(_md_url=server.url, _mock_date_time=start, disable_print=False)
    ticks = api.get_tick_serial(TICKS, 200)

    def now():
        return start + int((time.monotonic() - began) * SECOND)

    def run_until(done, seconds):
        until = time.monotonic() + seconds
        while not done() and time.monotonic() < until:
            api.wait_update(deadline=time.time() + 0.2)
        return done()

    def rows_past(moment):
        return lambda: int(ticks["datetime"].iloc[-1]) > moment + SECOND

    run_until(lambda: False, 1.5)
    server.process.kill()
    server.process.wait()
    run_until(lambda: False, 1)
    server = start_server(data_folder, start_time=now(), port=server.port)
    assert run_until(rows_past(now()), 15)

    # Stopped, the server answers nothing: its silence counts as a lost
    # connection, and the loop stays responsive.
    server.process.send_signal(signal.SIGSTOP)
    try:
        stopped = time.monotonic()
        late = []
        while time.monotonic() - stopped < STOPPED_SECONDS - 2:
            asked = time.monotonic()
            api.wait_update(deadline=time.time() + 0.3)
            late.append(time.monotonic() - asked - 0.3)
        assert max(late) < 0.2, late
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        interrupted = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            api.wait_update(deadline=time.time() + 30)
        assert time.monotonic() - interrupted < 2
        time.sleep(max(0.0, STOPPED_SECONDS - (time.monotonic() - stopped)))
    finally:
        server.process.send_signal(signal.SIGCONT)
    assert run_until(rows_past(now()), 15)

    assert_rows_recorded(ticks[ticks["datetime"] > 0], recorded_ticks(LIVE_DAY, DAYS[LIVE_DAY]),
                         TICK_FIELDS, TICKS)
    api.close()
    notices = [line for line in capsys.readouterr().out.splitlines()
               if line.endswith((DROPPED_NOTICE, BACK_NOTICE))]
    assert [line.endswith(BACK_NOTICE) for line in notices] == [False, True] * 2, notices
