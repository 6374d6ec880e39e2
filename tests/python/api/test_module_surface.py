import lumak2

# The module's attributes in the order the module definition sets them.
MODULE_ORDER = [
    "__doc__", "LkMarketMaker", "LkBacktest", "BacktestFinished", "LkBaseAccount", "LkAccount",
    "LkRizo", "LkSim", "LkCtp", "LkRohon", "LkJees", "LkYida", "LkCtpMini", "LkRizoStock",
    "TargetPosTask", "Quote", "TradingStatus", "Order", "Orders", "Trade", "Trades", "Account",
    "Position", "Positions", "SecurityAccount", "SecurityPosition", "SecurityPositions",
    "SecuritiesOrder", "SecuritiesOrders", "SecuritiesTrade", "SecuritiesTrades", "LkAuth",
    "LkApi", "__version__",
]


# What Python's import sets on an extension module around its definition,
# and the classes of the map classes' keys(), values() and items() views,
# which pybind11 sets beside the first map class.
NOT_DEFINED_HERE = {"__name__", "__package__", "__loader__", "__spec__", "__file__", "KeysView",
                    "ValuesView", "ItemsView"}


def test_module_attribute_order():
    # Exactly the module's attributes, in order, ending with __version__.
    names = [name for name in vars(lumak2.lumak2) if name not in NOT_DEFINED_HERE]
    assert names == MODULE_ORDER
    assert list(vars(lumak2.lumak2))[-2:] == ["__version__", "__file__"]


def test_lkapi_methods():
    for name in ("close", "wait_update", "get_quote", "get_quote_list"):
        assert callable(getattr(lumak2.LkApi, name))
    signature, *doc = lumak2.LkApi.__init__.__doc__.splitlines()
    assert signature.startswith("__init__(self: lumak2.lumak2.LkApi, account: object = None")
    assert [line.strip() for line in doc if line.strip()][0] == "创建Lumak2 接口实例."


def test_get_quote_signature_names_quote():
    first = lumak2.LkApi.get_quote.__doc__.splitlines()[0]
    if hasattr(lumak2, "Quote"):
        assert first.endswith("-> lumak2.lumak2.Quote")
    assert first.startswith("get_quote(self: lumak2.lumak2.LkApi, symbol: str)")


def test_lkauth_rejects_empty_parts():
    import pytest

    with pytest.raises(ValueError) as raised:
        lumak2.LkAuth("", "pw")
    assert str(raised.value) == "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orbel账户信息."
