import lumak2


def test_module_attribute_order():
    registered = [
        name
        for name in vars(lumak2.lumak2)
        if not name.startswith("__") or name in ("__doc__", "__version__")
    ]
    # The classes registered so far keep their places relative to each other.
    expected = ["__doc__", "LkBaseAccount", "LkSim", "LkAuth", "LkApi", "__version__"]
    assert [name for name in registered if name in expected] == expected


def test_lkapi_methods():
    for name in ("close", "wait_update", "get_quote", "get_quote_list"):
        assert callable(getattr(lumak2.LkApi, name))
    assert lumak2.LkApi.__init__.__doc__.splitlines()[1].strip() == "创建Lumak2 接口实例."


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
