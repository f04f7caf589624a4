"""Walks of the accessibility tree that the desktop checks share."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def find(node, role=None, name=None, depth=0):
    """The first node below node (or node itself) of that role and name, either left out for
    any. A list's items are not searched: a panel may hold thousands."""
    if node is None or depth > 30:
        return None
    try:
        if (role is None or node.get_role_name() == role) and \
                (name is None or node.get_name() == name):
            return node
        if node.get_role() == Atspi.Role.LIST:
            return None
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), role, name, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        return None
    return None


def texts(node, depth=0):
    """The names of node and everything below it."""
    found = []
    if node is None or depth > 30:
        return found
    try:
        found.append(node.get_name())
        for i in range(node.get_child_count()):
            found += texts(node.get_child_at_index(i), depth + 1)
    except GLib.Error:
        pass
    return found
