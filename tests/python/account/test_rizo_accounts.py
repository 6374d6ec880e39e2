"""The simulated-trading service accounts: construction, keys, the trading
unit check and a login that fails on an unreachable trade server."""

import pytest

import lumak2
import lumak2_testing

ACCOUNT_CLASSES = [lumak2.LkRizo, lumak2.LkRizoStock]
# Nothing listens on port 1 of the loopback host.
DEAD_URL = "ws://127.0.0.1:1/trade"


@pytest.mark.parametrize("cls", ACCOUNT_CLASSES)
def test_accounts_derive_from_the_base_and_start_without_a_key(cls):
    account = cls()
    assert isinstance(account, lumak2.LkBaseAccount)
    assert account._account_key == ""


@pytest.mark.parametrize("cls", ACCOUNT_CLASSES)
@pytest.mark.parametrize(
    "unit,accepted", [(0, True), (1, True), (99, True), (100, False), (-1, False)]
)
def test_default_trading_unit_range(cls, unit, accepted):
    if accepted:
        cls(default_trading_unit=unit, _td_url=DEAD_URL)
        return
    with pytest.raises(ValueError, match="交易单元指定错误"):
        cls(default_trading_unit=unit)


@pytest.mark.parametrize("cls", ACCOUNT_CLASSES)
def test_login_to_an_unreachable_server_fails_with_the_login_text(cls):
    with pytest.raises(RuntimeError, match="^用户登录失败, "):
        lumak2.LkApi(account=cls(_td_url=DEAD_URL), auth="rizo-tester,rizo-secret",
                     disable_print=True)
    # A failed securities login leaves the class's own methods in place.
    assert lumak2.LkApi.insert_order is not lumak2.LkApi._insert_stock_order


def test_login_requests_name_the_service_brokers():
    futures, securities = lumak2.LkRizo(_td_url=DEAD_URL), lumak2.LkRizoStock(_td_url=DEAD_URL)
    for account in (futures, securities):
        with pytest.raises(RuntimeError, match="^用户登录失败, "):
            lumak2.LkApi(account=account, auth="rizo-tester,rizo-secret", disable_print=True)
    futures_request = lumak2_testing.login_request(futures)
    assert (futures_request["relay_broker_id"], futures_request["backend"],
            futures_request["relay_front_address"]) == ("Rizo模拟", 16, DEAD_URL)
    key = securities._account_key
    assert key.endswith("-sim-securities")
    assert lumak2_testing.stock_login_request(securities) == {
        "user_key": key, "backend": 1, "user_name": key, "password": key,
        "front_address": DEAD_URL, "broker_id": "Rizo股票模拟"}
