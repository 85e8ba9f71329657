"""Expression trees as short texts, for comparing parsed trees in tests."""

from quarvex.modelling.modelling import Expression


def shape(node):
    """The tree with its class names, variables by name, constants by value,
    plain values by repr, and every node with forced parentheses in []."""
    if not isinstance(node, Expression):
        return repr(node)
    if hasattr(node, "name"):
        text = node.name
    elif hasattr(node, "constant"):
        text = repr(node.constant)
    else:
        text = "%s(%s)" % (type(node).__name__, ", ".join(shape(o) for o in node.list_operands()))
    return "[%s]" % text if node._properties.force_parenthesis else text
