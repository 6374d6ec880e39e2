"""Ids and symbols that no record can carry: a NUL is refused at once with
one message, a key that cannot be encoded is in no map, and a symbol that
names no instrument adds nothing to the positions."""

import time

import pytest

import lumak2
from conftest import OTHER_SYMBOL, SYMBOL

NUL_TEXT = "合约代码或编号中不能包含空字符 (NUL), 请检查参数是否输入正确."
NUL_SYMBOL = SYMBOL + "\0x"
NUL_ID = "id\0x"


@pytest.fixture
def api(make_api):
    return make_api(account=lumak2.LkSim(account_id="text-checks"))


@pytest.mark.parametrize("call", [
    lambda api: api.get_quote(NUL_SYMBOL),
    lambda api: api.get_quote_list([OTHER_SYMBOL, NUL_SYMBOL]),
    lambda api: api.get_kline_serial(NUL_SYMBOL, 60),
    lambda api: api.get_tick_serial(NUL_SYMBOL),
    lambda api: api.insert_order(NUL_SYMBOL, "BUY", "OPEN", 1),
    lambda api: api.cancel_order(NUL_ID),
    lambda api: api.get_position(NUL_SYMBOL),
    lambda api: api.get_order(NUL_ID),
    lambda api: api.get_trade(NUL_ID),
], ids=["get_quote", "get_quote_list", "kline", "tick", "insert_order", "cancel_order",
        "get_position", "get_order", "get_trade"])
def test_nul_in_a_request_is_refused_at_once(api, call):
    start = time.monotonic()
    with pytest.raises(ValueError) as raised:
        call(api)
    assert str(raised.value) == NUL_TEXT
    assert time.monotonic() - start < 5
    assert NUL_SYMBOL not in api.get_position()


def test_nul_in_an_account_id_is_refused_at_once():
    with pytest.raises(ValueError) as raised:
        lumak2.LkSim(account_id=NUL_ID)
    assert str(raised.value) == NUL_TEXT


@pytest.mark.parametrize("call", [
    lambda sim: sim.set_margin(NUL_SYMBOL, 1),
    lambda sim: sim.get_margin(NUL_SYMBOL),
    lambda sim: sim.set_commission(NUL_SYMBOL, 1),
    lambda sim: sim.get_commission(NUL_SYMBOL),
], ids=["set_margin", "get_margin", "set_commission", "get_commission"])
def test_nul_in_a_rate_symbol_is_refused_at_once(make_api, call):
    sim = lumak2.LkSim(account_id="nul-rates")
    make_api(account=sim)
    with pytest.raises(ValueError) as raised:
        call(sim)
    assert str(raised.value) == NUL_TEXT


@pytest.mark.parametrize("symbol", ["BAD.sym", "", "cu2508"])
def test_a_symbol_without_instrument_adds_no_position(api, symbol):
    positions = api.get_position()
    before = list(positions)
    position = api.get_position(symbol)
    assert isinstance(position, lumak2.Position)
    assert position.volume_long == 0
    assert list(positions) == before
    assert symbol not in positions
    api.wait_update(deadline=time.time() + 0.1)
    assert symbol not in positions


def test_a_known_symbol_keeps_its_position_in_the_map(api):
    positions = api.get_position()
    position = api.get_position(OTHER_SYMBOL)
    assert positions[OTHER_SYMBOL] is position
    assert api.get_position(OTHER_SYMBOL) is position


@pytest.mark.parametrize("key, lookup_error", [
    ("\ud800", KeyError),
    ("a\udfffb", KeyError),
    (b"bytes", TypeError),
    (7, TypeError),
])
def test_keys_that_cannot_be_record_keys_are_in_no_map(api, key, lookup_error):
    for record_map in (api.get_order(), api.get_trade(), api.get_position()):
        assert (key in record_map) is False
        assert (key in record_map.keys()) is False
        with pytest.raises(lookup_error):
            record_map[key]
