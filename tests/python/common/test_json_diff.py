import json

import pytest

import lumak2_testing as t


def diff(old, new):
    return json.loads(t.merge_diff(old, new))


@pytest.mark.parametrize(
    "old,new,expected",
    [
        ("", '{"a":1,"b":{"c":null,"d":{}},"e":[]}', {"a": 1}),
        ('{"a":{"x":1.0,"y":"s"}}', '{"a":{"x":1.0,"y":"s"}}', None),
        ('{"rows":[1,2,3]}', '{"rows":[1,2,4]}', {"rows": [None, None, 4]}),
        ('{"p":1.0}', '{"p":NaN}', {"p": "-"}),
        ('{"p":Infinity}', '{"p":Infinity}', None),
        ('{"p":1}', '{"p":1.0}', None),
        ('{"p":1.0}', '{"p":1.0000005}', None),
        ('{"p":1.0}', '{"p":1.000002}', {"p": 1.000002}),
        ('{"a":1,"b":2}', '{"b":2}', None),
        ('{"a":null}', '{"a":false}', {"a": False}),
    ],
)
def test_merge_diff(old, new, expected):
    assert diff(old, new) == expected


def test_diff_keeps_the_new_member_order():
    assert t.merge_diff('{"x":1,"y":1}', '{"y":2,"x":2}') == '{"y":2,"x":2}'


def test_bad_text_is_rejected():
    with pytest.raises(ValueError):
        t.merge_diff("", "{")
