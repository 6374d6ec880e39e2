"""Small helpers that the compiled module calls."""

import uuid


def get_mac_address():
    """The MAC address of this machine as "xx:xx:xx:xx:xx:xx" (lower-case hex)."""
    node = uuid.getnode()
    return ":".join("%02x" % ((node >> shift) & 0xFF) for shift in range(40, -1, -8))
