"""Calls against a trade server that stops answering (SIGSTOP: alive, its
connections open) end within the bounds the README states: an order waits
for the connection's pings to count the server lost (6 s), a new LkApi's
login for its time-out (10 s)."""

import signal
import time

import lumak2
from trade_server_support import IN_SESSION, TradeServer, identity_folder, sign_in

FUTURE = "SHFE.cu2508"
LOGIN_TIMED_OUT = "用户登录失败, 接收数据超时，请检查客户端及网络是否正常."


def test_calls_on_a_stopped_trade_server_end_within_their_bounds(tmp_path, closing_lkapi):
    sign_in()
    server = TradeServer(tmp_path, None, identity_folder())
    server.start()
    try:
        api = closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                            _mock_date_time=IN_SESSION, disable_print=True)
        quote = api.get_quote(FUTURE)
        server.process.send_signal(signal.SIGSTOP)
        start = time.monotonic()
        api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.upper_limit)
        ordered = time.monotonic() - start
        # Pinged after 3 s of silence, lost after 6 s; on a loaded machine a
        # little later.
        assert 5.0 <= ordered < 20.0, ordered
        api.close()

        start = time.monotonic()
        try:
            closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                          _mock_date_time=IN_SESSION, disable_print=True)
            raise AssertionError("logged in to a stopped server")
        except RuntimeError as error:
            assert str(error) == LOGIN_TIMED_OUT
        assert 9.5 <= time.monotonic() - start < 30.0
    finally:
        server.process.send_signal(signal.SIGCONT)
        server.stop()
