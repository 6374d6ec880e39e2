"""Checks shared by the tests of the record view classes."""

import math


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


# ---- a table over full and empty slots ---------------------------------------
#
# Each row: (attribute, value from the full record, value of an empty slot,
# has a snapshot reader, slot the property reads, slot the reader reads with
# False). A node is built with the full record in exactly one slot and the
# other slots empty, so reading the wrong slot shows.


def row(name, full, empty, reader=True, prop_slot="latest", false_slot="snap"):
    return (name, full, empty, reader, prop_slot, false_slot)


def check_attributes(make_node, full_record, rows):
    for slot in ("latest", "snap", "prev_snap"):
        obj = make_node(**{slot: full_record})
        for name, full, empty, reader, prop_slot, false_slot in rows:
            if prop_slot is not None:
                want = full if slot == prop_slot else empty
                got = getattr(obj, name)
                assert same(got, want), (slot, name, got, want)
            if reader:
                read = getattr(obj, "_get_" + name)
                want = full if slot == "prev_snap" else empty
                assert same(read(True), want), (slot, name, "True", read(True), want)
                want = full if slot == false_slot else empty
                assert same(read(False), want), (slot, name, "False", read(False), want)
        assert len(obj) == 1


def pairs(*names):
    out = []
    for name in names:
        out += [name, "_get_" + name]
    return out


# What the binding library itself puts into every class dict.
LIBRARY_ATTRIBUTES = {"__init__", "__module__", "__doc__", "_pybind11_conduit_v1_"}
