"""The relay-server and counter accounts: their login requests, their logins
against an engine whose address names no trade server, and the CTP
margin-rate query."""
import json
import time

import pytest

import lumak2
import lumak2_testing as lt

RANGE_ERROR = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
LOGIN_FAILED = "用户登录失败, "
# The engine takes a counter's front address for a trade server (gateway).
DISCONNECTED = LOGIN_FAILED + "与交易服务器的连接已断开. "
NOT_A_TRADE_SERVER = DISCONNECTED + "交易服务器地址错误: "
SECRET = "  pw with blanks  "

# Every counter class with what tells it apart: backend code, account type,
# whether its texts are trimmed, counter client product id.
COUNTERS = [
    ("LkCtp", 1, 3, False, "ORBEL_LK_1.0"),
    ("LkCtpMini", 2, 4, False, "orbel_lumak_01"),
    ("LkCtpSpot", 3, 5, False, "orbel_lumak_01"),
    ("LkJees", 4, 7, True, "orbel_lumak_01"),
    ("LkRohon", 5, 6, True, "orbel_lumak_01"),
    ("LkXOne", 6, 8, False, "orbel_lumak_01"),
    ("LkX1", 7, 9, False, "orbel_lumak_01"),
    ("LkUFX", 8, 10, False, "orbel_lumak_01"),
    ("LkFemas", 9, 11, False, "orbel_lumak_01"),
    ("LkFemas2", 10, 12, False, "orbel_lumak_01"),
    ("LkDstar", 11, 13, False, "orbel_lumak_01"),
    ("LkTap", 12, 14, False, "orbel_lumak_01"),
    ("LkXuntou", 13, 15, False, "orbel_lumak_01"),
    ("LkDtp", 14, 16, False, "orbel_lumak_01"),
    ("LkYida", 15, 17, True, "orbel_lumak_01"),
]
PYTHON_CLASSES = {"LkCtp", "LkCtpMini", "LkJees", "LkRohon", "LkYida"}
TEXTS = dict(td_url=" tcp://127.0.0.1:41205\t", broker_id=" 9999 ", app_id=" app\n",
             auth_code=" code ", user_name=" trader-7 ", password=SECRET)


def make_counter(name, **texts):
    """A counter account of class `name`: the Python class when the module has
    one, else the class made inside the testing module."""
    if name in PYTHON_CLASSES:
        return getattr(lumak2, name)(**texts)
    return lt.make_counter_account(name, **texts)


@pytest.mark.parametrize("name,backend,account_type,trims,product", COUNTERS)
def test_counter_login_request_fields(name, backend, account_type, trims, product):
    account = make_counter(name, **TEXTS)
    clean = {k: (v.strip() if trims and k != "password" else v) for k, v in TEXTS.items()}
    request = lt.login_request(account)
    assert request == {
        "account_type": account_type,
        "user_key": clean["user_name"],
        "backend": backend,
        "user_name": clean["user_name"],
        "password": SECRET,
        "broker_id": clean["broker_id"],
        "front_addresses": [clean["td_url"]],
        "product_info": product,
        "app_id": clean["app_id"],
        "auth_code": clean["auth_code"],
        "relay_broker_id": "",
        "relay_front_address": "",
        "client_product_id": "",
        "client_mac_address": "",
        "trading_unit": 0,
    }
    if name in PYTHON_CLASSES:
        assert account._account_key == clean["user_name"]
        assert isinstance(account, lumak2.LkBaseAccount)


@pytest.mark.parametrize("name,backend,account_type,trims,product", COUNTERS)
def test_counter_login_goes_to_the_engine_without_the_password(name, backend, account_type,
                                                               trims, product):
    account = make_counter(name, **TEXTS)
    error, logins = lt.log_in(account)
    # The counter's tcp address is no trade server's address.
    assert error.startswith(NOT_A_TRADE_SERVER)
    assert SECRET not in error
    assert len(logins) == 1
    sent = json.loads(logins[0])
    assert sent["backend"] == backend
    assert sent["product_info"] == product
    assert sent["front_addresses"] == [lt.login_request(account)["front_addresses"][0]]
    assert "password" not in sent and SECRET not in logins[0]
    assert "auth_code" not in sent


@pytest.mark.parametrize("name", sorted(PYTHON_CLASSES))
def test_python_counter_classes_have_empty_defaults(name):
    request = lt.login_request(getattr(lumak2, name)())
    assert request["user_key"] == "" and request["front_addresses"] == [""]


@pytest.mark.parametrize("name", ["LkCtp", "LkRohon"])
@pytest.mark.parametrize("unit,error", [(0, None), (1, None), (99, None), (100, RANGE_ERROR),
                                        (-1, RANGE_ERROR)])
def test_default_trading_unit(name, unit, error):
    cls = getattr(lumak2, name)
    if error:
        with pytest.raises(ValueError, match=error.replace(".", r"\.")):
            cls(user_name="u", default_trading_unit=unit)
        return
    assert lt.login_request(cls(user_name="u", default_trading_unit=unit))["trading_unit"] == unit


@pytest.mark.parametrize("name", ["LkJees", "LkYida", "LkCtpMini"])
def test_classes_without_a_unit_refuse_the_keyword(name):
    with pytest.raises(TypeError):
        getattr(lumak2, name)(user_name="u", default_trading_unit=1)


def test_base_account_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined"):
        lumak2.LkBaseAccount()


# ---- relay-server account -------------------------------------------------------


def test_relay_account_login_request():
    account = lumak2.LkAccount(" 9999 ", " 10086 ", SECRET, 0, " wss://127.0.0.1:1/trade ")
    request = lt.login_request(account)
    assert account._account_key == "10086"
    assert request["account_type"] == 2
    assert request["backend"] == 16
    assert request["user_key"] == request["user_name"] == "10086"
    assert request["password"] == SECRET
    assert request["relay_broker_id"] == "9999"
    assert request["relay_front_address"] == "wss://127.0.0.1:1/trade"
    assert request["client_product_id"] == "ORBEL_LK_1.0"
    assert request["client_mac_address"] == lumak2._utils.get_mac_address()
    assert request["broker_id"] == "" and request["front_addresses"] == []


def test_relay_account_with_address_logs_in_without_a_lookup():
    account = lumak2.LkAccount("9999", "10086", SECRET, _td_url="wss://127.0.0.1:1/trade")
    error, logins = lt.log_in(account)
    # Nothing listens at the address.
    assert error.startswith(DISCONNECTED)
    sent = json.loads(logins[0])
    assert sent["relay_front_address"] == "wss://127.0.0.1:1/trade"
    assert SECRET not in logins[0]


@pytest.mark.parametrize("unit,error", [(0, None), (1, None), (99, None), (100, RANGE_ERROR),
                                        (-1, RANGE_ERROR)])
def test_relay_account_trading_unit(unit, error):
    if error:
        with pytest.raises(ValueError):
            lumak2.LkAccount("9999", "10086", "pw", unit)
        return
    account = lumak2.LkAccount("9999", "10086", "pw", default_trading_unit=unit)
    assert lt.login_request(account)["trading_unit"] == unit


def test_relay_account_needs_its_three_texts():
    with pytest.raises(TypeError):
        lumak2.LkAccount("9999", "10086")


# ---- CTP: asynchronous login and margin rates -------------------------------------


def test_ctp_ignores_a_login_answer_after_its_wait_gave_up():
    login_error, late_error, logged = lt.late_ctp_login_answer(100)
    assert login_error == "wait given up"
    assert logged == 1
    assert late_error is None


def test_margin_rates_from_the_store_send_no_query():
    account = lumak2.LkCtp(user_name="ctp-user")
    rates, error, queries = lt.margin_rates(account, "SHFE.cu2508", stored=(0.08, 0.09))
    assert (rates, error, queries) == ([0.08, 0.09], None, [])


@pytest.mark.parametrize("symbol,exchange,instrument", [("SHFE.cu2508", "SHFE", "cu2508"),
                                                        ("cu2508", "cu2508", "cu2508")])
def test_failed_margin_query_raises_at_once(symbol, exchange, instrument):
    account = lumak2.LkCtp(user_name="ctp-user")
    started = time.monotonic()
    rates, error, queries = lt.margin_rates(account, symbol, fail_text="柜台未连接")
    assert time.monotonic() - started < 5
    assert rates is None
    assert error == "合约保证金率查询失败,柜台未连接"
    assert [json.loads(q) for q in queries] == [
        {"user_key": "ctp-user", "exchange_id": exchange, "instrument_id": instrument}]


def test_unserved_margin_query_fails_at_once():
    # No service of the engine answers the query.
    rates, error, queries = lt.margin_rates(lumak2.LkCtp(user_name="ctp-user"), "DCE.m2509")
    assert rates is None and error.startswith("合约保证金率查询失败,") and len(queries) == 1
