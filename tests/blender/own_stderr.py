# Runs a Blender Python script as Blender's --python would, and keeps what
# Python code writes to standard error (the script's and the add-on's own
# lines, tracebacks included) in a file besides, so that a test compares those
# and not what Blender itself prints there (a warning of its own, a traceback
# of its extension system at start-up):
#
#   QUORBEL_SCRIPT=SCRIPT QUORBEL_STDERR=FILE blender -b --python own_stderr.py -- ...

import os
import runpy
import sys


class _Both:
    """Writes to standard error and to the file."""

    def __init__(self, stream, kept):
        self.stream = stream
        self.kept = kept

    def write(self, text):
        self.kept.write(text)
        self.kept.flush()
        return self.stream.write(text)

    def flush(self):
        self.kept.flush()
        self.stream.flush()

    def __getattr__(self, name):
        return getattr(self.stream, name)


sys.stderr = _Both(sys.stderr, open(os.environ["QUORBEL_STDERR"], "w", encoding="utf-8"))
runpy.run_path(os.environ["QUORBEL_SCRIPT"], run_name="__main__")
