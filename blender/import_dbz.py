# Imports a Quorbel .dbz document into an empty scene and saves it as a .blend
# file, for pipelines:
#
#   blender -b --factory-startup --python blender/import_dbz.py -- IN.dbz [OUT.blend]
#
# OUT.blend defaults to IN with the extension .blend. Exit status: 0 done,
# 1 the file was refused or the result couldn't be saved (the reason on
# standard error), 2 a usage error.

import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from io_scene_dbz import document, importer  # noqa: E402

USAGE = "usage: blender -b --factory-startup --python import_dbz.py -- IN.dbz [OUT.blend]"


def main(arguments):
    if len(arguments) not in (1, 2) or arguments[0].startswith("-"):
        print(USAGE, file=sys.stderr)
        return 2
    source = arguments[0]
    target = arguments[1] if len(arguments) == 2 else os.path.splitext(source)[0] + ".blend"
    bpy.ops.wm.read_factory_settings(use_empty=True)
    try:
        result = importer.import_file(bpy.context, source)
    except document.DocumentError as error:
        print("%s: %s" % (source, error), file=sys.stderr)
        return 1
    for warning in result.warnings:
        print("%s: warning: %s" % (source, warning), file=sys.stderr)
    try:
        bpy.ops.wm.save_as_mainfile(filepath=os.path.abspath(target))
    except RuntimeError as error:
        print("%s: can't be saved: %s" % (target, error), file=sys.stderr)
        return 1
    print('Imported "%s" into "%s".' % (source, target))
    return 0


if __name__ == "__main__":
    separator = sys.argv.index("--") if "--" in sys.argv else len(sys.argv)
    sys.exit(main(sys.argv[separator + 1:]))
