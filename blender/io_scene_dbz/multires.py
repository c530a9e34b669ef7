# The high-resolution mesh of an entry as subdivision levels: the base mesh
# with a Multires modifier whose levels carry the high-resolution detail.
#
# Multires reshapes by vertex index, in Blender's own numbering of the top
# level, which is not the document's. So the document's high-resolution faces
# are read as a subdivision of the base: the base faces are recovered from
# them (the faces of one base face form a grid at each of its corners, the
# grids sharing the face's centre; the base vertices are the first
# high-resolution vertices, as the host numbers them, which the recovery
# checks as far as the faces can tell), every high-resolution vertex gets the
# index Blender gives that point, and the map is accepted only when it is one
# to one and every face corner of a vertex gives it the same index. That
# proves the document's faces are Blender's top-level faces, so the positions,
# put in Blender's order, reshape the top level exactly.
#
# Blender numbers the points of a mesh subdivided to level L (2^L segments
# along every base edge) as follows:
#   - the base vertices, in their order;
#   - for every base edge, its 2^L - 1 inner points, from the edge's first
#     vertex on;
#   - for every base face, its inner points: a quad's (2^L - 1)^2 row by row
#     from corner 0 (along the edge from corner 0 to corner 1 first); a
#     triangle's centre, then for each corner the points of its grid of
#     2^(L-1) segments that are inside the face, row by row away from the
#     edge to the next corner, the column on the line from that edge's middle
#     to the centre included.
# check_blender_numbering tries all of it on a tiny mesh once per import and
# level, since a later Blender could number otherwise.

import copy

import bpy
import numpy as np

from . import meshio


class NotASubdivision(Exception):
    """The high-resolution mesh can't be imported as Multires; the text says why."""


class NotTheBase(NotASubdivision):
    """A mesh in the scene is not the base mesh of an entry; the text says how
    it differs."""


# The greatest difference between a UV of the document and the one Multires
# interpolates linearly from the base UVs (the document's UVs are written as
# single-precision values).
UV_TOLERANCE = 1e-4
MODIFIER_NAME = "Multires"


def shown_level(level):
    """A subdivision level as messages show it: a number of many digits by
    its count of digits."""
    digits = str(abs(level))
    if len(digits) <= 20:
        return str(level)
    return "a number of %d digits" % len(digits)


def level_problem(level, face_count):
    """Why a subdivision level can't be the high-resolution mesh's, from its
    face count alone, or None. A base face subdivided L times is at least
    3 * 4^(L-1) faces (a triangle's), so no level beyond what the faces
    allow is tried: nothing of the size a level asks for is made before
    this check."""
    if level < 1:
        return "its subdivision level is %s" % shown_level(level)
    allowed = 1
    while 3 * 4 ** allowed <= face_count:
        allowed += 1
    if level > allowed:
        return ("its subdivision level is %s; its %d high-resolution faces allow at most %d"
                % (shown_level(level), face_count, allowed))
    return None


class BaseRecovery:
    """The base faces found in a high-resolution face list, and where every
    high-resolution face lies in them."""

    def __init__(self):
        self.faces = None  # (b, 4) int32 base vertex indices, -1 fourth for a triangle
        self.corner_count = None  # (b,) 3 or 4
        self.grid_face = None  # per corner grid: its base face
        self.grid_corner = None  # per corner grid: the base face's corner it starts at
        self.grid_vertex = None  # per corner grid: that corner's base vertex
        self.cells = None  # (g, s, s) the high-resolution face at each grid cell
        self.turns = None  # (g, s, s) the corner of that face at the cell's first point
        # (g, s * s * 4) per grid, the face corners (face * 4 + corner) of its
        # cells' points, cell by cell in the order of _cell_points
        self.cell_corners = None
        # find(a, b): the high-resolution face corner whose edge runs from a
        # to b, -1 where none
        self.find = None


def _directed_edges(quads, vertex_count):
    """A lookup from a directed edge (a, b) to the face corner it starts at."""
    # Built in place: every fresh array of this size costs its memory's first
    # touch again.
    keys = quads * vertex_count
    keys[:, :3] += quads[:, 1:]
    keys[:, 3] += quads[:, 0]
    keys = keys.ravel()
    order = np.argsort(keys, kind="stable")
    sorted_keys = keys[order]
    if len(sorted_keys) > 1 and np.any(sorted_keys[1:] == sorted_keys[:-1]):
        raise NotASubdivision("an edge of the high-resolution mesh is used twice in the same "
                              "direction (faces turned against their neighbours, or more than "
                              "two faces at an edge)")

    def find(a, b):
        """Per pair, the face corner (face * 4 + corner) whose edge runs from a
        to b; -1 where none."""
        wanted = a.astype(np.int64) * vertex_count + b
        at = np.minimum(np.searchsorted(sorted_keys, wanted), len(sorted_keys) - 1)
        found = sorted_keys[at] == wanted
        return np.where(found, order[at], -1)

    return find


def recover_base(face_vertices, vertex_count, base_count, level):
    """The base faces of a high-resolution face list subdivided level times
    from a base whose vertices are the first base_count high-resolution
    vertices; raises NotASubdivision."""
    if level < 1:
        raise NotASubdivision("its subdivision level is %d" % level)
    quads = np.ascontiguousarray(face_vertices, np.int64)
    if len(quads) == 0:
        raise NotASubdivision("the high-resolution mesh has no faces")
    if np.any(quads[:, 3] < 0):
        raise NotASubdivision("the high-resolution mesh has triangles, a subdivided mesh has "
                              "quads only")
    side = 1 << (level - 1)
    if len(quads) % (side * side):
        raise NotASubdivision("its %d high-resolution faces are no whole number of corner "
                              "grids of level %d" % (len(quads), level))
    find = _directed_edges(quads, vertex_count)
    flat = quads.ravel()
    starts = np.flatnonzero(flat < base_count)
    grids = len(starts)
    if grids * side * side != len(quads):
        raise NotASubdivision("%d high-resolution face corners are at base vertices, where its "
                              "%d faces at level %d make %d corner grids, one at each"
                              % (grids, len(quads), level, len(quads) // (side * side)))
    cells = np.empty((grids, side, side), np.int64)
    turns = np.empty((grids, side, side), np.int64)
    cells[:, 0, 0] = starts // 4
    turns[:, 0, 0] = starts % 4

    def step(face, turn, ahead):
        """The neighbouring cell across the edge ahead of the cell's second
        point (ahead 1: along the grid's first axis) or third point (ahead 2:
        along its second axis)."""
        first = face * 4
        a = np.take(flat, first + (turn + ahead) % 4)
        b = np.take(flat, first + (turn + ahead + 1) % 4)
        corner = find(b, a)
        if np.any(corner < 0):
            raise NotASubdivision("a corner grid of the high-resolution faces runs into the "
                                  "mesh's border")
        # The neighbour holds the edge as (b, a); its first point is a for a
        # step along the first axis, b for one along the second.
        return corner // 4, (corner % 4 + (1 if ahead == 1 else 0)) % 4

    for i in range(1, side):
        cells[:, i, 0], turns[:, i, 0] = step(cells[:, i - 1, 0], turns[:, i - 1, 0], 1)
    for j in range(1, side):
        cells[:, :, j], turns[:, :, j] = step(cells[:, :, j - 1], turns[:, :, j - 1], 2)
    if not np.array_equal(np.bincount(cells.ravel(), minlength=len(quads)),
                          np.ones(len(quads), np.int64)):
        raise NotASubdivision("the high-resolution faces don't form one grid at each corner "
                              "of the base faces")

    def point(i, j, offset):
        return np.take(flat, cells[:, i, j] * 4 + (turns[:, i, j] + offset) % 4)

    vertex = point(0, 0, 0)
    next_middle = point(side - 1, 0, 1)
    previous_middle = point(0, side - 1, 3)
    centre = point(side - 1, side - 1, 2)
    # Each grid's neighbour around its base face: the grid that ends where it
    # starts, at the middle of the edge to the next corner.
    keys = centre * vertex_count + previous_middle
    order = np.argsort(keys, kind="stable")
    sorted_keys = keys[order]
    if np.any(sorted_keys[1:] == sorted_keys[:-1]):
        raise NotASubdivision("two corner grids of the high-resolution faces meet at one edge "
                              "middle")
    wanted = centre * vertex_count + next_middle
    at = np.minimum(np.searchsorted(sorted_keys, wanted), len(sorted_keys) - 1)
    if not np.array_equal(sorted_keys[at], wanted):
        raise NotASubdivision("a corner grid of the high-resolution faces has no neighbour "
                              "around its base face")
    following = order[at]
    # A base face per centre; its first corner is the grid with the first
    # high-resolution face, and the base faces follow their first faces.
    first_face = cells[:, 0, 0]
    by_centre = np.lexsort((first_face, centre))
    new_centre = np.ones(grids, bool)
    new_centre[1:] = centre[by_centre[1:]] != centre[by_centre[:-1]]
    heads = by_centre[new_centre]
    sizes = np.diff(np.append(np.flatnonzero(new_centre), grids))
    if np.any((sizes != 3) & (sizes != 4)):
        raise NotASubdivision("a base face would have %d corners; the document's faces have 3 "
                              "or 4" % int(sizes[(sizes != 3) & (sizes != 4)][0]))
    heads_order = np.argsort(first_face[heads], kind="stable")
    heads = heads[heads_order]
    sizes = sizes[heads_order]
    ring = np.full((len(heads), 4), -1, np.int64)
    ring[:, 0] = heads
    current = heads
    quad = sizes == 4
    for corner in range(1, 5):
        current = following[current]
        closes = current == heads
        if corner < 4:
            ring[:, corner] = np.where(corner < sizes, current, -1)
        # Around a face of n corners the grids close after n steps, not before.
        if corner < 3:
            open_ring = closes
        elif corner == 3:
            open_ring = closes != (sizes == 3)
        else:
            open_ring = quad & ~closes
        if np.any(open_ring):
            raise NotASubdivision("the corner grids around a base face don't close")
    used = ring >= 0
    recovery = BaseRecovery()
    recovery.faces = np.where(used, vertex[np.maximum(ring, 0)], -1).astype(np.int32)
    recovery.corner_count = sizes
    recovery.grid_face = np.empty(grids, np.int64)
    recovery.grid_corner = np.empty(grids, np.int64)
    recovery.grid_face[ring[used]] = np.nonzero(used)[0]
    recovery.grid_corner[ring[used]] = np.nonzero(used)[1]
    recovery.grid_vertex = vertex
    recovery.cells = cells
    recovery.turns = turns
    # The face's corners in order from the turn: (turn + k) % 4.
    cell_corners = turns[..., None] + np.arange(4)
    cell_corners &= 3
    cell_corners += cells[..., None] * 4
    recovery.cell_corners = cell_corners.reshape(grids, -1)
    recovery.find = find
    if not np.array_equal(np.unique(vertex), np.arange(base_count)):
        raise NotASubdivision("a base vertex is in no face")
    return recovery


def _cell_points(side):
    """The grid points of every cell's four corners, in the cell's order:
    (side, side, 4) x and y."""
    i, j = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    x = np.stack([i, i + 1, i + 1, i], axis=-1)
    y = np.stack([j, j, j + 1, j + 1], axis=-1)
    return x, y


def top_level_order(recovery, quads, vertex_count, base_count, level, edge_vertices,
                    loop_edges, loop_starts):
    """For every high-resolution vertex, its index in Blender's top level of
    the base mesh subdivided level times (edge_vertices, loop_edges and
    loop_starts are the Blender base mesh's); raises NotASubdivision."""
    segments = 1 << level
    inner_per_edge = segments - 1
    side = segments // 2
    sizes = recovery.corner_count
    inner_per_face = np.where(sizes == 4, inner_per_edge * inner_per_edge,
                              1 + 3 * (side - 1) * side)
    face_offsets = base_count + len(edge_vertices) * inner_per_edge + np.concatenate(
        ([0], np.cumsum(inner_per_face)[:-1]))
    total = base_count + len(edge_vertices) * inner_per_edge + int(inner_per_face.sum())
    if total != vertex_count:
        raise NotASubdivision("the base subdivided %d times has %d vertices, the "
                              "high-resolution mesh %d" % (level, total, vertex_count))

    face = recovery.grid_face
    corner = recovery.grid_corner
    count = sizes[face]
    start = loop_starts[face]
    vertex = recovery.grid_vertex
    # The grid points of every cell corner, the same for all grids: each kind
    # of point is worked out for all grids at once.
    x, y = (values.ravel() for values in _cell_points(side))
    index = np.empty((len(face), len(x)), np.int64)
    index[:, (x == 0) & (y == 0)] = vertex[:, None]
    for edge_corner, on_edge, distance in (((corner), (y == 0) & (x > 0), x),
                                           ((corner - 1) % count, (x == 0) & (y > 0), y)):
        # The point on the edge at a distance from the grid's corner vertex.
        edge = loop_edges[start + edge_corner]
        from_first = (edge_vertices[edge, 0] == vertex)[:, None]
        steps = distance[on_edge][None]
        index[:, on_edge] = (base_count + edge[:, None] * inner_per_edge
                             + np.where(from_first, steps - 1, segments - steps - 1))
    inside = np.flatnonzero((x > 0) & (y > 0))
    x = x[inside][None]
    y = y[inside][None]
    quad = count == 4
    if quad.any():
        # The grid of corner c turned into the face's own rows from corner 0.
        c = corner[quad][:, None]
        u = np.select([c == 0, c == 1, c == 2], [x, segments - y, segments - x], y)
        v = np.select([c == 0, c == 1, c == 2], [y, x, segments - y], segments - x)
        index[np.ix_(np.flatnonzero(quad), inside)] = (face_offsets[face[quad]][:, None]
                                                       + (v - 1) * inner_per_edge + (u - 1))
    if not quad.all():
        # A point on the line from the previous edge's middle to the centre
        # belongs to the previous corner's grid.
        c = corner[~quad][:, None]
        on_previous_line = (y == side) & (x < side)
        owner = np.where(on_previous_line, (c - 1) % 3, c)
        grid_x = np.where(on_previous_line, side, x)
        grid_y = np.where(on_previous_line, x, y)
        local = np.where((x == side) & (y == side), 0,
                         1 + owner * (side - 1) * side + (grid_y - 1) * side + (grid_x - 1))
        index[np.ix_(np.flatnonzero(~quad), inside)] = face_offsets[face[~quad]][:, None] + local
    corners = quads.ravel()[recovery.cell_corners]
    order = np.full(vertex_count, -1, np.int64)
    order[corners] = index
    if not np.array_equal(order[corners], index):
        raise NotASubdivision("the corners of a high-resolution vertex lie at different points "
                              "of the subdivided base")
    if np.any(order < 0):
        raise NotASubdivision("a high-resolution vertex is in no face")
    if not np.array_equal(np.bincount(order, minlength=vertex_count),
                          np.ones(vertex_count, np.int64)):
        raise NotASubdivision("two high-resolution vertices lie at one point of the "
                              "subdivided base")
    return order


def turned_faces(faces):
    """Each face ((b, 4), -1 fourth for a triangle) turned to start at its
    least vertex, its winding kept; and the corner it starts at."""
    faces = np.asarray(faces, np.int64)
    sizes = np.where(faces[:, 3] < 0, 3, 4)
    first = np.argmin(np.where(faces < 0, np.iinfo(np.int64).max, faces), axis=1)
    turned = np.take_along_axis(faces, (first[:, None] + np.arange(4)) % sizes[:, None], axis=1)
    turned[sizes == 3, 3] = -1
    return turned, first


def face_map(faces, onto):
    """Per face of faces, the face of onto with the same corners in the same
    winding, and for both the corner their turned forms start at; None where
    the two lists are not the same faces."""
    if np.shape(faces) != np.shape(onto):
        return None
    turned, first = turned_faces(faces)
    turned_onto, first_onto = turned_faces(onto)
    order = np.lexsort(turned.T[::-1])
    order_onto = np.lexsort(turned_onto.T[::-1])
    if not np.array_equal(turned[order], turned_onto[order_onto]):
        return None
    target = np.empty(len(order), np.int64)
    target[order] = order_onto
    return target, first, first_onto


def recovery_onto(recovery, faces):
    """The recovery with its base faces numbered and turned as faces (the
    same faces in another order, each starting at another corner, as a mesh
    of the scene has them); raises NotTheBase where they are other faces."""
    mapped = face_map(recovery.faces, faces)
    if mapped is None:
        raise NotTheBase("its faces are not the entry's base faces")
    target, first, first_onto = mapped
    moved = copy.copy(recovery)
    grid_face = recovery.grid_face
    sizes = recovery.corner_count[grid_face]
    moved.grid_face = target[grid_face]
    moved.grid_corner = (recovery.grid_corner - first[grid_face]
                         + first_onto[moved.grid_face]) % sizes
    moved.corner_count = np.empty_like(recovery.corner_count)
    moved.corner_count[target] = recovery.corner_count
    moved.faces = np.asarray(faces, np.int32)
    return moved


def base_corner_values(recovery, per_corner):
    """Per base face corner, the value (of a (f, 4) array over the
    high-resolution face corners) at the corner's base vertex; -1 fourth for a
    triangle."""
    grid_values = per_corner[recovery.cells[:, 0, 0], recovery.turns[:, 0, 0]]
    values = np.full(recovery.faces.shape, -1, per_corner.dtype)
    values[recovery.grid_face, recovery.grid_corner] = grid_values
    return values


def face_groups(recovery, groups):
    """The base faces' material groups; raises NotASubdivision where the
    high-resolution faces of one base face are in different groups."""
    cell_groups = groups[recovery.cells]
    grid_groups = cell_groups[:, 0, 0]
    if np.any(cell_groups != grid_groups[:, None, None]):
        raise NotASubdivision("a base face's high-resolution faces are in different material "
                              "groups")
    result = np.empty(len(recovery.faces), groups.dtype)
    result[recovery.grid_face] = grid_groups
    if np.any(result[recovery.grid_face] != grid_groups):
        raise NotASubdivision("a base face's high-resolution faces are in different material "
                              "groups")
    return result


def check_uvs(recovery, uvs, face_uvs, level):
    """uvs: the document's UVs; face_uvs: (f, 4) every high-resolution face
    corner's UV index, -1 where it has none (then (0, 0), as the plain import
    gives it). Multires interpolates UVs linearly over each base face (on a
    triangle, over its corners' grids, each from the corner, its edges'
    middles and the centre); raises NotASubdivision where the document's
    differ."""
    side = 1 << (level - 1)
    face = recovery.grid_face
    corner = recovery.grid_corner
    count = recovery.corner_count[face]
    uvs = np.vstack([np.asarray(uvs, np.float32), np.zeros((1, 2), np.float32)])
    # The UV index of every grid's cell corners, read once: no array of the
    # UV values of every face corner.
    cell_uvs = np.take(np.ascontiguousarray(face_uvs).ravel(), recovery.cell_corners)
    cell_uvs[cell_uvs < 0] = len(uvs) - 1
    own = uvs[cell_uvs[:, 0]]
    base_uvs = np.zeros(recovery.faces.shape + (2,), uvs.dtype)
    base_uvs[face, corner] = own
    centre = base_uvs.sum(axis=1)[face] / count[:, None]
    # Per grid, the UVs at its four corners: (g, 4, 2).
    grid_uvs = np.stack([own, (own + base_uvs[face, (corner + 1) % count]) / 2, centre,
                         (own + base_uvs[face, (corner - 1) % count]) / 2], axis=1)
    del base_uvs, centre
    x, y = _cell_points(side)
    p = x.ravel() / side
    q = y.ravel() / side
    weights = np.stack([(1 - p) * (1 - q), p * (1 - q), p * q, (1 - p) * q]).astype(
        uvs.dtype)
    for axis in range(2):
        expected = np.ascontiguousarray(grid_uvs[:, :, axis]) @ weights
        expected -= np.take(np.ascontiguousarray(uvs[:, axis]), cell_uvs)
        if np.any(np.abs(expected) > UV_TOLERANCE):
            raise NotASubdivision("its high-resolution UVs are not the base UVs interpolated "
                                  "linearly")


# The base vertices read from the faces alone, where they are not the first
# high-resolution vertices. In a mesh subdivided level times every
# high-resolution face is one cell of a corner grid of side x side cells
# (side = 2^(level - 1)). A face's place is (i, j, t): it is the cell (i, j)
# of its grid, with its corner t at the cell's point (i, j), t + 1 at
# (i + 1, j), t + 2 at (i + 1, j + 1) and t + 3 at (i, j + 1). A grid's x
# axis runs along the base edge to the next corner of its base face, its y
# axis along the edge to the previous one; the line x = side leads to the
# centre from the next edge's middle, the line y = side from the previous
# edge's middle. The place of one face fixes the places of its neighbours,
# and so on over the whole connected part; the base vertices are the points
# (0, 0) of the grids.
#
# A point that is not a base vertex lies in 4 faces, or in 3 (a triangle's
# centre), or in 2 on the border; any other vertex must be a base vertex and
# fixes the place of its faces. A part without one (a closed or tube-like
# part where every point looks alike) is tried at every place of one face,
# and of those that hold, the one whose base vertices lie closest to the
# document's base positions is taken.


def _place_across(i, j, t, corner, other, side):
    """The place of the neighbour across the edge from a face's corner to the
    next one (the face's place i, j, t); other is the neighbour's corner at
    which the same edge starts the other way."""
    towards = (corner - t) % 4  # 0: the cell's side y = j, 1: x = i + 1, 2: y = j + 1, 3: x = i
    within = [(towards == 0) & (j > 0), towards == 0, (towards == 1) & (i + 1 < side),
              towards == 1, (towards == 2) & (j + 1 < side), towards == 2,
              (towards == 3) & (i > 0)]
    # Past the grid's own cells: across the base edge (y = 0, x = 0) into
    # the neighbouring base face's grid at the same corner, or across the
    # line to the centre into the next or previous grid of the base face.
    new_i = np.select(within, [i, 0, i + 1, j, i, side - 1, i - 1], j)
    new_j = np.select(within, [j - 1, i, j, side - 1, j + 1, i, j], 0)
    new_t = np.select(within, [other + 2, other + 1, other + 1, other + 2, other, other + 3,
                               other + 3], other) % 4
    return new_i, new_j, new_t


def _spread(places, seeds, neighbour, side):
    """Gives every face without a place (places[2] < 0) that the seeds reach
    across edges its place, ring by ring; returns the faces placed, seeds
    included."""
    placed = [seeds]
    frontier = seeds
    while len(frontier):
        corners = (frontier[:, None] * 4 + np.arange(4)).ravel()
        across = neighbour[corners]
        corners = corners[across >= 0]
        across = across[across >= 0]
        new = places[2, across // 4] < 0
        corners = corners[new]
        across = across[new]
        faces, first = np.unique(across // 4, return_index=True)
        corners = corners[first]
        owner = places[:, corners // 4]
        places[:, faces] = _place_across(owner[0], owner[1], owner[2], corners % 4,
                                         across[first] % 4, side)
        placed.append(faces)
        frontier = faces
    return np.concatenate(placed)


def _places_agree(places, faces, neighbour, side):
    """Whether every edge of the faces agrees with the places on both sides,
    and every border edge is a base edge."""
    corners = (faces[:, None] * 4 + np.arange(4)).ravel()
    across = neighbour[corners]
    i, j, t = places[:, corners // 4]
    towards = (corners % 4 - t) % 4
    border = across < 0
    if not np.all(((towards == 0) & (j == 0) | (towards == 3) & (i == 0))[border]):
        return False
    inner = ~border
    expected = _place_across(i[inner], j[inner], t[inner], corners[inner] % 4,
                             across[inner] % 4, side)
    return np.array_equal(np.stack(expected), places[:, across[inner] // 4])


def _grid_corner_vertices(places, flat, faces):
    """The high-resolution vertices at the points (0, 0) of the faces' grids."""
    at_origin = faces[(places[0, faces] == 0) & (places[1, faces] == 0)]
    return np.unique(flat[at_origin * 4 + places[2, at_origin]])


def base_vertices_from_faces(quads, vertex_count, level, base_positions, positions):
    """The high-resolution vertices that are the base vertices of a mesh of
    quads subdivided level times, read from its faces (see above); raises
    NotASubdivision where no place of the faces holds."""
    side = 1 << (level - 1)
    quads = np.ascontiguousarray(quads, np.int64)
    flat = quads.ravel()
    following = quads[:, [1, 2, 3, 0]].ravel()
    neighbour = _directed_edges(quads, vertex_count)(following, flat)
    faces_at = np.bincount(flat, minlength=vertex_count)
    on_border = np.zeros(vertex_count, bool)
    on_border[flat[neighbour < 0]] = True
    on_border[following[neighbour < 0]] = True
    must_be_base = np.where(on_border, faces_at != 2, (faces_at != 3) & (faces_at != 4))
    maybe_centre = ~on_border & (faces_at == 3)
    places = np.full((3, len(quads)), -1, np.int64)
    seed_corners = np.flatnonzero(must_be_base[flat])
    seeds, first = np.unique(seed_corners // 4, return_index=True)
    places[:2, seeds] = 0
    places[2, seeds] = seed_corners[first] % 4
    fixed = _spread(places, seeds, neighbour, side)
    if not _places_agree(places, fixed, neighbour, side):
        raise NotASubdivision("its faces are no subdivision of level %d of any base" % level)
    tree = None
    while True:
        unplaced = np.flatnonzero(places[2] < 0)
        if not len(unplaced):
            break
        places[:, unplaced[0]] = 0
        part = _spread(places, unplaced[:1], neighbour, side)
        if len(part) % (side * side):
            raise NotASubdivision("a part of its faces is no whole number of corner grids of "
                                  "level %d" % level)
        part_corners = (part[:, None] * 4 + np.arange(4)).ravel()
        at_centre = part_corners[maybe_centre[flat[part_corners]]]
        if len(at_centre):
            # A point in 3 faces inside the mesh: a base vertex or a
            # triangle's centre.
            face, corner = divmod(int(at_centre[0]), 4)
            trials = [(0, 0, corner), (side - 1, side - 1, (corner + 2) % 4)]
        else:
            face = int(part[0])
            trials = [(i, j, t) for i in range(side) for j in range(side) for t in range(4)]
        holding = []
        for trial in trials:
            places[:, part] = -1
            places[:, face] = trial
            _spread(places, np.array([face]), neighbour, side)
            if _places_agree(places, part, neighbour, side):
                holding.append(places[:, part].copy())
        if not holding:
            raise NotASubdivision("its faces are no subdivision of level %d of any base" % level)
        if len(holding) > 1:
            if tree is None:
                tree = _Nearest(base_positions)
            distances = []
            for candidate in holding:
                places[:, part] = candidate
                vertices = _grid_corner_vertices(places, flat, part)
                distances.append(tree.distances(positions[vertices]).max())
            best = np.argsort(distances, kind="stable")
            if not distances[best[0]] < distances[best[1]]:
                raise NotASubdivision("a part of its faces is a subdivision of level %d of "
                                      "several bases alike, none nearer the document's"
                                      % level)
            holding = [holding[best[0]]]
        places[:, part] = holding[0]
    return _grid_corner_vertices(places, flat, np.arange(len(quads)))


# The Blender side.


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
    found = base_vertices_from_faces(quads, len(positions), level, base_positions, positions)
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


def multires_objects(builder, jobs, make_mesh_data, numbering_problem):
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

    The base meshes are made while builder.collection is in no scene
    (linking to it costs nothing then). Each step costs the same for every
    entry, however many there are. The objects are checked once the
    collection is in the scene (check_results)."""
    results = {}
    pending = []
    for key, name, hd, base, level in jobs:
        builder.too_large = 0
        try:
            entry = _prepare(builder, key, name, hd, base, level, make_mesh_data)
            entry.too_large = builder.too_large
            pending.append(entry)
        except NotASubdivision as error:
            results[key] = error
    builder.too_large = 0
    return give_detail(builder, pending, results, numbering_problem)


def give_detail(builder, pending, results, numbering_problem):
    """Gives the pending entries' objects (multires_objects) their levels and
    their detail; results gets per key the entry or why it fails (with what
    was made for it removed)."""
    if not pending:
        return results
    context = builder.context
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
            shape = _Shape(work, builder.remember)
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
                helper = _LevelsHelper(context, work, level, builder.remember)
                doomed.extend(helper.datablocks)
                for first in range(0, len(at_level), _WORK_CHUNK):
                    chunk = at_level[first:first + _WORK_CHUNK]
                    _levels_and_detail(context, work, helper, shape, chunk, results)
    except BaseException:
        _remove(builder, doomed)
        raise
    for entry in pending:
        if isinstance(results[entry.key], NotASubdivision):
            doomed.extend(entry.made)
    _remove(builder, doomed)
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


def discard(builder, entry):
    """Removes what multires_objects made for an entry."""
    _remove(builder, entry.made)


def _prepare(builder, key, name, hd, base, level, make_mesh_data, existing=None,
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
        return _from_base_first(builder, key, name, used, base, level, make_mesh_data, existing,
                                recovery)
    try:
        return _from_base_first(builder, key, name, hd, base, level, make_mesh_data, existing)
    except NotASubdivision as first:
        if not getattr(first, "base_first_assumed", False):
            raise
        try:
            renumbered = base_first_by_faces(hd, base, level, make_mesh_data)
            return _from_base_first(builder, key, name, renumbered, base, level,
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


def _from_base_first(builder, key, name, hd, base, level, make_mesh_data, existing=None,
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
    mark = len(builder.created)
    try:
        if existing is None:
            mesh_object = builder.mesh_object(name, data, True)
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
        positions[order] = builder.convert(hd.positions)
    except NotASubdivision:
        _remove(builder, _made_since(builder, mark))
        raise
    entry = _Pending(key, mesh_object, level, positions, order, recovery.find,
                     hd.face_vertices, level_zero)
    entry.made = _made_since(builder, mark)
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


def check_cage(faces, base_positions, hd_positions):
    """The base vertices must be the cage of the high-resolution mesh: each
    its own high-resolution vertex's (the first ones, in the same order)
    base vertex. Subdividing draws a base vertex towards its neighbours (at
    a cube's corner by about 0.4 of its longest edge), so a base vertex is
    refused only where both tell it is not the one the detail was made
    from: its high-resolution vertex is farther from it than half the
    longest base edge at it, and nearer one of its neighbours. Otherwise
    the Multires levels would hold the document's top level over a wrong
    level 0 (sculpting there, or Apply Base, would wreck the mesh). Raises
    NotASubdivision."""
    count = len(base_positions)
    corners = np.asarray(faces, np.int64)
    following = np.roll(corners, -1, axis=1)
    # A triangle's third corner is followed by its first.
    triangle = corners[:, 3] < 0
    following[triangle, 2] = corners[triangle, 0]
    used = corners >= 0
    # Every edge both ways: (vertex, neighbour).
    vertices = np.concatenate((corners[used], following[used]))
    neighbours = np.concatenate((following[used], corners[used]))
    hd = hd_positions[:count]
    lengths = np.linalg.norm(base_positions[vertices] - base_positions[neighbours], axis=1)
    own = np.linalg.norm(hd - base_positions, axis=1)
    # The longest edge at each vertex: the lengths sorted by vertex, the
    # greatest of each run (ufunc.at is slow in the numpy of Blender).
    order = np.lexsort((lengths, vertices))
    last = order[np.flatnonzero(np.append(vertices[order][1:] != vertices[order][:-1], True))]
    longest = np.zeros(count)
    longest[vertices[last]] = lengths[last]
    to_neighbour = np.linalg.norm(hd[vertices] - base_positions[neighbours], axis=1)
    wrong = (to_neighbour < own[vertices]) & (own[vertices] > 0.5 * longest[vertices])
    # NaN read as 0 is no reason: a NaN distance compares false.
    if not np.any(wrong):
        return
    far = np.unique(vertices[wrong])
    vertex = int(far[0])
    neighbour = int(neighbours[wrong][np.argmin(vertices[wrong])])
    raise NotASubdivision(
        "the base is not the cage of the high-resolution mesh: base vertex %d is %.6g from its "
        "high-resolution vertex, which is nearer base vertex %d%s"
        % (vertex, own[vertex], neighbour,
           "" if len(far) == 1 else "; %d base vertices so" % len(far)))


def _made_since(builder, mark):
    """The objects and meshes the builder made after mark."""
    return [datablock for kind, datablock in builder.created[mark:]
            if kind in (bpy.types.Object, bpy.types.Mesh)]


def _remove(builder, datablocks):
    """Removes the datablocks, all in one pass (Blender goes through every
    datablock of the file for each removal otherwise), and forgets them."""
    if not datablocks:
        return
    gone = {id(datablock) for datablock in datablocks}
    builder.created = [made for made in builder.created if id(made[1]) not in gone]
    alive = []
    for datablock in datablocks:
        try:
            datablock.name
            alive.append(datablock)
        except ReferenceError:
            pass
    bpy.data.batch_remove(alive)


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
