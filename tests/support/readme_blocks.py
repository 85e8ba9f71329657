"""The README's Python examples, run as a reader would paste them."""
import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def run_readme_blocks(*openings):
    """Runs, in one namespace and in this order, the README's Python blocks that begin with
    the given lines; returns what their `print` calls were given, one tuple per call."""
    blocks = re.findall(r"^```python\n(.*?)^```", README.read_text(), re.S | re.M)
    printed = []
    namespace = {"print": lambda *values, **options: printed.append(values)}
    for opening in openings:
        chosen = [block for block in blocks if block.startswith(opening + "\n")]
        assert len(chosen) == 1, f"{len(chosen)} README blocks begin with {opening!r}"
        exec(compile(chosen[0], str(README), "exec"), namespace)
    return printed
