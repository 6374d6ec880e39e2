"""A TargetPosTask of an account on the trade server: its resting order ended
by another hand (a cancel not its own, the server's restart) is placed again
once the session is back, a target changed while the server is down is
reached after it, a task made while the session reconnects waits for it, and
a changed target cancels the order it no longer wants."""

import time

import pytest

import lumak2
from trade_server_support import (
    IN_SESSION,
    TradeServer,
    identity_folder,
    notices_until,
    sign_in,
    step_for,
    wait_until,
)

FUTURE = "SHFE.cu2508"
RESTART_TEXT = "交易服务器重启, 委托已撤销"
RECONNECTING_TEXT = "与交易服务器的连接已断开, 正在重新连接: "


@pytest.fixture
def server(tmp_path, tls):
    sign_in()  # makes the identity store whose key signs the tokens
    # One clock across restarts: orders placed after a restart are stamped
    # after those before it, however long each run of the server took.
    srv = TradeServer(tmp_path, tls, identity_folder(),
                      options=["--clock-origin", str(time.time_ns())])
    srv.start()
    yield srv
    if srv.process is not None:
        srv.stop()


@pytest.fixture
def rizo_api(server, closing_lkapi):
    return closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                         _mock_date_time=IN_SESSION, disable_print=True)


def resting_buy_price(quote):
    """Buys 10 ticks above the lower limit (the order rests), sells at the
    lower limit (the order fills at the bid)."""
    def price(direction):
        ticks = 10 if direction == "BUY" else 0
        return quote.lower_limit + ticks * quote.price_tick
    return price


def orders_of(api):
    """(direction, offset, volume, volume left, status, last_msg) in the order placed."""
    placed = sorted(api.get_order().values(), key=lambda o: (o.insert_date_time, o.order_id))
    return [(o.direction, o.offset, o.volume_orign, o.volume_left, o.status, o.last_msg)
            for o in placed]


def start_resting_task(api, target):
    quote = api.get_quote(FUTURE)
    task = lumak2.TargetPosTask(api, FUTURE, price=resting_buy_price(quote))
    task.set_target_volume(target)
    wait_until(api, lambda: [o[4] for o in orders_of(api)] == ["ALIVE"])
    return task


def test_order_ended_by_a_cancel_and_by_a_restart_is_placed_again(server, rizo_api):
    api = rizo_api
    start_resting_task(api, 2)
    (first,) = api.get_order().values()
    api.cancel_order(first)
    wait_until(api, lambda: len(api.get_order()) == 2)
    server.stop()
    server.start()  # same port, same journal: the resting order is closed
    wait_until(api, lambda: len(api.get_order()) == 3 and orders_of(api)[2][4] == "ALIVE",
               seconds=120)
    assert orders_of(api) == [
        ("BUY", "OPEN", 2, 2, "FINISHED", "已撤单"),
        ("BUY", "OPEN", 2, 2, "FINISHED", RESTART_TEXT),
        ("BUY", "OPEN", 2, 2, "ALIVE", "报单成功"),
    ]


def test_target_changed_while_the_server_is_down_is_reached_after_it(server, rizo_api):
    api = rizo_api
    task = start_resting_task(api, 2)
    (first,) = api.get_order().values()
    server.stop()
    task.set_target_volume(-1)
    # The session reconnects meanwhile: the task waits, without a failure.
    step_for(api, 3)
    server.start()
    position = api.get_position(FUTURE)
    wait_until(api, lambda: position.pos == -1 and len(api.get_order()) == 2, seconds=120)
    (second,) = [o for o in api.get_order().values() if o.order_id != first.order_id]
    assert (first.status, first.volume_left, first.last_msg) == ("FINISHED", 2, RESTART_TEXT)
    assert (second.direction, second.offset, second.volume_orign, second.volume_left,
            second.last_msg) == ("SELL", "OPEN", 1, 0, "全部成交")


def test_task_made_while_the_session_reconnects_waits_for_it(server, closing_lkapi, capsys):
    account = lumak2.LkRizo(_td_url=server.url)
    api = closing_lkapi(account=account, auth=sign_in(), _mock_date_time=IN_SESSION)
    quote = api.get_quote(FUTURE)
    server.stop()
    notices_until(api, capsys, f"通知: 账户 {account._account_key} {RECONNECTING_TEXT}",
                  whole=False)
    # Made after the session said it lost its link: its order waits for the
    # session, rather than being refused by it.
    task = lumak2.TargetPosTask(api, FUTURE, price=resting_buy_price(quote))
    task.set_target_volume(-1)
    step_for(api, 3)
    assert orders_of(api) == []
    server.start()
    position = api.get_position(FUTURE)
    wait_until(api, lambda: position.pos == -1, seconds=120)
    assert orders_of(api) == [("SELL", "OPEN", 1, 0, "FINISHED", "全部成交")]


def test_task_of_a_new_login_beside_a_reconnecting_one_is_pursued(server, closing_lkapi,
                                                                   capsys):
    # A first login of the account is left reconnecting (it does not step
    # again); a new login of the same account in the process replaces its
    # session: the link is back, and a task of the new login trades at once.
    account = lumak2.LkRizo(_td_url=server.url)
    first = closing_lkapi(account=account, auth=sign_in(), _mock_date_time=IN_SESSION)
    key = account._account_key
    first.get_quote(FUTURE)
    server.stop()
    notices_until(first, capsys, f"通知: 账户 {key} {RECONNECTING_TEXT}", whole=False)
    server.start()
    # The new login comes a minute later: the process's clock runs on.
    api = closing_lkapi(account=lumak2.LkRizo(_td_url=server.url), auth=sign_in(),
                        _mock_date_time=IN_SESSION + 60 * 1_000_000_000)
    notices_until(api, capsys, f"通知: 账户 {key} 与交易服务器的连接已恢复.")
    task = lumak2.TargetPosTask(api, FUTURE, price=resting_buy_price(api.get_quote(FUTURE)))
    task.set_target_volume(-1)
    position = api.get_position(FUTURE)
    wait_until(api, lambda: position.pos == -1, seconds=120)
    assert orders_of(api) == [("SELL", "OPEN", 1, 0, "FINISHED", "全部成交")]


def test_changed_target_cancels_the_resting_order_at_once(rizo_api):
    api = rizo_api
    task = start_resting_task(api, 3)
    task.set_target_volume(-1)
    position = api.get_position(FUTURE)
    wait_until(api, lambda: position.pos == -1 and len(api.get_order()) == 2)
    step_for(api, 1)
    assert orders_of(api) == [
        ("BUY", "OPEN", 3, 3, "FINISHED", "已撤单"),
        ("SELL", "OPEN", 1, 0, "FINISHED", "全部成交"),
    ]
