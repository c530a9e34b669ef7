# Builds Blender data from a document that document.py has read and checked.
# Everything goes into one new collection; if anything fails on the way, every
# datablock made so far is removed again.

import gc
import os

import bpy
import numpy as np
from bpy_extras.io_utils import axis_conversion
from mathutils import Quaternion, Vector

from . import meshio, multires, plan
from .document import DocumentError, Entry, MeshData, drained, read_file_steps, shown
from .plan import Plan, built_meshes_with_faces, check_blender_limits, check_memory, planned_objects

# A bone whose end point is its centre point gets a tail this long, in the
# document's units, along its orientation: Blender drops bones without length.
SHORT_TAIL = 1.0
# Closer than this (in Blender's units) counts as the same point.
COINCIDENT = 1e-5
# Blender's limit for the names of datablocks, in UTF-8 bytes: the running
# Blender's (63 in Blender 3.4 to 4.x, 255 from 5.0).
NAME_BYTES = bpy.types.ID.bl_rna.properties["name"].length_max - 1
# Blender's limit for the names of custom properties, in UTF-8 bytes.
PROPERTY_NAME_BYTES = 63
# An object whose name had to be cut keeps the document's whole name in this
# custom property.
DOCUMENT_NAME = "document_name"
# Blender tells a taken name apart with ".001" (cutting the name to fit it):
# a name this close to the limit is made unique by the import itself, so
# that its suffix stays whole.
_NUMBER_SUFFIX_BYTES = 4
# Blender removes edit bones shorter than about 1e-6 when it leaves edit mode:
# a bone is kept at least this long, in Blender's units (and at least this
# much of its head's distance from the origin, where single precision is
# coarser).
SHORTEST_BONE = 1e-5
# Blender goes through every object of a collection each time one is linked
# to it: an import that makes more objects than this puts them in parts of
# this many, collections of their own under the document's ("NAME part 1"...),
# so that its cost stays in proportion to its size.
PART_OBJECTS = 1000
# The largest whole number a custom property holds as an integer.
PROPERTY_INT = (-(1 << 31), (1 << 31) - 1)
# The largest finite single-precision value: Blender stores coordinates so.
SINGLE_MAX = float(np.finfo(np.float32).max)


class ImportResult:
    def __init__(self):
        self.collection = None
        self.warnings = []
        self.objects = []  # every object made, in order
        self.active = None  # the object to make active
        self.entries = 0
        self.kinds = {}  # entry kind: count
        self.vertices_only = []  # names of entries built as vertices without faces
        # Entries asked for as Multires and imported as plain meshes (each
        # with its warning among the warnings).
        self.multires_fallbacks = 0
        self.without_geometry = 0  # entries for which nothing was made
        self.summary = ""
        # Removes everything the import made (an operator cancelled after it).
        self.remove = None


class Options:
    """What an import builds and how, as one object: the import operator's
    options (Options(**operator.as_keywords(...)), the same names), the scale
    and the axes included."""

    def __init__(self, global_scale=0.01, axis_forward="-Z", axis_up="Y", shade_smooth=True,
                 use_base_meshes=True, hd_as_multires=False, use_rigs=True):
        self.global_scale = global_scale
        self.axis_forward = axis_forward
        self.axis_up = axis_up
        self.shade_smooth = shade_smooth
        self.base_meshes = use_base_meshes
        # An entry at high resolution as its base mesh with a Multires
        # modifier carrying the detail, where it can be.
        self.hd_as_multires = hd_as_multires
        self.rigs = use_rigs


def import_file(context, filepath, options=None):
    """Imports the document at filepath with the Options given (the defaults
    where none); raises DocumentError for a refused file."""
    return drained(import_steps(context, filepath, options))


def import_steps(context, filepath, options=None):
    """import_file in steps, for an import that can be cancelled between
    them: a generator that yields after each megabyte read and each mesh or
    entry built; its value is the ImportResult. Closed before its end, it
    removes everything it made."""
    options = options or Options()
    global_scale = options.global_scale
    conversion = checked_conversion(global_scale, options.axis_forward, options.axis_up)
    progress = _Progress(context)
    # Python's cycle collector goes through every object alive each time it
    # runs in full, which the import's many small objects made more often:
    # a document of many entries cost more than in proportion. The import
    # makes no cycles it needs collected; it runs after.
    collecting = gc.isenabled()
    gc.disable()
    try:
        document = yield from read_file_steps(filepath)
        progress.update(0.5)
        check_blender_limits(document, options)
        check_memory(document, options)
        builder = _Builder(context, conversion, global_scale, options, progress)
        try:
            result = yield from builder.build_steps(document, filepath)
        except BaseException:
            # GeneratorExit too: the import was cancelled.
            builder.remove_all()
            raise
    finally:
        progress.end()
        if collecting:
            gc.enable()
    select_imported(context, [result])
    result.summary = summary(os.path.basename(filepath), result)
    result.remove = builder.remove_all
    return result


def checked_conversion(global_scale, axis_forward, axis_up):
    """The rotation from the document's axes to Blender's; raises
    DocumentError for a scale or axes the import can't take."""
    if not global_scale > 0:
        raise DocumentError("the scale must be greater than 0, not %s" % global_scale)
    try:
        return axis_conversion(from_forward=axis_forward, from_up=axis_up).to_3x3()
    except Exception:
        raise DocumentError("the axes forward %s and up %s don't make a coordinate system"
                            % (axis_forward, axis_up))


def with_warnings(text, warnings):
    """A report with how many warnings followed it and the first one: the
    warnings are reported after it, each on its own, and the last line is
    the one Blender's status bar keeps."""
    if not warnings:
        return text
    if len(warnings) == 1:
        return "%s; 1 warning: %s" % (text, warnings[0])
    return "%s; %d warnings, the first: %s" % (text, len(warnings), warnings[0])


class _Progress:
    """The window manager's progress indicator (the cursor's counter), from 0
    to 1: the first half for reading, the second for building. An import
    run in one call (a script's, or the pipeline's) can't be cancelled:
    Blender handles no events during it; from the file browser the operator
    runs import_steps from the event loop, where Esc cancels it."""

    def __init__(self, context):
        self.window_manager = getattr(context, "window_manager", None)
        if self.window_manager is not None:
            self.window_manager.progress_begin(0.0, 1.0)

    def update(self, value):
        if self.window_manager is not None:
            self.window_manager.progress_update(value)

    def end(self):
        if self.window_manager is not None:
            self.window_manager.progress_end()
            self.window_manager = None


def select_imported(context, results):
    """As Blender's own importers leave it: only the imported objects
    selected (those shown), the first figure's rig active, else the first
    object."""
    for selected in list(context.selected_objects):
        selected.select_set(False)
    view_layer = context.view_layer
    active = None
    for result in results:
        for made in result.objects:
            if not (made.hide_get(view_layer=view_layer) or made.hide_viewport):
                made.select_set(True)
        active = active or result.active
    if active is None:
        active = next((result.objects[0] for result in results if result.objects), None)
    if active is not None:
        view_layer.objects.active = active


# Names of the entry kinds in the report, one and many.
_KIND_WORDS = ((Entry.FIGURE, "figure", "figures"), (Entry.STRAND_HAIR, "strand hair",
                                                    "strand hairs"),
               (Entry.OBJECT, "object", "objects"))
# At most this many names listed in a report.
_LISTED_NAMES = 3


def summary(file_name, result):
    """The success report: the entries by kind, and those built as vertices
    without faces."""
    kinds = ", ".join("%d %s" % (result.kinds[kind], one if result.kinds[kind] == 1 else many)
                      for kind, one, many in _KIND_WORDS if result.kinds.get(kind))
    text = "Imported %d %s from %s" % (result.entries,
                                       "entry" if result.entries == 1 else "entries",
                                       shown(file_name))
    if kinds:
        text += ": " + kinds
    only = result.vertices_only
    if only:
        names = ", ".join('"%s"' % shown(name) for name in only[:_LISTED_NAMES])
        if len(only) > _LISTED_NAMES:
            names += " and %d more" % (len(only) - _LISTED_NAMES)
        text += "; %s at base resolution, vertices without faces: %s" % (
            "1 entry is" if len(only) == 1 else "%d entries are" % len(only), names)
    if result.without_geometry:
        text += "; %s, for which nothing was made" % (
            "1 entry without geometry" if result.without_geometry == 1
            else "%d entries without geometry" % result.without_geometry)
    return with_warnings(text, result.warnings)


# Blender keeps its datablocks sorted by name, compared byte by byte without
# case, as signed characters: a new one is put in place by a walk from the
# last one. Made in that order, each is put in at once.
_SIGNED_ORDER = bytes((b + 128) & 0xFF for b in range(256))


def blender_order(name):
    """The key that orders names as Blender orders its datablocks."""
    return name.encode("utf-8")[:NAME_BYTES].lower().translate(_SIGNED_ORDER)


def blender_name(text):
    """The text as Blender can hold it: a lone surrogate (from a \\u escape)
    becomes U+FFFD, and so does U+0000, where Blender's names end."""
    text = text.encode("utf-16", "surrogatepass").decode("utf-16", "replace")
    return text.replace("\x00", "\ufffd")


def _cut_to_bytes(text, size):
    """The longest start of text that is at most size bytes in UTF-8."""
    encoded = text.encode("utf-8")
    if len(encoded) <= size:
        return text
    return encoded[:size].decode("utf-8", "ignore")


def object_name(name, suffix=""):
    """An entry's name with a suffix such as " (base)", the name part
    shortened so that the suffix fits in Blender's names."""
    return _cut_to_bytes(blender_name(name), NAME_BYTES - len(suffix.encode("utf-8"))) + suffix


# The suffixes of an entry's objects besides its main one.
BASE = " (base)"
RIG = " (rig)"
_SUFFIXES = ("", BASE, RIG)


def entry_name(entry, index):
    """The name an entry's objects are named after: the document's, or the
    entry's place in the document where that is empty ("entry 3", as in
    figures[3])."""
    return entry.name if entry.name else "entry %d" % index


def plan_object_names(names, taken_names):
    """Per name, its objects' names by suffix ("", " (base)", " (rig)") and
    whether any was cut to Blender's limit. A cut name gets a number of its
    own before the suffix (" 2", " 3"...) where it is taken, by another name
    of the list or by taken_names() (the file's object names), so that
    Blender's ".001" never cuts the suffix. taken_names is asked only where
    a name is near the limit."""
    planned = []
    at_risk = False
    for name in names:
        full = blender_name(name)
        objects = {}
        cut = False
        for suffix in _SUFFIXES:
            objects[suffix] = object_name(name, suffix)
            cut = cut or objects[suffix] != full + suffix
            at_risk = at_risk or (len(objects[suffix].encode("utf-8"))
                                  > NAME_BYTES - _NUMBER_SUFFIX_BYTES)
        planned.append((objects, cut, full))
    if not at_risk:
        return [(objects, cut) for objects, cut, _ in planned]
    taken = set(taken_names())
    # Names of the list that are whole come first: a cut name gives way.
    for objects, cut, _ in planned:
        if not cut:
            taken.update(objects.values())
    result = []
    for objects, cut, full in planned:
        if cut:
            number = 1
            while any(name in taken for name in objects.values()):
                number += 1
                tail = " %d" % number
                objects = {suffix: _cut_to_bytes(full, NAME_BYTES - len(
                    (tail + suffix).encode("utf-8"))) + tail + suffix for suffix in _SUFFIXES}
            taken.update(objects.values())
        result.append((objects, cut))
    return result


def property_names(names):
    """Each setting's name as a custom property's (shortened to Blender's
    limit), every one different: a shortened name that is taken gets a number
    (" 2", " 3"...) in its last bytes. Returns (document name, key, shortened)."""
    keys = [blender_name(name) for name in names]
    taken = {key for key in keys if len(key.encode("utf-8")) <= PROPERTY_NAME_BYTES}
    named = []
    for name, key in zip(names, keys):
        if len(key.encode("utf-8")) <= PROPERTY_NAME_BYTES:
            named.append((name, key, False))
            continue
        candidate = _cut_to_bytes(key, PROPERTY_NAME_BYTES)
        number = 1
        while candidate in taken:
            number += 1
            tail = " %d" % number
            candidate = _cut_to_bytes(key, PROPERTY_NAME_BYTES - len(tail)) + tail
        taken.add(candidate)
        named.append((name, candidate, True))
    return named


_face_count = plan.face_count


def _long_enough(head, tail, axis):
    """The tail, moved along the bone (or along axis where head and tail are
    one point) so that Blender keeps the bone."""
    shortest = max(SHORTEST_BONE, SHORTEST_BONE * max(abs(c) for c in head))
    offset = tail - head
    if offset.length >= shortest:
        return tail
    direction = offset.normalized() if offset.length > 0 else axis.normalized()
    return head + direction * shortest


class MultiresMaking:
    """What the Multires import (multires.py) may make, handed to it by the
    builder: base mesh objects, and its helpers' datablocks, which the builder
    remembers (a failed import removes them). The builder's own bookkeeping
    stays its own: take() hands back what was made since the last take, the
    objects and meshes (not the materials, which entries share) and the
    coordinates beyond single precision."""

    def __init__(self, builder):
        self.context = builder.context
        self._builder = builder
        self._made = []
        self._too_large = 0

    def remember(self, datablock):
        """A helper's datablock, removed with the import if it fails."""
        return self._builder.remember(datablock)

    def mesh_object(self, name, data):
        """A new object of data's mesh with its faces, linked to the import's
        collection."""
        builder = self._builder
        mark = len(builder.created)
        mesh_object = self._counted(builder.mesh_object, name, data, True)
        self._made.extend(datablock for kind, datablock in builder.created[mark:]
                          if kind in (bpy.types.Object, bpy.types.Mesh))
        return mesh_object

    def convert(self, positions):
        """Document coordinates to Blender's, as the builder converts them."""
        return self._counted(self._builder.convert, positions)

    def _counted(self, make, *arguments):
        builder = self._builder
        saved, builder.too_large = builder.too_large, 0
        try:
            return make(*arguments)
        finally:
            self._too_large += builder.too_large
            builder.too_large = saved

    def take(self):
        """(the objects and meshes made, the coordinates beyond single
        precision) since the last take."""
        made, self._made = self._made, []
        too_large, self._too_large = self._too_large, 0
        return made, too_large

    def remove(self, datablocks):
        """Removes datablocks it made, and the builder forgets them."""
        self._builder.remove(datablocks)


def _remove_alive(datablocks):
    """Removes those of the datablocks that still exist, all in one pass:
    Blender goes through every datablock of the file for each removal
    otherwise (a cancelled import of many entries took minutes to undo
    itself)."""
    alive = []
    for datablock in datablocks:
        try:
            datablock.name
            alive.append(datablock)
        except ReferenceError:
            pass
    bpy.data.batch_remove(alive)


class _Builder:
    def __init__(self, context, conversion, scale, options=None, progress=None):
        self.context = context
        self.conversion = conversion
        self.scale = scale
        self.options = options or Options()
        self.progress = progress
        self.matrix = np.array(conversion, np.float64) * scale
        self.created = []  # every datablock made, in order
        self.materials = {}
        self.too_large = 0  # the current entry's coordinates beyond single precision
        # id of a MeshData: (name, with faces, object, coordinates beyond
        # single precision), made before the loop
        self.made_ahead = {}
        self.steps = 0  # meshes made ahead and entries, for the progress indicator
        self.steps_done = 0
        # Per subdivision level, why Blender's numbering is not the one the
        # Multires import relies on (None: it is); checked once per import.
        self.numbering_problems = {}
        # id of an Entry: its Multires object made before the loop, or why
        # it has none
        self.multires_made = {}
        # (Entry, made) of the Multires objects built, checked at the end
        self.multires_used = []

    def remember(self, datablock):
        self.created.append((type(datablock), datablock))
        return datablock

    def remove(self, datablocks):
        """Removes the datablocks, all in one pass (Blender goes through every
        datablock of the file for each removal otherwise), and forgets them."""
        if not datablocks:
            return
        gone = {id(datablock) for datablock in datablocks}
        self.created = [made for made in self.created if id(made[1]) not in gone]
        _remove_alive(datablocks)

    def remove_all(self):
        try:
            if self.context.object and self.context.object.mode != "OBJECT":
                bpy.ops.object.mode_set(mode="OBJECT")
        except Exception:
            pass
        _remove_alive([datablock for _, datablock in self.created])
        self.created = []

    def build(self, document, filepath):
        return drained(self.build_steps(document, filepath))

    def build_steps(self, document, filepath):
        result = ImportResult()
        context = self.context
        if context.object and context.object.mode != "OBJECT":
            bpy.ops.object.mode_set(mode="OBJECT")
        file_name = os.path.basename(filepath)
        collection = self.remember(bpy.data.collections.new(
            blender_name(os.path.splitext(file_name)[0])))
        collection["application"] = document.application
        collection["version"] = float(document.version)
        collection["file_name"] = blender_name(file_name)
        result.collection = collection
        self.collection = collection
        self.part = None
        entries = document.entries
        # Each entry's objects, decided once: everything below follows it.
        self.plans = {id(entry): Plan(entry, self.options) for entry in entries}
        self.in_parts = planned_objects(entries, self.options) > PART_OBJECTS
        self.parts = 0
        self.plan_names(entries, result)
        yield from self.make_meshes_ahead(entries)
        if self.options.hd_as_multires:
            self.make_multires(entries)
        for done, entry in enumerate(entries):
            self.too_large = 0
            objects_before = len(result.objects)
            self.build_entry(entry, result)
            self.keep_document_name(entry, result.objects[objects_before:])
            self.count_entry(entry, result, len(result.objects) > objects_before)
            if entry.nonfinite:
                result.warnings.append(
                    "%s: %d NaN or infinite coordinates imported as 0"
                    % (entry.where, entry.nonfinite))
            if self.too_large:
                result.warnings.append(
                    "%s: %d coordinates beyond single precision imported as 0"
                    % (entry.where, self.too_large))
            if entry.faces_left_out:
                result.warnings.append(
                    "%s: %s left out: %s a vertex twice, which Blender can't hold"
                    % (entry.where, "1 face" if entry.faces_left_out == 1
                       else "%d faces" % entry.faces_left_out,
                       "it uses" if entry.faces_left_out == 1 else "each uses"))
            self.step_done()
            yield
        self.remove_unused_ahead()
        # Linked last: while the collection is in no scene, linking an
        # object to it doesn't go through the scene's objects each time.
        # Under the active collection, as Blender's importers put what they
        # make (the scene's own where that can't take it: linked from a
        # library).
        parent = context.scene.collection
        layer_collection = getattr(context.view_layer, "active_layer_collection", None)
        if layer_collection is not None and layer_collection.collection.library is None and \
                getattr(layer_collection.collection, "override_library", None) is None:
            parent = layer_collection.collection
        parent.children.link(collection)
        if self.multires_used:
            self.check_multires(result)
        return result

    def plan_names(self, entries, result):
        """Every entry's object names, before anything is made; one warning
        where names had to be cut."""
        planned = plan_object_names(
            [entry_name(entry, index) for index, entry in enumerate(entries)],
            lambda: [made.name for made in bpy.data.objects])
        self.names = {}
        cut = 0
        for entry, (objects, was_cut) in zip(entries, planned):
            self.names[id(entry)] = (objects, was_cut)
            cut += was_cut
        if cut:
            result.warnings.append(
                "%s longer than Blender's %d bytes for a name: %s cut, and each object keeps "
                'the document\'s whole name in the custom property "%s"'
                % ("1 entry's name is" if cut == 1 else "%d entries' names are" % cut,
                   NAME_BYTES, "its objects' names are" if cut == 1
                   else "their objects' names are", DOCUMENT_NAME))

    def object_name(self, entry, suffix=""):
        return self.names[id(entry)][0][suffix]

    def keep_document_name(self, entry, objects):
        if self.names[id(entry)][1]:
            for made in objects:
                made[DOCUMENT_NAME] = blender_name(entry.name)

    def make_meshes_ahead(self, entries):
        """Every entry's meshes and their objects, made before any object is
        linked, and in Blender's order of names. Each costs Blender a fixed
        amount then: a material added to a mesh goes through every object of
        the file, and a datablock made out of order walks the others."""
        planned = []
        for entry in entries:
            entry_plan = self.plans[id(entry)]
            if entry_plan.multires:
                continue  # made by the Multires path (or as plain meshes where it can't be)
            for mesh in entry_plan.meshes:
                planned.append((self.mesh_name(entry, mesh), mesh.data, mesh.with_faces))
        planned.sort(key=lambda made: blender_order(made[0]))
        self.steps = len(planned) + len(entries)
        meshes = []
        for name, data, with_faces in planned:
            self.too_large = 0
            meshes.append((self.mesh_data(name, data, with_faces), self.too_large))
            self.step_done()
            yield
        self.too_large = 0
        for (name, data, with_faces), (mesh, too_large) in zip(planned, meshes):
            mesh_object = self.remember(bpy.data.objects.new(name, mesh))
            self.made_ahead[id(data)] = (name, with_faces, mesh_object, too_large)

    def step_done(self):
        """A mesh made ahead or an entry built: each is one step of the
        progress indicator's second half."""
        self.steps_done += 1
        if self.progress is not None:
            self.progress.update(0.5 + 0.5 * self.steps_done / self.steps)

    def remove_unused_ahead(self):
        for _, _, mesh_object, _ in self.made_ahead.values():
            mesh = mesh_object.data
            bpy.data.objects.remove(mesh_object)
            bpy.data.meshes.remove(mesh)
        self.made_ahead = {}

    def count_entry(self, entry, result, made):
        result.entries += 1
        if not made:
            result.without_geometry += 1
            return
        result.kinds[entry.kind] = result.kinds.get(entry.kind, 0) + 1
        if entry.hd is None and entry.base is not None and not built_meshes_with_faces(
                entry, self.options):
            result.vertices_only.append(entry.name)

    def link(self, datablock_object):
        if not self.in_parts:
            self.collection.objects.link(datablock_object)
            return datablock_object
        if self.part is None or self.in_part >= PART_OBJECTS:
            self.parts += 1
            self.in_part = 0
            self.part = self.remember(bpy.data.collections.new(
                "%s part %d" % (self.collection.name, self.parts)))
            self.collection.children.link(self.part)
        self.part.objects.link(datablock_object)
        self.in_part += 1
        return datablock_object

    def build_entry(self, entry, result):
        entry_plan = self.plans[id(entry)]
        primary = None
        if entry_plan.multires:
            primary = self.multires_object(entry.name, entry, result)
        if primary is not None:
            self.smooth(primary)
            meshes = [primary]
        else:
            meshes = self.plain_meshes(entry)
            primary = meshes[0] if meshes else None
        if entry.kind == Entry.STRAND_HAIR and primary is not None:
            self.settings(primary, entry.properties, entry, result)
        result.objects.extend(meshes)
        # A figure without a skeleton gets no armature.
        if entry_plan.rig:
            rig = self.armature(self.object_name(entry, RIG), entry)
            for mesh_object in meshes:
                mesh_object.parent = rig
            result.objects.append(rig)
            if result.active is None:
                result.active = rig

    def mesh_name(self, entry, mesh):
        return self.object_name(entry, BASE if mesh.is_base else "")

    def plain_meshes(self, entry):
        """The entry's plain mesh objects, as its plan has them: the
        high-resolution mesh smooth-shaded, a base beside it hidden."""
        meshes = []
        for mesh in self.plans[id(entry)].meshes:
            mesh_object = self.mesh_object(self.mesh_name(entry, mesh), mesh.data,
                                           mesh.with_faces)
            if mesh.data is entry.hd:
                self.smooth(mesh_object)
            elif mesh.is_base:
                self.hide_base(mesh_object)
            meshes.append(mesh_object)
        return meshes

    def hide_base(self, base):
        """The base geometry is kept for reference: hidden in the viewport and
        in renders (a strand-hair base would cover the high-resolution mesh).
        Disabled in viewports rather than hidden in the view layer: each
        hide_set goes through every object of the view layer, which made
        many entries cost more than in proportion."""
        base.hide_viewport = True
        base.hide_render = True

    def smooth(self, mesh_object):
        """High-resolution meshes are subdivision surfaces: smooth-shaded
        unless the option says flat."""
        meshio.write_smooth(mesh_object.data, self.options.shade_smooth)

    # Meshes.

    def multires_object(self, name, entry, result):
        """The entry's Multires object, or None (with a warning saying why,
        and nothing of it made) where the plain objects are built instead."""
        if entry.hd is None:
            return None
        reason = multires.level_problem(entry.subd_level, _face_count(entry.hd))
        if reason is None and entry.base is None:
            reason = "the document has no base vertices for it"
        elif reason is None:
            made = self.multires_made.pop(id(entry))
            if not isinstance(made, multires.NotASubdivision):
                self.too_large += made.too_large
                self.multires_used.append((entry, made))
                return made.mesh_object
            reason = str(made)
        result.warnings.append("%s: imported as plain meshes, not as Multires: %s"
                               % (entry.where, reason))
        result.multires_fallbacks += 1
        return None

    def make_multires(self, entries):
        """The Multires objects of the entries at high resolution, all made
        before the loop, in Blender's order of names (see
        multires.multires_objects): per id of an entry, its made object or
        why it has none."""
        jobs = [(id(entry), self.object_name(entry), entry.hd, entry.base, entry.subd_level)
                for entry in entries
                if entry.hd is not None and entry.base is not None
                and multires.level_problem(entry.subd_level, _face_count(entry.hd)) is None]
        jobs.sort(key=lambda job: blender_order(job[1]))
        self.multires_made = multires.multires_objects(MultiresMaking(self), jobs, MeshData,
                                                       self.numbering_problem)

    def check_multires(self, result):
        """The Multires objects as Blender evaluates them must hold the
        document's faces; an entry whose object doesn't gets its plain
        objects after all, in the object's place (parent and settings
        kept), with the warning."""
        failures = multires.check_results(self.context, [made for _, made in self.multires_used])
        for entry, made in self.multires_used:
            if made.key not in failures:
                continue
            failed = made.mesh_object
            at = result.objects.index(failed)
            parent = failed.parent
            settings = {key: failed[key] for key in failed.keys()}
            self.remove(made.made)
            meshes = self.plain_meshes(entry)
            for key, value in settings.items():
                meshes[0][key] = value
            for mesh_object in meshes:
                mesh_object.parent = parent
            self.keep_document_name(entry, meshes)
            result.objects[at:at + 1] = meshes
            result.warnings.append("%s: imported as plain meshes, not as Multires: %s"
                                   % (entry.where, failures[made.key]))
            result.multires_fallbacks += 1
        self.multires_used = []

    def material(self, name):
        material = self.materials.get(name)
        if material is None:
            material = self.remember(bpy.data.materials.new(blender_name(name)))
            self.materials[name] = material
        return material

    def convert(self, positions):
        """Document coordinates to Blender's: the axes and the scale, as
        single-precision values (a product per axis is much faster than
        numpy's matrix product with its inner size of 3)."""
        converted = np.empty((len(positions), 3), np.float32)
        with np.errstate(over="ignore"):
            for axis in range(3):
                converted[:, axis] = positions @ self.matrix[axis]
        return self.single_precision(converted)

    def single_precision(self, values):
        """Values beyond single precision (infinite once stored as such) are
        0, counted for the entry's warning, as NaN and infinities are."""
        finite = np.isfinite(values)
        if not finite.all():
            self.too_large += int(values.size - np.count_nonzero(finite))
            values[~finite] = 0.0
        return values

    def numbering_problem(self, level, collection):
        if level not in self.numbering_problems:
            self.numbering_problems[level] = multires.check_blender_numbering(
                self.context, collection, level)
        return self.numbering_problems[level]

    def mesh_object(self, name, data, with_faces):
        ahead = self.made_ahead.pop(id(data), None)
        if ahead is not None and ahead[1] == with_faces:
            planned, _, mesh_object, too_large = ahead
            self.too_large += too_large
            if planned != name:
                mesh_object.name = name
                mesh_object.data.name = name
            return self.link(mesh_object)
        if ahead is not None:
            self.made_ahead[id(data)] = ahead
        mesh = self.mesh_data(name, data, with_faces)
        return self.link(self.remember(bpy.data.objects.new(name, mesh)))

    def mesh_data(self, name, data, with_faces):
        mesh = self.remember(bpy.data.meshes.new(name))
        positions = self.convert(data.positions)
        meshio.write_positions(mesh, positions)
        if with_faces and data.face_vertices is not None and len(data.face_vertices):
            self.fill_faces(mesh, data)
        else:
            mesh.update(calc_edges=True)
        return mesh

    def fill_faces(self, mesh, data):
        """The faces, flat, with their materials and UVs."""
        corners = data.face_vertices
        triangle = corners[:, 3] < 0
        if triangle.any():
            sizes = np.where(triangle, 3, 4).astype(np.int32)
            used = np.ones(corners.shape, bool)
            used[:, 3] = ~triangle
            loop_vertices = corners[used].astype(np.int32)
            starts = np.zeros(len(sizes), np.int32)
            np.cumsum(sizes[:-1], out=starts[1:])
        else:
            used = None
            sizes = np.full(len(corners), 4, np.int32)
            loop_vertices = np.ascontiguousarray(corners, np.int32).ravel()
            starts = np.arange(0, 4 * len(corners), 4, dtype=np.int32)
        meshio.write_faces(mesh, loop_vertices, starts, sizes)
        del loop_vertices
        for name in data.group_names:
            mesh.materials.append(self.material(name))
        if len(data.group_names) > 1:
            attribute = mesh.attributes.get("material_index")
            if attribute is None:
                attribute = mesh.attributes.new("material_index", "INT", "FACE")
            attribute.data.foreach_set("value", data.face_groups.astype(np.int32))
        # The edges before the UVs: Blender's edge calculation holds a few
        # times the loops' size for a while, and the UV layer and the values
        # for it are not there yet then.
        mesh.update(calc_edges=True)
        if data.uvs is not None and len(data.uvs):
            corner_uvs = data.face_uvs if used is None else data.face_uvs[used]
            corner_uvs = corner_uvs.ravel()
            with np.errstate(over="ignore"):
                uvs = self.single_precision(data.uvs.astype(np.float32))
            if corner_uvs.min() < 0:
                # A corner without a UV gets (0, 0).
                uvs = np.vstack([uvs, np.zeros((1, 2), np.float32)])
                corner_uvs = np.where(corner_uvs < 0, len(uvs) - 1, corner_uvs)
            values = uvs[corner_uvs]
            meshio.write_uvs(mesh, blender_name(data.uv_label) or "UVMap", values)

    # Strand-hair settings.

    def settings(self, target, properties, entry, result):
        for name in entry.repeated_settings:
            result.warnings.append(
                '%s: the setting "%s" is given twice; the later value, %s, is kept'
                % (entry.where, shown(name), properties[name]))
        for name, key, shortened in property_names(list(properties)):
            if shortened:
                result.warnings.append(
                    '%s: the setting "%s" is kept as "%s"; Blender allows %d bytes in a '
                    "property name" % (entry.where, shown(name), key,
                                       PROPERTY_NAME_BYTES))
            target[key] = self.setting_value(properties[name], name, entry, result)

    def setting_value(self, value, name, entry, result):
        """A whole number beyond Blender's 32-bit integer properties is kept as
        a real number, with a warning."""
        if not isinstance(value, int) or PROPERTY_INT[0] <= value <= PROPERTY_INT[1]:
            return value
        try:
            kept = float(value)
        except OverflowError:
            raise DocumentError('%s.node.properties."%s": the number has %d digits, too many '
                                "for Blender" % (entry.path, shown(name), len(str(abs(value)))))
        result.warnings.append('%s: the setting "%s" is %d, beyond Blender\'s whole numbers; '
                               "kept as the real number %r" % (entry.where, shown(name),
                                                               value, kept))
        return kept

    # Figures.

    def bone_matrix(self, orientation):
        """The bone's axes in Blender's space: the host's Y axis is the bone's."""
        x, y, z, w = orientation
        rotation = Quaternion((w, x, y, z))
        if rotation.magnitude == 0:
            rotation = Quaternion()
        return self.conversion @ rotation.normalized().to_matrix()

    def bone_point(self, point):
        with np.errstate(over="ignore"):
            converted = (self.matrix @ np.array(point, np.float64)).astype(np.float32)
        return Vector(self.single_precision(converted).tolist())

    def armature(self, rig_name, entry):
        data = self.remember(bpy.data.armatures.new(rig_name))
        rig = self.link(self.remember(bpy.data.objects.new(rig_name, data)))
        context = self.context
        view_layer = context.view_layer
        previous = view_layer.objects.active
        # The bones are made in edit mode, which needs the rig in the view
        # layer: it is there through the scene's own collection meanwhile.
        context.scene.collection.objects.link(rig)
        view_layer.objects.active = rig
        bpy.ops.object.mode_set(mode="EDIT")
        count = len(entry.bones)
        heads = np.empty((count, 3), np.float32)
        tails = np.empty((count, 3), np.float32)
        rolls = np.empty(count, np.float32)
        for index, bone in enumerate(entry.bones):
            head = self.bone_point(bone.center_point)
            tail = self.bone_point(bone.end_point)
            axes = self.bone_matrix(bone.orientation)
            if (tail - head).length < COINCIDENT:
                tail = head + axes.col[1] * (SHORT_TAIL * self.scale)
            tail = _long_enough(head, tail, axes.col[1])
            heads[index] = head
            tails[index] = tail
            rolls[index] = bpy.types.Bone.AxisRollFromMatrix(
                axes, axis=(tail - head).normalized())[1]
        try:
            edit_bones = data.edit_bones
            names = [edit_bones.new(blender_name(bone.name)).name for bone in entry.bones]
            # All at once, in the order made: setting an edit bone's head or
            # tail one by one goes through every bone of the armature (for
            # its children) each time.
            edit_bones.foreach_set("head", heads.ravel())
            edit_bones.foreach_set("tail", tails.ravel())
            edit_bones.foreach_set("roll", rolls)
        finally:
            bpy.ops.object.mode_set(mode="OBJECT")
            view_layer.objects.active = previous
            context.scene.collection.objects.unlink(rig)
        # Looked up once by name: data.bones[name] goes through every bone
        # each time, which made many bones cost more than in proportion.
        made = {made_bone.name: made_bone for made_bone in data.bones}
        for bone, bone_name in zip(entry.bones, names):
            target = made[bone_name]
            target["rotation_order"] = blender_name(bone.rotation_order)
            for key in ("origin", "ws_pos", "ws_rot", "ws_scale", "ws_transform"):
                target[key] = getattr(bone, key)
        return rig
