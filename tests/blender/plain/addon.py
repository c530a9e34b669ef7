# Loads the add-on's modules that need no Blender (the reader, the topology
# of Multires) under plain python3: the package io_scene_dbz is made without
# running its __init__.py, which registers the operator with bpy. The built
# add-on's folder, which holds the generated documentformat.py, is given as
# --addon FOLDER (the folder that holds io_scene_dbz), the project's sources
# as --source FOLDER.

import importlib.machinery
import importlib.util
import os
import sys


def load(argv):
    """Makes io_scene_dbz importable from the folder after --addon in argv;
    returns argv without --addon and --source, for unittest, and the folder
    after --source."""
    options = {}
    for option in ("--addon", "--source"):
        at = argv.index(option)
        options[option] = argv[at + 1]
        argv = argv[:at] + argv[at + 2:]
    folder = os.path.join(options["--addon"], "io_scene_dbz")
    package = importlib.util.module_from_spec(
        importlib.machinery.ModuleSpec("io_scene_dbz", None, is_package=True))
    package.__path__ = [folder]
    sys.modules["io_scene_dbz"] = package
    return argv, options["--source"]
