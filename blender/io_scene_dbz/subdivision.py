# The topology of the Multires import, in numpy alone (no Blender): the base
# faces and the order of the high-resolution vertices worked out from the
# faces, the map from the document's numbering to Blender's (multires.py
# does the Blender operations with it).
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
# multires.check_blender_numbering tries all of it on a tiny mesh once per
# import and level, since a later Blender could number otherwise.

import copy

import numpy as np


class NotASubdivision(Exception):
    """The high-resolution mesh can't be imported as Multires; the text says why."""


class NotTheBase(NotASubdivision):
    """A mesh in the scene is not the base mesh of an entry; the text says how
    it differs."""


# The greatest difference between a UV of the document and the one Multires
# interpolates linearly from the base UVs (the document's UVs are written as
# single-precision values).
UV_TOLERANCE = 1e-4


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


def base_vertices_from_faces(quads, vertex_count, level, base_positions, positions, nearest):
    """The high-resolution vertices that are the base vertices of a mesh of
    quads subdivided level times, read from its faces (see above); raises
    NotASubdivision where no place of the faces holds. nearest(points) is a
    lookup of the nearest of the points (its distances(others): each one's
    distance to the nearest), which tells apart places that the faces alone
    hold alike."""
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
                tree = nearest(base_positions)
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
