# Bulk reads and writes of a Blender mesh's data, the one place that knows how
# each Blender version keeps it. Newer versions keep a mesh as generic
# attributes: written and read through mesh.attributes, a whole array is one
# copy; through the old per-element properties (vertices' "co", loops'
# "vertex_index", a UV layer's "uv", faces' "use_smooth") Blender 4.x and 5.x
# copy element by element. Blender 3.4 has only the old properties for most of
# it. Every function takes and gives numpy arrays.
#
#   - positions: the "position" attribute from 3.5 on, vertices' "co" before;
#   - edges' vertices, face corners' vertices and edges: ".edge_verts",
#     ".corner_vert", ".corner_edge" from 3.6 on, edges' "vertices", loops'
#     "vertex_index" and "edge_index" before;
#   - UVs: the UV map's FLOAT2 attribute from 3.5 on, the layer's "uv" before;
#   - flat and smooth faces: the "sharp_face" attribute from 4.0 on (a face
#     without it is smooth; faces made by polygons.add() are smooth from 4.1
#     on), faces' "use_smooth" before (faces are made flat).

import bpy
import numpy as np

_VERSION = bpy.app.version
POSITION_ATTRIBUTE = _VERSION >= (3, 5, 0)
CORNER_ATTRIBUTES = _VERSION >= (3, 6, 0)
UV_ATTRIBUTE = _VERSION >= (3, 5, 0)
SHARP_FACE = _VERSION >= (4, 0, 0)
# From 4.0 on a face's corner count follows from the next face's start.
FACE_SIZES_FROM_STARTS = _VERSION >= (4, 0, 0)


def _index_type(struct, name):
    """The array type foreach_set and foreach_get copy straight from and into
    an old index property: Blender falls back to an element-by-element copy
    when the sign doesn't match."""
    unsigned = struct.bl_rna.properties[name].subtype == "UNSIGNED"
    return np.uint32 if unsigned else np.int32


def _read(collection, name, dtype, per_element=1):
    """A property of every element of a collection, as one array (foreach_get
    copies element by element unless dtype is the property's own type)."""
    values = np.empty(per_element * len(collection), dtype)
    if len(values):
        collection.foreach_get(name, values)
    return values


def _attribute_read(mesh, name, count, property_name, dtype, per_element=1):
    """An attribute's values (a mesh without elements of its domain may have
    no such attribute)."""
    if count == 0:
        return np.empty(0, dtype)
    return _read(_attribute(mesh, name).data, property_name, dtype, per_element)


def _attribute_write(mesh, name, property_name, values):
    if len(values):
        _attribute(mesh, name).data.foreach_set(property_name, values)


def _attribute(mesh, name):
    attribute = mesh.attributes.get(name)
    if attribute is None:
        raise RuntimeError("Blender %s's mesh has no attribute %s"
                           % (bpy.app.version_string, name))
    return attribute


# Writes.


def write_positions(mesh, positions):
    """Adds the vertices at positions ((n, 3) float32) to a mesh without
    vertices."""
    positions = np.ascontiguousarray(positions, np.float32).ravel()
    mesh.vertices.add(len(positions) // 3)
    if POSITION_ATTRIBUTE:
        _attribute_write(mesh, "position", "vector", positions)
    else:
        mesh.vertices.foreach_set("co", positions)


def write_faces(mesh, corner_vertices, starts, sizes):
    """Adds faces to a mesh without faces: every corner's vertex, and each
    face's first corner and corner count. The faces are flat, as
    write_smooth sets them."""
    mesh.loops.add(len(corner_vertices))
    if CORNER_ATTRIBUTES:
        _attribute_write(mesh, ".corner_vert", "value",
                         np.ascontiguousarray(corner_vertices, np.int32))
    else:
        mesh.loops.foreach_set("vertex_index", np.ascontiguousarray(
            corner_vertices, _index_type(bpy.types.MeshLoop, "vertex_index")))
    loop_index = _index_type(bpy.types.MeshPolygon, "loop_start")
    mesh.polygons.add(len(starts))
    mesh.polygons.foreach_set("loop_start", np.ascontiguousarray(starts, loop_index))
    if not FACE_SIZES_FROM_STARTS:
        mesh.polygons.foreach_set("loop_total", np.ascontiguousarray(sizes, loop_index))
    write_smooth(mesh, False)


def write_uvs(mesh, name, corner_uvs):
    """A new UV map of every face corner's UV ((corners, 2) float32); the
    map's name as Blender gives it."""
    layer = mesh.uv_layers.new(name=name)
    values = np.ascontiguousarray(corner_uvs, np.float32).ravel()
    if UV_ATTRIBUTE:
        _attribute_write(mesh, layer.name, "vector", values)
    else:
        layer.data.foreach_set("uv", values)
    return layer.name


def write_smooth(mesh, smooth):
    """All faces smooth-shaded, or all flat."""
    if not len(mesh.polygons):
        return
    if SHARP_FACE:
        sharp = mesh.attributes.get("sharp_face")
        if smooth:
            if sharp is not None:
                mesh.attributes.remove(sharp)
            return
        if sharp is None:
            sharp = mesh.attributes.new("sharp_face", "BOOLEAN", "FACE")
        sharp.data.foreach_set("value", np.ones(len(mesh.polygons), bool))
    else:
        mesh.polygons.foreach_set("use_smooth", np.full(len(mesh.polygons), smooth, bool))


# Reads.


def read_positions(mesh):
    """(n, 3) float32: every vertex's position."""
    if POSITION_ATTRIBUTE:
        values = _attribute_read(mesh, "position", len(mesh.vertices), "vector", np.float32, 3)
    else:
        values = _read(mesh.vertices, "co", np.float32, 3)
    return values.reshape(-1, 3)


def read_edge_vertices(mesh):
    """(e, 2) int64: every edge's two vertices."""
    if CORNER_ATTRIBUTES:
        values = _attribute_read(mesh, ".edge_verts", len(mesh.edges), "value", np.int32, 2)
    else:
        values = _read(mesh.edges, "vertices", _index_type(bpy.types.MeshEdge, "vertices"), 2)
    return values.astype(np.int64).reshape(-1, 2)


def read_corner_vertices(mesh):
    """int64: every face corner's vertex."""
    if CORNER_ATTRIBUTES:
        values = _attribute_read(mesh, ".corner_vert", len(mesh.loops), "value", np.int32)
    else:
        values = _read(mesh.loops, "vertex_index", _index_type(bpy.types.MeshLoop,
                                                                "vertex_index"))
    return values.astype(np.int64)


def read_corner_edges(mesh):
    """int64: every face corner's edge (to the next corner)."""
    if CORNER_ATTRIBUTES:
        values = _attribute_read(mesh, ".corner_edge", len(mesh.loops), "value", np.int32)
    else:
        values = _read(mesh.loops, "edge_index", _index_type(bpy.types.MeshLoop, "edge_index"))
    return values.astype(np.int64)


def read_face_starts(mesh):
    """int64: every face's first corner."""
    return _read(mesh.polygons, "loop_start", _index_type(bpy.types.MeshPolygon,
                                                          "loop_start")).astype(np.int64)


def read_face_sizes(mesh):
    """int64: every face's corner count."""
    if FACE_SIZES_FROM_STARTS:
        starts = read_face_starts(mesh)
        return np.diff(np.append(starts, len(mesh.loops)))
    return _read(mesh.polygons, "loop_total", _index_type(bpy.types.MeshPolygon,
                                                          "loop_total")).astype(np.int64)


def read_faces(mesh):
    """(f, 4) int64: every face's corners' vertices, -1 fourth for a
    triangle; None where a face has more than four corners."""
    sizes = read_face_sizes(mesh)
    if np.any((sizes < 3) | (sizes > 4)):
        return None
    faces = np.full((len(sizes), 4), -1, np.int64)
    used = np.ones(faces.shape, bool)
    used[:, 3] = sizes == 4
    faces[used] = read_corner_vertices(mesh)
    return faces


def read_smooth(mesh):
    """bool: whether each face is smooth-shaded."""
    if SHARP_FACE:
        sharp = mesh.attributes.get("sharp_face")
        if sharp is None:
            return np.ones(len(mesh.polygons), bool)
        return ~_read(sharp.data, "value", bool)
    return _read(mesh.polygons, "use_smooth", bool)
