# Prints the accessible objects of one application on the AT-SPI bus, one line each: role, name,
# states (separated by commas), the parent, as its role and its place among its parent's children
# ("panel@3"), and the names of the objects it is labelled by (separated by commas), separated by
# tabs. Usage: accessible_tree.py APP
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = {
    "checked": Atspi.StateType.CHECKED,
    "checkable": Atspi.StateType.CHECKABLE,
    "sensitive": Atspi.StateType.SENSITIVE,
    "focusable": Atspi.StateType.FOCUSABLE,
}


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def walk(node, depth):
    if node is None or depth > 10:
        return
    state_set = node.get_state_set()
    states = [name for name, state in STATES.items() if state_set.contains(state)]
    parent = node.get_parent()
    place = ""
    if parent is not None:
        place = "%s@%d" % (clean(parent.get_role_name()), parent.get_index_in_parent())
    labels = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                labels.append(clean(relation.get_target(i).get_name()))
    fields = [clean(node.get_role_name()), clean(node.get_name()), ",".join(states), place]
    print("\t".join(fields + [",".join(labels)]))
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), depth + 1)


desktop = Atspi.get_desktop(0)
for index in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(index)
    if app is not None and app.get_name() == sys.argv[1]:
        walk(app, 0)
