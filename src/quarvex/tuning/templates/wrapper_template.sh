#!/bin/bash
# One evaluation for the configurator __@CONFIGURATOR#@NAME#__.
#
# Calling convention (ours; assumed, not verified against the configurator):
#   wrapper.sh <instance> <seed> [-<configurator name> <value>]...
# Single quotes around a value are removed. The last line on standard output
# is "Result: <SUCCESS|TIMEOUT|CRASHED>, <runtime>, <quality>".
#
# The run itself (limits, runsolver at the path below, timing, the result
# line) is wrapper.py's, beside this file.
RUNSOLVER='__@RUNSOLVER#@PATH#__'
PYTHON='__@PYTHON#@PATH#__'
if [[ ! -x "$RUNSOLVER" ]]; then
    echo "wrapper.sh: runsolver is not an executable file: $RUNSOLVER" >&2
    exit 1
fi
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$PYTHON" "$HERE/wrapper.py" "$@"
