# The detail of a document onto meshes already in the scene: a figure brought
# into Blender by another route (with its weights, shape keys and materials)
# gets a Multires modifier whose levels carry the document's high-resolution
# detail. Each selected mesh is matched to the entry whose base mesh it is:
# the same vertex count, the same faces (in any order, each starting at any
# of its corners, the winding kept), and its vertices where the import would put the base vertices
# (after its scale and axes) within a tolerance. The levels are made by the
# route the Multires import takes (multires.py), with the mesh in place of a
# new base mesh: its data, modifiers, vertex groups and shape keys stay as
# they are; the Multires modifier goes first in its stack (Multires works on
# the mesh's own data). A mesh that matches no entry is reported by name and
# left untouched.

import os

import bpy
import numpy as np

from . import importer, meshio, multires
from .document import DocumentError, MeshData, read_file, shown

# The farthest a vertex may be from the base vertex the import would put
# there, as a share of the size of the entry's base mesh (the largest side of
# its bounding box): well above single precision and a text export's
# rounding, well below any moved vertex one would see.
POSITION_TOLERANCE = 1e-4


class DetailResult:
    def __init__(self):
        self.added = []  # (object name, entry name) given the entry's detail
        self.refused = []  # (object name, why), left untouched
        self.summary = ""


class _Candidate:
    """An entry whose detail can go onto a mesh: its base faces and its base
    positions as the import makes them, worked out once."""

    def __init__(self, entry, builder, make_mesh_data):
        self.entry = entry
        self.problem = None
        self.faces = None
        self.positions = None
        try:
            self.recovered = multires.recovered_base(entry.hd, entry.base, entry.subd_level,
                                                     make_mesh_data)
        except multires.NotASubdivision as error:
            self.problem = str(error)
            return
        self.faces = self.recovered[1].faces
        self.positions = builder.convert(entry.base.positions)
        extent = np.ptp(self.positions, axis=0).max() if len(self.positions) else 0.0
        self.tolerance = POSITION_TOLERANCE * max(float(extent), 1e-6)


def _differs(candidate, faces, positions):
    """Why the mesh is not the candidate's base mesh: None where it is."""
    if faces is None or multires.face_map(candidate.faces, faces) is None:
        return "faces"
    distance = np.abs(positions - candidate.positions).max() if len(positions) else 0.0
    if not distance <= candidate.tolerance:
        return "positions"
    return None


def _match(mesh_object, candidates):
    """The candidate whose base mesh the object's mesh is, or why none is."""
    mesh = mesh_object.data
    same_count = [c for c in candidates if len(c.entry.base.positions) == len(mesh.vertices)]
    if not same_count:
        return None, "no entry of the document has its %d vertices" % len(mesh.vertices)
    faces = meshio.read_faces(mesh)
    positions = meshio.read_positions(mesh)
    moved = []
    for candidate in same_count:
        if candidate.problem is not None:
            continue
        difference = _differs(candidate, faces, positions)
        if difference is None:
            return candidate, None
        if difference == "positions":
            moved.append(candidate)
    if moved:
        return None, ('it has the vertices and faces of "%s" but not its positions (after the '
                      "scale and axes)" % shown(moved[0].entry.name))
    unusable = [c for c in same_count if c.problem is not None]
    if unusable and len(unusable) == len(same_count):
        return None, ('"%s" has its vertex count, but its detail can\'t be added: %s'
                      % (shown(unusable[0].entry.name), unusable[0].problem))
    return None, ("no entry of the document with its %d vertices has its faces"
                  % len(mesh.vertices))


def add_detail(context, filepath, objects, global_scale=0.01, axis_forward="-Z", axis_up="Y"):
    """Adds the detail of the document at filepath to those of the mesh
    objects that match an entry; raises DocumentError for a refused file."""
    conversion = importer.checked_conversion(global_scale, axis_forward, axis_up)
    if context.object and context.object.mode != "OBJECT":
        bpy.ops.object.mode_set(mode="OBJECT")
    # The cursor's counter, as for an import: reading, then the levels.
    progress = importer._Progress(context)
    try:
        return _add_detail(context, filepath, objects, conversion, global_scale, progress)
    finally:
        progress.end()


def _add_detail(context, filepath, objects, conversion, global_scale, progress):
    document = read_file(filepath)
    progress.update(0.5)
    builder = importer._Builder(context, conversion, global_scale,
                                importer.Options(hd_as_multires=True))
    result = DetailResult()
    candidates = [
        _Candidate(entry, builder, MeshData) for entry in document.entries
        if entry.hd is not None and entry.base is not None
        and multires.level_problem(entry.subd_level, importer._face_count(entry.hd)) is None]
    meshes = [o for o in objects if o.type == "MESH"]
    making = importer.MultiresMaking(builder)
    pending = []
    results = {}
    targets = {}
    for mesh_object in meshes:
        if any(m.type == "MULTIRES" for m in mesh_object.modifiers):
            result.refused.append((mesh_object.name, "it has a Multires modifier already"))
            continue
        candidate, why = _match(mesh_object, candidates)
        if candidate is None:
            result.refused.append((mesh_object.name, why))
            continue
        key = len(targets)
        entry = candidate.entry
        try:
            made = multires._prepare(making, key, mesh_object.name, entry.hd, entry.base,
                                     entry.subd_level, MeshData, mesh_object,
                                     candidate.recovered)
        except multires.NotASubdivision as error:
            result.refused.append((mesh_object.name, str(error)))
            continue
        targets[key] = (mesh_object, entry, [m.name for m in mesh_object.modifiers])
        pending.append(made)
    progress.update(0.75)
    try:
        multires.give_detail(making, pending, results, builder.numbering_problem)
        made = [results[key] for key in targets
                if not isinstance(results[key], multires.NotASubdivision)]
        failures = {}
        if made:
            # The levels are checked as Multires makes them: the mesh's own
            # modifiers (a subdivision surface, say) are off in the viewport
            # meanwhile.
            switched = [modifier for entry in made for modifier in entry.mesh_object.modifiers
                        if modifier != entry.modifier and modifier.show_viewport]
            for modifier in switched:
                modifier.show_viewport = False
            try:
                failures = multires.check_results(context, made)
            finally:
                for modifier in switched:
                    modifier.show_viewport = True
    except BaseException:
        for mesh_object, _, before in targets.values():
            _remove_new_modifiers(mesh_object, before)
        builder.remove_all()
        raise
    for key, (mesh_object, entry, before) in targets.items():
        failure = results[key] if isinstance(results[key], multires.NotASubdivision) else (
            failures.get(key))
        if failure is not None:
            _remove_new_modifiers(mesh_object, before)
            result.refused.append((mesh_object.name, str(failure)))
            continue
        _first_in_stack(context, mesh_object, results[key].modifier)
        result.added.append((mesh_object.name, entry.name))
    builder.remove_all()
    result.summary = summary(os.path.basename(filepath), result)
    return result


def _remove_new_modifiers(mesh_object, before):
    for modifier in list(mesh_object.modifiers):
        if modifier.name not in before:
            mesh_object.modifiers.remove(modifier)


def _first_in_stack(context, mesh_object, modifier):
    """Multires first in the object's modifier stack, the others in their
    order after it."""
    if mesh_object.modifiers[0] == modifier:
        return
    with context.temp_override(object=mesh_object, active_object=mesh_object):
        bpy.ops.object.modifier_move_to_index(modifier=modifier.name, index=0)


def summary(file_name, result):
    text = "Added the detail of %s to %d %s" % (
        shown(file_name), len(result.added), "mesh" if len(result.added) == 1 else "meshes")
    if result.added:
        text += ": " + ", ".join('"%s" (%s)' % (shown(name), shown(entry))
                                 for name, entry in result.added)
    return text


def refusal(name, why):
    return '"%s" is left as it is: %s' % (shown(name), why)
