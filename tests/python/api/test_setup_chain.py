import pytest

import lumak2
import lumak2_testing as t
from conftest import DISCLAIMER, IN_SESSION, NOT_READY, SYMBOL


@pytest.mark.parametrize(
    "kwargs,message",
    [
        ({"auth": None}, "用户权限认证失败, 请输入正确的Orbel账户信息."),
        ({"auth": 42}, "用户权限认证失败, 请输入正确的Orbel账户信息."),
        ({"account": (None,)}, "账户类型填写错误, 请检查参数是否输入正确."),
        ({"account": "LkSim"}, "账户类型填写错误, 请检查参数是否输入正确."),
        ({"account": []}, "账户列表为空, 请至少指定一个账户."),
        ({"web_gui": None}, "web_gui 参数类型错误, 请检查参数是否输入正确."),
        ({"web_gui": 0}, "web_gui 参数类型错误, 请检查参数是否输入正确."),
        ({"auth": ","}, "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orbel账户信息."),
    ],
)
def test_setup_failure_raises_after_the_disclaimer(kwargs, message, capsys):
    kwargs.setdefault("auth", "api-tester,api-secret")
    with pytest.raises(RuntimeError) as raised:
        lumak2.LkApi(disable_print=True, _mock_date_time=IN_SESSION, **kwargs)
    assert str(raised.value) == message
    # Printed whatever disable_print says, before any set-up step.
    assert capsys.readouterr().out.splitlines()[0].startswith(DISCLAIMER)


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
