"""A live strategy on an LkRizo account while its trade server is stopped with
SIGSTOP and later killed with SIGKILL and restarted: the strategy is told of
each drop and recovery, its deadlines hold while the server is silent, and no
order or fill is lost or doubled."""

import signal
import time

import pytest

import lumak2
from trade_server_support import (
    IN_SESSION,
    TradeServer,
    identity_folder,
    make_test_ca,
    notices_until,
    sign_in,
    wait_until,
)

FUTURE = "SHFE.cu2508"
RESTARTED = "交易服务器重启, 委托已撤销"


@pytest.fixture
def server(tmp_path, monkeypatch):
    folder = make_test_ca(tmp_path / "tls")
    monkeypatch.setenv("LUMAK2_TRADE_CA_FILE", str(folder / "ca.pem"))
    sign_in()
    srv = TradeServer(tmp_path, folder, identity_folder())
    srv.start()
    yield srv
    if srv.process is not None:
        srv.process.send_signal(signal.SIGCONT)
        srv.stop()


def test_stopped_and_killed_server_under_a_live_strategy(server, closing_lkapi, capsys):
    account = lumak2.LkRizo(_td_url=server.url)
    api = closing_lkapi(account=account, auth=sign_in(), _mock_date_time=IN_SESSION,
                        disable_print=False)
    key = account._account_key
    dropped = f"通知: 账户 {key} 与交易服务器的连接已断开, 正在重新连接: "
    back = f"通知: 账户 {key} 与交易服务器的连接已恢复."
    quote = api.get_quote(FUTURE)
    filled = api.insert_order(FUTURE, "BUY", "OPEN", 1, quote.upper_limit)
    resting = api.insert_order(FUTURE, "BUY", "OPEN", 2, quote.lower_limit)
    wait_until(api, lambda: filled.status == "FINISHED" and resting.status == "ALIVE")
    capsys.readouterr()

    # A silent server: every deadline is kept, and the link's pings find it
    # gone within seconds.
    server.process.send_signal(signal.SIGSTOP)
    stopped_at = time.monotonic()
    late = []
    seen_drop = False
    while time.monotonic() - stopped_at < 10:
        asked = time.monotonic()
        api.wait_update(deadline=time.time() + 0.2)
        late.append(time.monotonic() - asked - 0.2)
        seen_drop = seen_drop or dropped in capsys.readouterr().out
    assert max(late) < 1.0, late
    if not seen_drop:
        notices_until(api, capsys, dropped, seconds=5, whole=False)
    server.process.send_signal(signal.SIGCONT)
    notices_until(api, capsys, back, seconds=45)
    assert resting.status == "ALIVE" and filled.status == "FINISHED"

    # A killed server: on its restart the resting order is ended, the fill
    # is kept once, and the position is the one lot bought.
    server.kill()
    notices_until(api, capsys, dropped, seconds=15, whole=False)
    server.start()
    notices_until(api, capsys, back, seconds=45)
    wait_until(api, lambda: resting.status == "FINISHED")
    assert resting.last_msg == RESTARTED and resting.volume_left == 2
    assert filled.volume_left == 0
    trades = [t for t in api.get_trade().values() if t.order_id == filled.order_id]
    assert [t.volume for t in trades] == [1]
    assert api.get_position(FUTURE).pos_long == 1
