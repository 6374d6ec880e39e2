import socket

import pytest

import lumak2
import lumak2_testing as t
from conftest import DISCLAIMER, IN_SESSION, NOT_READY, SYMBOL


class UnreadableList(list):
    """An account list whose iteration fails."""

    def __iter__(self):
        raise ValueError("账户列表不可读")


class InterruptedList(list):
    def __iter__(self):
        raise KeyboardInterrupt


class UnprintableDebug:
    def __str__(self):
        raise ValueError("debug 无法转换为文本")


class TextlessError(Exception):
    pass


class TextlessList(list):
    def __iter__(self):
        raise TextlessError


class UnprintableError(Exception):
    def __str__(self):
        raise ValueError("no text")


class UnprintableErrorList(list):
    def __iter__(self):
        raise UnprintableError


# Each failure of the set-up: its arguments, its RuntimeError text and, for a
# failure that Python raised, the class of the error chained as its cause.
@pytest.mark.parametrize(
    "kwargs,message,cause",
    [
        ({"auth": None}, "用户权限认证失败, 请输入正确的Orbel账户信息.", None),
        ({"auth": 42}, "用户权限认证失败, 请输入正确的Orbel账户信息.", None),
        ({"auth": ","}, "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orbel账户信息.", None),
        ({"account": (None,)}, "账户类型填写错误, 请检查参数是否输入正确.", None),
        ({"account": "LkSim"}, "账户类型填写错误, 请检查参数是否输入正确.", None),
        ({"account": []}, "账户列表为空, 请至少指定一个账户.", None),
        ({"account": UnreadableList([None])}, "账户列表不可读", ValueError),
        ({"account": TextlessList([None])}, "TextlessError", TextlessError),
        ({"account": UnprintableErrorList([None])}, "UnprintableError", UnprintableError),
        ({"account": [lumak2.LkSim(account_id="twin"), lumak2.LkSim(account_id="twin")]},
         "账户 ID 重复: twin, 同一个 LkApi 实例中的账户 ID 不能相同.", None),
        ({"backtest": 5}, "backtest 参数类型错误, 请传入 LkBacktest 对象.", None),
        ({"debug": UnprintableDebug()}, "debug 无法转换为文本", ValueError),
        ({"web_gui": None}, "web_gui 参数类型错误, 请检查参数是否输入正确.", None),
        ({"web_gui": 0}, "web_gui 参数类型错误, 请检查参数是否输入正确.", None),
        ({"web_gui": "127.0.0.1:"}, "stoi", None),
        ({"web_gui": ":70000"}, 'web_gui 参数的端口须是 0 至 65535 之间的整数: ":70000"', None),
        ({"web_gui": ":-1"}, 'web_gui 参数的端口须是 0 至 65535 之间的整数: ":-1"', None),
    ],
)
def test_setup_failure_raises_runtime_error_after_the_disclaimer(kwargs, message, cause, capsys):
    kwargs.setdefault("auth", "api-tester,api-secret")
    with pytest.raises(RuntimeError) as raised:
        lumak2.LkApi(disable_print=True, _mock_date_time=IN_SESSION, **kwargs)
    assert str(raised.value) == message
    if cause is None:
        assert raised.value.__cause__ is None
    else:
        assert type(raised.value.__cause__) is cause
    # Printed whatever disable_print says, before any set-up step.
    assert capsys.readouterr().out.splitlines()[0].startswith(DISCLAIMER)


def test_web_gui_on_a_busy_port_fails_and_leaves_nothing_open(make_api):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        with pytest.raises(RuntimeError) as raised:
            make_api(web_gui=f"127.0.0.1:{port}")
        assert str(raised.value) == "[Errno 98] Address already in use"
        assert isinstance(raised.value.__cause__, OSError)
    # The failed object closed the engine: the next one gets a fresh one.
    assert make_api().wait_update(deadline=1.0) is False


def test_ctrl_c_during_the_set_up_stays_keyboard_interrupt(make_api):
    with pytest.raises(KeyboardInterrupt):
        make_api(account=InterruptedList([None]))
    assert make_api().wait_update(deadline=1.0) is False


def test_tuple_of_accounts_fails_where_a_list_is_accepted(make_api):
    sim = lumak2.LkSim(account_id="tuple-sim")
    with pytest.raises(RuntimeError, match="账户类型填写错误"):
        make_api(account=(sim,))
    api = make_api(account=[sim])
    assert t.account_keys(api) == ["tuple-sim"]


@pytest.mark.parametrize(
    "user,auth_text,password",
    [
        ("split-plain", "split-plain,pw-1", "pw-1"),
        ("split-nocomma", "split-nocomma", "split-nocomma"),
        ("split-two", "split-two,pw,tail", "pw,tail"),
    ],
)
def test_auth_text_is_split_at_the_first_comma(make_api, user, auth_text, password):
    make_api(auth=auth_text)
    # The first sign-in enrolled the user with that password; only the same
    # password signs in again.
    lumak2.LkAuth(user, password)
    with pytest.raises(ValueError, match="用户权限认证失败"):
        lumak2.LkAuth(user, password + "x")


def test_auth_object_is_accepted(make_api):
    auth = lumak2.LkAuth("object-user", "object-pw")
    api = make_api(auth=auth)
    assert api.wait_update(deadline=1.0) is False


def test_default_account_is_one_lksim(make_api):
    api = make_api()
    assert t.account_keys(api) == ["LKSIM"]


def test_two_objects_share_one_engine(make_api):
    first, second = make_api(), make_api()
    assert t.engine_address(first) == t.engine_address(second)


def test_calls_after_close_raise(make_api):
    api = make_api()
    api.close()
    for call in (
        lambda: api.wait_update(),
        lambda: api.wait_update(deadline=1.0),
        lambda: api.get_quote(SYMBOL),
        lambda: api.get_quote_list([SYMBOL]),
    ):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == NOT_READY
    api.close()  # a second close changes nothing


def test_closing_one_object_closes_the_engine_it_shares(make_api):
    first, second = make_api(), make_api()
    first.close()
    with pytest.raises(RuntimeError, match=NOT_READY):
        second.wait_update(deadline=1.0)


def test_a_later_object_gets_a_fresh_engine(make_api):
    first = make_api()
    closed_engine = t.engine_address(first)
    first.close()
    later = make_api()
    assert t.engine_address(later) != closed_engine
    assert later.wait_update(deadline=1.0) is False


def test_connection_notice_once_unless_disabled(make_api, capsys):
    make_api(disable_print=False)
    out = capsys.readouterr().out
    assert out.count("通知: 与合约服务器的网络连接已建立.") == 1
    make_api(disable_print=True)
    assert "通知: 与合约服务器的网络连接已建立." not in capsys.readouterr().out


def test_request_ids_follow_the_seed(make_api):
    api = make_api(_srandom=2147483647)
    info = [e for e in t.command_log(t.engine_of(api)) if e["command_id"] == 20001]
    # The instrument information of the market is the object's first request.
    assert info[0]["request_id"] == "16807"


def test_market_instrument_information_failure(make_api):
    api = make_api()
    t.fail_command(t.engine_of(api), 20001, 7, "no catalogue")
    try:
        with pytest.raises(RuntimeError) as raised:
            make_api()
        assert str(raised.value) == "订阅合约信息失败."
    finally:
        t.clear_command_faults(t.engine_of(api))
