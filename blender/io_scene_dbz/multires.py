# The high-resolution mesh of an entry as subdivision levels: the base mesh
# with a Multires modifier whose levels carry the high-resolution detail:
# the Blender operations (the levels, the reshape, the check of the result).
# The base faces and the order of the high-resolution vertices are worked
# out from the faces by subdivision.py; check_blender_numbering tries
# Blender's numbering, which that relies on, on a tiny mesh once per import
# and level.

import bpy
import numpy as np

from . import meshio
# NotASubdivision, NotTheBase, face_map and level_problem are the importer's
# too, through this module.
from .subdivision import (NotASubdivision, NotTheBase, base_corner_values,  # noqa: F401
                          base_vertices_from_faces, check_cage, check_uvs, face_groups,
                          face_map, level_problem, recover_base, recovery_onto,
                          top_level_order)

MODIFIER_NAME = "Multires"


def _with_active(context, active, selected):
    view_layer = context.view_layer
    for selected_object in list(view_layer.objects.selected):
        # None for an object just removed in one batch (the view layer
        # catches up later).
        if selected_object is not None:
            selected_object.select_set(False)
    for selected_object in selected:
        selected_object.select_set(True)
    view_layer.objects.active = active


class _LevelsHelper:
    """A one-quad object with a Multires modifier subdivided level times, whose
    modifier is copied to meshes (much faster than subdividing the meshes
    themselves)."""

    def __init__(self, context, collection, level, remember):
        self.level = level
        self.mesh = remember(bpy.data.meshes.new("Multires helper"))
        self.mesh.from_pydata([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [], [(0, 1, 2, 3)])
        self.object = remember(bpy.data.objects.new("Multires helper", self.mesh))
        self.datablocks = [self.object, self.mesh]
        collection.objects.link(self.object)
        self.modifier = self.object.modifiers.new(MODIFIER_NAME, "MULTIRES")
        settings(self.modifier)
        self.failure = None
        try:
            _with_active(context, self.object, [self.object])
            for _ in range(level):
                bpy.ops.object.multires_subdivide(modifier=self.modifier.name,
                                                  mode="CATMULL_CLARK")
        except RuntimeError as error:
            self.failure = NotASubdivision("Blender didn't give the base mesh %d subdivision "
                                           "levels: %s" % (level, str(error).strip()))
        # Shown at level 0 and off in the viewport until the detail is in:
        # an evaluation on the way would subdivide the whole mesh. Copied
        # so, the modifiers need no switching off one by one (each switch
        # makes Blender rebuild the relations of every object at the next
        # evaluation).
        self.modifier.levels = 0
        self.modifier.show_viewport = False

    def copy_to(self, context, targets):
        """Per target its new modifier, or the NotASubdivision saying why it
        has none."""
        if self.failure is None:
            try:
                _with_active(context, self.object, [self.object] + targets)
                bpy.ops.object.modifier_copy_to_selected(modifier=self.modifier.name)
            except RuntimeError as error:
                return [NotASubdivision("Blender didn't give the base mesh %d subdivision "
                                        "levels: %s" % (self.level, str(error).strip()))
                        ] * len(targets)
        else:
            return [self.failure] * len(targets)
        modifiers = []
        for target in targets:
            copied = [m for m in target.modifiers if m.type == "MULTIRES"]
            if len(copied) != 1 or copied[0].total_levels != self.level:
                modifiers.append(NotASubdivision("Blender didn't give the base mesh %d "
                                                 "subdivision levels" % self.level))
                continue
            # Renamed only where it must be: a rename goes through every
            # datablock of the file (for animation paths).
            if copied[0].name != MODIFIER_NAME:
                copied[0].name = MODIFIER_NAME
            settings(copied[0])
            modifiers.append(copied[0])
        return modifiers


def add_levels(context, collection, target, level, remember):
    """A Multires modifier with level subdivision levels on target, shown at
    level 0 and off in the viewport (see _LevelsHelper); raises
    NotASubdivision."""
    helper = _LevelsHelper(context, collection, level, remember)
    modifier = helper.copy_to(context, [target])[0]
    bpy.data.batch_remove(helper.datablocks)
    if isinstance(modifier, NotASubdivision):
        raise modifier
    return modifier


def settings(modifier):
    # The host interpolates UVs linearly and moves border corners like any
    # border point.
    modifier.uv_smooth = "NONE"
    modifier.boundary_smooth = "ALL"


class _Shape:
    """A vertex-only object that Multires reshapes from, filled again for each
    mesh (one object for all: each object made and removed costs Blender a
    pass over the others)."""

    def __init__(self, collection, remember):
        self.mesh = remember(bpy.data.meshes.new("Multires shape"))
        self.object = remember(bpy.data.objects.new("Multires shape", self.mesh))
        collection.objects.link(self.object)
        self.datablocks = [self.object, self.mesh]

    def fill(self, positions):
        self.mesh.clear_geometry()
        meshio.write_positions(self.mesh, positions)
        self.mesh.update()


def reshape(context, shape, target, modifier):
    """Moves target's top level to the shape object's vertices (Blender's
    order). The modifier is off in the viewport (as _LevelsHelper gives
    it): Blender reshapes the level shown, and the evaluation each reshape
    asks for would otherwise subdivide the whole mesh before the detail is
    in; the caller shows it once every reshape is done."""
    modifier.levels = modifier.sculpt_levels = modifier.render_levels = modifier.total_levels
    if modifier.show_viewport:
        modifier.show_viewport = False
    try:
        # The objects given to the operator, not selected: a change of the
        # selection makes the evaluation before and after every operator
        # call go through all objects of the view layer.
        with context.temp_override(object=target, active_object=target,
                                   selected_editable_objects=[shape, target]):
            result = bpy.ops.object.multires_reshape(modifier=modifier.name)
    except RuntimeError as error:
        raise NotASubdivision("Blender didn't reshape the subdivision levels: %s"
                              % str(error).strip())
    if result != {"FINISHED"}:
        raise NotASubdivision("Blender didn't reshape the subdivision levels")


def _mesh_topology(mesh):
    """A Blender mesh's edges' vertices, its loops' edges and its faces' first
    loops."""
    return (meshio.read_edge_vertices(mesh), meshio.read_corner_edges(mesh),
            meshio.read_face_starts(mesh))


class _Selection:
    """The view layer's selection and active object, put back on leaving."""

    def __init__(self, context):
        self.view_layer = context.view_layer

    def __enter__(self):
        self.active = self.view_layer.objects.active
        self.selected = list(self.view_layer.objects.selected)
        return self

    def __exit__(self, *_):
        for selected_object in list(self.view_layer.objects.selected):
            if selected_object is not None:
                selected_object.select_set(False)
        for selected_object in self.selected:
            try:
                selected_object.select_set(True)
            except ReferenceError:
                pass
        try:
            self.view_layer.objects.active = self.active
        except ReferenceError:
            self.view_layer.objects.active = None
        return False


class _Nearest:
    """The nearest of a set of points, for many points at once."""

    def __init__(self, among):
        from mathutils.kdtree import KDTree

        self.tree = KDTree(len(among))
        for index, position in enumerate(among.tolist()):
            self.tree.insert(position, index)
        self.tree.balance()

    def indices_and_distances(self, points):
        found = [self.tree.find(point) for point in points.tolist()]
        return (np.array([index for _, index, _ in found], np.int64),
                np.array([distance for _, _, distance in found], np.float64))

    def indices(self, points):
        return self.indices_and_distances(points)[0]

    def distances(self, points):
        return self.indices_and_distances(points)[1]


def base_first_by_faces(hd, base, level, make_mesh_data):
    """The high-resolution mesh renumbered with the base vertices first, in
    the document's base order: its faces tell which high-resolution vertices
    are base vertices (base_vertices_from_faces), and each is matched to the
    document's base vertex nearest it, one to one (each also the nearest of
    its base vertex). Raises NotASubdivision."""
    quads = np.asarray(hd.face_vertices)
    if np.any(quads[:, 3] < 0):
        raise NotASubdivision("the high-resolution mesh has triangles")
    side = 1 << (level - 1)
    if len(quads) % (side * side):
        raise NotASubdivision("its %d high-resolution faces are no whole number of corner "
                              "grids of level %d" % (len(quads), level))
    positions = np.asarray(hd.positions, np.float64)
    base_positions = np.asarray(base.positions, np.float64)
    found = base_vertices_from_faces(quads, len(positions), level, base_positions, positions,
                                     _Nearest)
    base_count = len(base_positions)
    if len(found) != base_count:
        raise NotASubdivision("its faces make a base of %d vertices, the document's has %d"
                              % (len(found), base_count))
    to_base = _Nearest(base_positions).indices(positions[found])
    from_base = _Nearest(positions[found]).indices(base_positions)
    if not np.array_equal(from_base[to_base], np.arange(base_count)):
        raise NotASubdivision("the base vertices its faces give are not each nearest one of "
                              "the document's base vertices")
    new_index = np.full(len(positions), -1, np.int64)
    new_index[found[from_base]] = np.arange(base_count)
    others = new_index < 0
    new_index[others] = np.arange(base_count, len(positions))
    renumbered = make_mesh_data()
    renumbered.positions = np.empty_like(hd.positions)
    renumbered.positions[new_index] = hd.positions
    renumbered.face_vertices = new_index[quads].astype(np.asarray(hd.face_vertices).dtype)
    for attribute in ("uv_label", "uvs", "face_uvs", "face_groups", "group_names"):
        setattr(renumbered, attribute, getattr(hd, attribute))
    return renumbered


class _Pending:
    """An entry's base mesh made, waiting for its levels and its reshape."""

    def __init__(self, key, mesh_object, level, positions, order, find, quads, level_zero):
        self.key = key
        self.mesh_object = mesh_object
        self.level = level
        self.positions = positions  # the high-resolution positions in Blender's order
        self.order = order
        self.find = find
        self.quads = quads
        self.level_zero = level_zero
        self.modifier = None
        self.too_large = 0
        # The datablocks made for it (but its materials): removed if it fails.
        self.made = []


def multires_objects(making, jobs, make_mesh_data, numbering_problem):
    """The Multires objects of several entries, each the base mesh with a
    Multires modifier whose levels carry the high-resolution detail. jobs:
    (key, object name, high-resolution MeshData, base MeshData, level).
    Returns per key the entry made (its mesh_object, and too_large: its
    coordinates beyond single precision), or the NotASubdivision saying why
    the entry can't be imported so (with nothing of it left).
    numbering_problem(level, collection) tells why Blender's numbering at the
    level is not the one relied on, or gives None (trying it in the
    collection, which is in the scene); it is asked once an entry at that
    level passes its checks (so never for a level no mesh of the document
    has).

    Where the faces can't be read as a subdivision with the base vertices
    numbered first, the second try reads from the faces which
    high-resolution vertices are the base vertices, and the mesh, renumbered
    so that they come first, goes the same way again (with all its checks).

    making is what the importer hands it (importer.MultiresMaking): the
    base meshes and the helpers' datablocks are made through it, and what
    was made for an entry is taken back from it. The base meshes are made
    while the import's collection is in no scene
    (linking to it costs nothing then). Each step costs the same for every
    entry, however many there are. The objects are checked once the
    collection is in the scene (check_results)."""
    results = {}
    pending = []
    for key, name, hd, base, level in jobs:
        try:
            pending.append(_prepare(making, key, name, hd, base, level, make_mesh_data))
        except NotASubdivision as error:
            results[key] = error
    return give_detail(making, pending, results, numbering_problem)


def give_detail(making, pending, results, numbering_problem):
    """Gives the pending entries' objects (multires_objects) their levels and
    their detail; results gets per key the entry or why it fails (with what
    was made for it removed)."""
    if not pending:
        return results
    context = making.context
    # The Multires operators work on selected objects of the view layer, and
    # every operator call evaluates all objects there: each mesh is in a
    # small collection of the scene, with the helpers and the shape object,
    # only while it gets its levels and its detail.
    work = bpy.data.collections.new("Multires work")
    doomed = [work]
    scene_children = context.scene.collection.children
    scene_children.link(work)
    try:
        with _Selection(context):
            shape = _Shape(work, making.remember)
            doomed.extend(shape.datablocks)
            for level in sorted({entry.level for entry in pending}):
                at_level = [entry for entry in pending if entry.level == level]
                problem = numbering_problem(level, work)
                if problem is not None:
                    for entry in at_level:
                        results[entry.key] = NotASubdivision(
                            "Blender %s subdivides otherwise than this importer expects "
                            "(%s)" % (bpy.app.version_string, problem))
                    continue
                helper = _LevelsHelper(context, work, level, making.remember)
                doomed.extend(helper.datablocks)
                for first in range(0, len(at_level), _WORK_CHUNK):
                    chunk = at_level[first:first + _WORK_CHUNK]
                    _levels_and_detail(context, work, helper, shape, chunk, results)
    except BaseException:
        making.remove(doomed)
        raise
    for entry in pending:
        if isinstance(results[entry.key], NotASubdivision):
            doomed.extend(entry.made)
    making.remove(doomed)
    return results


# How many meshes are in the work collection at once: the levels are copied
# to all of them in one operator call, and every operator call on the way
# evaluates all of them.
_WORK_CHUNK = 64


def _levels_and_detail(context, work, helper, shape, chunk, results):
    """Gives the chunk's meshes the helper's levels and their detail, in the
    work collection meanwhile; per entry's key, the entry or why it fails."""
    targets = [entry.mesh_object for entry in chunk]
    for target in targets:
        work.objects.link(target)
    try:
        for entry, modifier in zip(chunk, helper.copy_to(context, targets)):
            try:
                if isinstance(modifier, NotASubdivision):
                    raise modifier
                shape.fill(entry.positions)
                entry.positions = None
                reshape(context, shape.object, entry.mesh_object, modifier)
                entry.modifier = modifier
                results[entry.key] = entry
            except NotASubdivision as error:
                results[entry.key] = error
    finally:
        for target in targets:
            work.objects.unlink(target)


def check_results(context, made):
    """Checks the Multires objects made (multires_objects' entries), once the
    collection is in the scene, in one evaluation (the one the viewport uses
    next): returns per key of an entry that fails why."""
    for entry in made:
        entry.modifier.show_viewport = True
    depsgraph = context.evaluated_depsgraph_get()
    failures = {}
    for entry in made:
        try:
            check_result(depsgraph, entry.mesh_object, entry.find, entry.quads, entry.order,
                         entry.level_zero)
        except NotASubdivision as error:
            failures[entry.key] = error
    return failures


def _prepare(making, key, name, hd, base, level, make_mesh_data, existing=None,
             recovered=None):
    """The entry's base mesh and its high-resolution positions in Blender's
    order (see multires_objects); raises NotASubdivision with nothing of it
    left. existing, where given, is a mesh object already in the scene to
    give the levels to in place of a new base mesh: its faces must be the
    base faces (in any order, each turned to start at any of its corners),
    or NotTheBase is raised. recovered, where given, is what recovered_base
    gave for the entry, so that it is not worked out again."""
    if base is None:
        raise NotASubdivision("the document has no base vertices for it")
    if recovered is not None:
        used, recovery = recovered
        return _from_base_first(making, key, name, used, base, level, make_mesh_data, existing,
                                recovery)
    try:
        return _from_base_first(making, key, name, hd, base, level, make_mesh_data, existing)
    except NotASubdivision as first:
        if not getattr(first, "base_first_assumed", False):
            raise
        try:
            renumbered = base_first_by_faces(hd, base, level, make_mesh_data)
            return _from_base_first(making, key, name, renumbered, base, level,
                                    make_mesh_data, existing)
        except NotASubdivision as second:
            raise NotASubdivision("%s; and with the base vertices read from its faces: %s"
                                  % (first, second))


def _base_first_assumed(error):
    """Marks a failure that the base vertices not being numbered first can
    explain."""
    error.base_first_assumed = True
    return error


def recovered_base(hd, base, level, make_mesh_data):
    """(the high-resolution mesh with its base vertices first, its
    BaseRecovery), as _prepare finds them: as the document numbers it, else
    renumbered from its faces; raises NotASubdivision."""
    try:
        return hd, recover_base(hd.face_vertices, len(hd.positions), len(base.positions), level)
    except NotASubdivision as first:
        try:
            renumbered = base_first_by_faces(hd, base, level, make_mesh_data)
            return renumbered, recover_base(renumbered.face_vertices, len(renumbered.positions),
                                            len(base.positions), level)
        except NotASubdivision as second:
            raise NotASubdivision("%s; and with the base vertices read from its faces: %s"
                                  % (first, second))


def _from_base_first(making, key, name, hd, base, level, make_mesh_data, existing=None,
                     recovery=None):
    if recovery is None:
        try:
            recovery = recover_base(hd.face_vertices, len(hd.positions), len(base.positions),
                                    level)
        except NotASubdivision as error:
            raise _base_first_assumed(error)
    check_cage(recovery.faces, base.positions, hd.positions)
    if existing is None:
        groups = face_groups(recovery, hd.face_groups)
        has_uvs = hd.uvs is not None and len(hd.uvs) > 0
        if has_uvs:
            check_uvs(recovery, hd.uvs, hd.face_uvs, level)
        data = make_mesh_data()
        data.positions = base.positions
        data.face_vertices = recovery.faces
        data.face_uvs = base_corner_values(recovery, hd.face_uvs)
        data.face_groups = groups
        data.group_names = hd.group_names
        data.uvs = hd.uvs
        data.uv_label = hd.uv_label
    else:
        # The mesh's own materials and UVs stay: only its faces must be
        # the base faces, in its own order.
        faces = meshio.read_faces(existing.data)
        if faces is None:
            raise NotTheBase("it has faces of more than four corners")
        recovery = recovery_onto(recovery, faces)
    # Whatever was made before is not this entry's (a failed first try took
    # back and removed its own).
    making.take()
    try:
        if existing is None:
            mesh_object = making.mesh_object(name, data)
            if mesh_object.data.validate(verbose=False):
                raise NotASubdivision("Blender finds the base mesh made of its faces invalid")
        else:
            # A mesh of the scene is never changed by a check.
            mesh_object = existing
        mesh = mesh_object.data
        edge_vertices, loop_edges, loop_starts = _mesh_topology(mesh)
        try:
            order = top_level_order(recovery, hd.face_vertices, len(hd.positions),
                                    len(base.positions), level, edge_vertices, loop_edges,
                                    loop_starts)
        except NotASubdivision as error:
            raise _base_first_assumed(error)
        del edge_vertices, loop_edges, loop_starts
        level_zero = meshio.read_positions(mesh)
        positions = np.empty((len(order), 3), np.float32)
        positions[order] = making.convert(hd.positions)
    except NotASubdivision:
        making.remove(making.take()[0])
        raise
    entry = _Pending(key, mesh_object, level, positions, order, recovery.find,
                     hd.face_vertices, level_zero)
    entry.made, entry.too_large = making.take()
    return entry


def check_result(depsgraph, mesh_object, find, quads, order, base_positions):
    """The Multires object as Blender evaluates it (the evaluation the viewport
    uses next): its top level must have the document's faces, each with its
    winding, through order, and level 0 still the base positions (flat).
    Raises NotASubdivision."""
    mesh = mesh_object.evaluated_get(depsgraph).data
    if len(mesh.vertices) != len(order) or len(mesh.polygons) != len(quads) or len(
            mesh.loops) != 4 * len(quads):
        raise NotASubdivision("Blender's top level has %d vertices and %d faces, the "
                              "high-resolution mesh %d and %d"
                              % (len(mesh.vertices), len(mesh.polygons), len(order), len(quads)))
    corners = meshio.read_corner_vertices(mesh)
    document_index = np.empty_like(order)
    document_index[order] = np.arange(len(order))
    corners = document_index[corners].reshape(-1, 4)
    del document_index
    # The document's face with the edge from the first corner to the second
    # must have all four corners in that order.
    at = find(corners[:, 0], corners[:, 1])
    if np.any(at < 0):
        raise NotASubdivision("Blender's top level has a face the document doesn't have")
    face = at // 4
    first = face * 4
    flat = np.ascontiguousarray(quads).ravel()
    for corner in (2, 3):
        if not np.array_equal(np.take(flat, first + (at + corner) % 4), corners[:, corner]):
            raise NotASubdivision("Blender's top level has a face the document doesn't have")
    if not np.array_equal(
            np.bincount(face, minlength=len(quads)), np.ones(len(quads), np.int64)):
        raise NotASubdivision("Blender's top level has a face the document doesn't have")
    base = meshio.read_positions(mesh_object.data)
    if not np.array_equal(base, base_positions):
        raise NotASubdivision("Blender moved the base vertices")


# The tiny mesh of the numbering check: two quads and a triangle, one of its
# edges running against the triangle's corners, and border points.
_CHECK_POSITIONS = ((0, 0, 0), (1, 0, 0.2), (2, 0, 0), (0, 1, 0.1), (1, 1, 0), (2, 1, 0.3),
                    (1, 2, 0))
_CHECK_FACES = ((0, 1, 4, 3), (1, 2, 5, 4), (3, 4, 6))


def _evaluated(context, mesh_object):
    """The positions and face corners of an object's evaluated mesh (all its
    faces quads)."""
    evaluated = mesh_object.evaluated_get(context.evaluated_depsgraph_get())
    mesh = evaluated.to_mesh()
    try:
        positions = meshio.read_positions(mesh)
        sizes = meshio.read_face_sizes(mesh)
        corners = meshio.read_corner_vertices(mesh)
    finally:
        evaluated.to_mesh_clear()
    if np.any(sizes != 4):
        return positions.reshape(-1, 3), None
    return positions.reshape(-1, 3), corners.reshape(-1, 4)


def _canonical_faces(faces):
    """The faces, each turned to start at its least vertex, sorted."""
    first = np.argmin(faces, axis=1)
    turned = np.take_along_axis(faces, (first[:, None] + np.arange(4)) % 4, axis=1)
    return turned[np.lexsort(turned.T[::-1])]


def _tiny_mesh_object(collection, remember, faces, name):
    mesh = remember(bpy.data.meshes.new(name))
    mesh.from_pydata(_CHECK_POSITIONS, [], [tuple(int(v) for v in face if v >= 0)
                                            for face in faces])
    mesh.update(calc_edges=True)
    mesh_object = remember(bpy.data.objects.new(name, mesh))
    collection.objects.link(mesh_object)
    return mesh_object


def check_blender_numbering(context, collection, level):
    """Tries the whole path on a tiny mesh at a level: Blender's own top level,
    renumbered and with its faces turned and reordered, must be recovered,
    mapped back onto Blender's numbering and reshaped exactly. The reason it
    fails, or None."""
    made = []

    def remember(datablock):
        made.append(datablock)
        return datablock

    try:
        with _Selection(context):
            source = _tiny_mesh_object(collection, remember, _CHECK_FACES, "Multires check")
            source_levels = add_levels(context, collection, source, level, remember)
            source_levels.levels = level
            source_levels.show_viewport = True
            positions, faces = _evaluated(context, source)
            if faces is None:
                return "its subdivided faces are not all quads"
            base_count = len(_CHECK_POSITIONS)
            # Renumbered (the base vertices stay first), faces in reverse and
            # each starting at its second corner.
            renumber = np.concatenate((np.arange(base_count),
                                       np.arange(len(positions) - 1, base_count - 1, -1)))
            hd_faces = np.roll(renumber[faces][::-1], -1, axis=1)
            hd_positions = np.empty_like(positions)
            hd_positions[renumber] = positions
            recovery = recover_base(hd_faces, len(positions), base_count, level)
            target = _tiny_mesh_object(collection, remember, recovery.faces, "Multires check")
            order = top_level_order(recovery, hd_faces, len(positions), base_count, level,
                                    *_mesh_topology(target.data))
            modifier = add_levels(context, collection, target, level, remember)
            # Moved off the subdivision surface, so the reshape has work to do.
            wanted = hd_positions + np.sin(np.arange(hd_positions.size)).reshape(-1, 3) * 0.05
            in_blender_order = np.empty_like(wanted)
            in_blender_order[order] = wanted
            shape = _Shape(collection, remember)
            shape.fill(in_blender_order)
            reshape(context, shape.object, target, modifier)
            modifier.show_viewport = True
            result_positions, result_faces = _evaluated(context, target)
            if result_faces is None or not np.array_equal(_canonical_faces(result_faces),
                                                          _canonical_faces(order[hd_faces])):
                return "its subdivided faces are not where this importer puts them"
            if np.abs(result_positions[order] - wanted).max() > 1e-4:
                return "the reshaped positions are not where this importer puts them"
            base_positions = meshio.read_positions(target.data).ravel()
            if np.abs(base_positions - np.ravel(_CHECK_POSITIONS)).max() > 1e-6:
                return "reshaping moves the base mesh"
        return None
    except (NotASubdivision, RuntimeError) as reason:
        return str(reason).strip()
    finally:
        for datablock in reversed(made):
            try:
                if isinstance(datablock, bpy.types.Object):
                    bpy.data.objects.remove(datablock)
            except ReferenceError:
                pass
        for datablock in reversed(made):
            try:
                if isinstance(datablock, bpy.types.Mesh):
                    bpy.data.meshes.remove(datablock)
            except ReferenceError:
                pass
