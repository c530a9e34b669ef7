# Imports a Quorbel .dbz document into an empty scene and saves it as a .blend
# file, for pipelines:
#
#   blender -b --factory-startup --python build/blender/import_dbz.py -- [OPTIONS] IN.dbz [OUT.blend]
#
# (the built copy, next to the built add-on with its generated documentformat.py)
#
# Options (anywhere among the arguments):
#   --multires  imports the high-resolution meshes as Multires levels over
#               their base meshes (the add-on's "Multires Levels")
#   --replace   replaces OUT.blend if it exists (Blender keeps the earlier
#               file as OUT.blend1); without it an existing file is refused
#   --help      prints this usage and exits with 0
# OUT.blend defaults to IN with the extension .blend; it must end in .blend,
# must not be IN itself (by any path or link) and is never a folder.
#
# Exit status:
#   0  imported and saved, without warnings
#   1  nothing saved (an existing OUT.blend untouched): the file was refused,
#      the import failed, the document needs more memory than there is, OUT
#      exists (without --replace) or is a folder, or the result couldn't be
#      saved; one line on standard error says why
#   2  a usage error
#   3  saved, but an entry asked for as Multires was imported as plain meshes
#      (and no other warning)
#   4  saved, with part of the document changed or left out on the way
#      (faces Blender can't hold, coordinates read as 0, names cut...)
# Every warning is a line on standard error.

import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from io_scene_dbz import document, importer  # noqa: E402

USAGE = ("usage: blender -b --factory-startup --python import_dbz.py -- [--multires] "
         "[--replace] IN.dbz [OUT.blend]")
HELP = USAGE + """

Imports the Quorbel document IN.dbz into an empty scene and saves it as OUT.blend
(IN with the extension .blend when not given).

  --multires  the high-resolution meshes as Multires levels over their base meshes
  --replace   replace OUT.blend if it exists (Blender keeps it as OUT.blend1)
  --help      this text

Exit status: 0 done; 1 nothing saved (the reason on standard error); 2 a usage
error; 3 saved, an entry imported as plain meshes in place of Multires; 4 saved,
part of the document changed or left out (the warnings on standard error)."""
MULTIRES = "--multires"
REPLACE = "--replace"
OPTIONS = (MULTIRES, REPLACE)
HELP_OPTIONS = ("--help", "-h")
# A failure's line on standard error is cut to this many characters.
LONGEST_LINE = 400

DONE, FAILED, USAGE_ERROR, MULTIRES_FALLBACK, WITH_WARNINGS = range(5)


class Refused(Exception):
    """The command refuses its arguments or the document."""


class Usage(Exception):
    """The arguments are not the command's."""


def one_line(text):
    return document.one_line(text, LONGEST_LINE)


def is_same_file(source, target):
    """Whether target is source, by any path or link (an output that doesn't
    exist yet is not)."""
    try:
        return os.path.samefile(source, target)
    except OSError:
        return False


def check_target(source, target, replace):
    if not target.lower().endswith(".blend"):
        raise Refused('%s: the output must be a .blend file' % target)
    if is_same_file(source, target):
        raise Refused("%s: the output is the input document; choose another .blend file"
                      % target)
    if os.path.isdir(target):
        raise Refused("%s: the output is a folder; choose a .blend file" % target)
    if os.path.lexists(target) and not replace:
        raise Refused("%s: the output exists; give %s to replace it, or another .blend file"
                      % (target, REPLACE))


def import_and_save(source, target, options, replace):
    """Imports and saves; returns the exit status (DONE or a warning's)."""
    check_target(source, target, replace)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    try:
        result = importer.import_file(bpy.context, source, options=options)
    except document.DocumentError as error:
        raise Refused("%s: %s" % (source, error))
    for warning in result.warnings:
        print(one_line("%s: warning: %s" % (source, warning)), file=sys.stderr)
    # Checked again just before saving: the import took a while.
    check_target(source, target, replace)
    try:
        bpy.ops.wm.save_as_mainfile(filepath=os.path.abspath(target))
    except RuntimeError as error:
        raise Refused("%s: can't be saved: %s" % (target, error))
    print('Imported "%s" into "%s".' % (source, target))
    if len(result.warnings) > result.multires_fallbacks:
        return WITH_WARNINGS
    return MULTIRES_FALLBACK if result.multires_fallbacks else DONE


def parse(arguments):
    """(options given, IN, OUT); raises Usage."""
    given = set()
    files = []
    for argument in arguments:
        if argument in OPTIONS:
            if argument in given:
                raise Usage("%s is given twice" % argument)
            given.add(argument)
        elif argument.startswith("-"):
            raise Usage("%s is no option of this command" % argument)
        else:
            files.append(argument)
    if len(files) not in (1, 2):
        raise Usage("expected IN.dbz and at most one OUT.blend, found %d file names"
                    % len(files))
    source = files[0]
    target = files[1] if len(files) == 2 else os.path.splitext(source)[0] + ".blend"
    return given, source, target


def main(arguments):
    if any(argument in HELP_OPTIONS for argument in arguments):
        print(HELP)
        return DONE
    try:
        given, source, target = parse(arguments)
    except Usage as usage:
        print("%s\n%s" % (one_line(usage), USAGE), file=sys.stderr)
        return USAGE_ERROR
    try:
        return import_and_save(source, target,
                               importer.Options(hd_as_multires=MULTIRES in given),
                               REPLACE in given)
    except Refused as refused:
        print(one_line(refused), file=sys.stderr)
        return FAILED
    except MemoryError:
        print(one_line("%s: not enough memory to import it" % source), file=sys.stderr)
        return FAILED
    except Exception as error:
        # Whatever else fails is a failure of the command too: one line, and
        # the exit status says so.
        print(one_line("%s: the import failed: %s: %s" % (source, type(error).__name__, error)),
              file=sys.stderr)
        return FAILED


if __name__ == "__main__":
    separator = sys.argv.index("--") if "--" in sys.argv else len(sys.argv)
    sys.exit(main(sys.argv[separator + 1:]))
