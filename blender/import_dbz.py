# Imports a Quorbel .dbz document into an empty scene and saves it as a .blend
# file, for pipelines:
#
#   blender -b --factory-startup --python blender/import_dbz.py -- [--multires] IN.dbz [OUT.blend]
#
# --multires imports the high-resolution meshes as Multires levels over their
# base meshes (the add-on's "High resolution as Multires").
# OUT.blend defaults to IN with the extension .blend; it must end in .blend and
# must not be IN itself (by any path or link). Exit status: 0 done, 1 the file
# was refused, the import failed or the result couldn't be saved (one line on
# standard error says why), 2 a usage error.

import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from io_scene_dbz import document, importer  # noqa: E402

USAGE = ("usage: blender -b --factory-startup --python import_dbz.py -- [--multires] IN.dbz "
         "[OUT.blend]")
MULTIRES = "--multires"
# A failure's line on standard error is cut to this many characters.
LONGEST_LINE = 400


class Refused(Exception):
    """The command refuses its arguments or the document."""


def one_line(text):
    return document.one_line(text, LONGEST_LINE)


def is_same_file(source, target):
    """Whether target is source, by any path or link (an output that doesn't
    exist yet is not)."""
    try:
        return os.path.samefile(source, target)
    except OSError:
        return False


def check_target(source, target):
    if not target.lower().endswith(".blend"):
        raise Refused('%s: the output must be a .blend file' % target)
    if is_same_file(source, target):
        raise Refused("%s: the output is the input document; choose another .blend file"
                      % target)


def import_and_save(source, target, options):
    check_target(source, target)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    try:
        result = importer.import_file(bpy.context, source, options=options)
    except document.DocumentError as error:
        raise Refused("%s: %s" % (source, error))
    for warning in result.warnings:
        print(one_line("%s: warning: %s" % (source, warning)), file=sys.stderr)
    try:
        bpy.ops.wm.save_as_mainfile(filepath=os.path.abspath(target))
    except RuntimeError as error:
        raise Refused("%s: can't be saved: %s" % (target, error))
    print('Imported "%s" into "%s".' % (source, target))


def main(arguments):
    as_multires = bool(arguments) and arguments[0] == MULTIRES
    if as_multires:
        arguments = arguments[1:]
    if len(arguments) not in (1, 2) or arguments[0].startswith("-"):
        print(USAGE, file=sys.stderr)
        return 2
    source = arguments[0]
    target = arguments[1] if len(arguments) == 2 else os.path.splitext(source)[0] + ".blend"
    try:
        import_and_save(source, target, importer.Options(hd_as_multires=as_multires))
    except Refused as refused:
        print(one_line(refused), file=sys.stderr)
        return 1
    except MemoryError:
        print(one_line("%s: not enough memory to import it" % source), file=sys.stderr)
        return 1
    except Exception as error:
        # Whatever else fails is a failure of the command too: one line, and
        # the exit status says so.
        print(one_line("%s: the import failed: %s: %s" % (source, type(error).__name__, error)),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    separator = sys.argv.index("--") if "--" in sys.argv else len(sys.argv)
    sys.exit(main(sys.argv[separator + 1:]))
