# The topology of the Multires import (subdivision.py), under plain python3:
# the base faces and Blender's numbering of the top level worked out from
# the high-resolution faces alone, checked against Blender's numbering rule
# (see subdivision.py) on meshes of quads laid on a lattice, and the faces
# that are no subdivision refused with the reason.
#
#   python3 test_subdivision.py --addon BUILD/blender --source SOURCE_FOLDER

import sys
import unittest

import addon

if __name__ == "__main__":
    ARGV, _ = addon.load(sys.argv)

import numpy as np  # noqa: E402

from io_scene_dbz import subdivision  # noqa: E402


def lattice_mesh(base, base_faces, level, seed):
    """A base of axis-aligned squares (corner positions on a lattice, each
    face counter-clockwise) subdivided level times: the high-resolution
    positions and faces, the base vertices first and the others in a random
    order, the faces in a random order, each starting at a random corner."""
    segments = 1 << level
    base = np.asarray(base, np.int64)
    points = {tuple(p * segments) for p in base}
    cells = set()
    for face in base_faces:
        corners = base[list(face)] * segments
        low, high = corners.min(axis=0), corners.max(axis=0)
        for x in range(low[0], high[0] + 1):
            for y in range(low[1], high[1] + 1):
                points.add((x, y))
                if x < high[0] and y < high[1]:
                    cells.add((x, y))
    random = np.random.default_rng(seed)
    others = sorted(points - {tuple(p * segments) for p in base})
    others = [others[i] for i in random.permutation(len(others))]
    positions = [tuple(p * segments) for p in base] + others
    index = {p: i for i, p in enumerate(positions)}
    faces = []
    for x, y in sorted(cells):
        quad = [index[(x, y)], index[(x + 1, y)], index[(x + 1, y + 1)], index[(x, y + 1)]]
        turn = int(random.integers(4))
        faces.append(quad[turn:] + quad[:turn])
    faces = [faces[i] for i in random.permutation(len(faces))]
    return np.array(positions, np.int64), np.array(faces, np.int64)


def blender_topology(faces):
    """A Blender mesh's topology of base faces: its edges (each the way the
    first face that has it runs), each face corner's edge, each face's first
    corner."""
    edges, edge_of, loop_edges = [], {}, []
    for face in faces:
        corners = [int(v) for v in face if v >= 0]
        for a, b in zip(corners, corners[1:] + corners[:1]):
            key = (min(a, b), max(a, b))
            if key not in edge_of:
                edge_of[key] = len(edges)
                edges.append((a, b))
            loop_edges.append(edge_of[key])
    starts = np.cumsum([0] + [4 for _ in faces[:-1]])
    return np.array(edges, np.int64), np.array(loop_edges, np.int64), starts


def blender_index(point, base, faces, edges, level):
    """The index Blender gives a point of the lattice in its top level: the
    base vertices, then each edge's inner points from its first vertex on,
    then each quad's inner points row by row from corner 0, along the edge
    from corner 0 to corner 1 first."""
    segments = 1 << level
    inner = segments - 1
    scaled = [tuple(p * segments) for p in base]
    if point in scaled:
        return scaled.index(point)
    for e, (a, b) in enumerate(edges):
        start, end = np.array(scaled[a]), np.array(scaled[b])
        step = (end - start) // segments
        for k in range(1, segments):
            if tuple(start + k * step) == point:
                return len(base) + e * inner + k - 1
    offset = len(base) + len(edges) * inner
    for face in faces:
        c0, c1, _, c3 = (np.array(scaled[v]) for v in face)
        along, across = (c1 - c0) // segments, (c3 - c0) // segments
        for v in range(1, segments):
            for u in range(1, segments):
                if tuple(c0 + u * along + v * across) == point:
                    return offset + (v - 1) * inner + (u - 1)
        offset += inner * inner
    raise AssertionError("no point of the subdivided base: %s" % (point,))


class Order(unittest.TestCase):
    MESHES = [
        ("one quad, level 1", [(0, 0), (1, 0), (1, 1), (0, 1)], [(0, 1, 2, 3)], 1),
        ("one quad, level 3", [(0, 0), (1, 0), (1, 1), (0, 1)], [(0, 1, 2, 3)], 3),
        ("two quads, the shared edge against one", [(0, 0), (1, 0), (1, 1), (0, 1), (2, 0), (2, 1)],
         [(0, 1, 2, 3), (1, 4, 5, 2)], 2),
        ("a square of four quads", [(0, 0), (1, 0), (2, 0), (0, 1), (1, 1), (2, 1), (0, 2),
                                    (1, 2), (2, 2)],
         [(0, 1, 4, 3), (1, 2, 5, 4), (3, 4, 7, 6), (4, 5, 8, 7)], 2),
    ]

    def test_order_is_blenders_numbering(self):
        for name, base, base_faces, level in self.MESHES:
            for seed in range(3):
                with self.subTest(name, seed=seed):
                    positions, faces = lattice_mesh(base, base_faces, level, seed)
                    recovery = subdivision.recover_base(faces, len(positions), len(base), level)
                    # The same base faces, each the same corners in the same winding.
                    self.assertIsNotNone(subdivision.face_map(recovery.faces, base_faces))
                    edges, loop_edges, starts = blender_topology(recovery.faces)
                    order = subdivision.top_level_order(recovery, faces, len(positions),
                                                        len(base), level, edges, loop_edges,
                                                        starts)
                    base_array = np.asarray(base, np.int64)
                    want = [blender_index(tuple(p), base_array, recovery.faces, edges, level)
                            for p in positions]
                    self.assertEqual(order.tolist(), want)

    def test_base_vertices_read_from_the_faces(self):
        # With the base vertices not numbered first, the faces alone tell
        # which they are (a square of four quads: its centre is a base
        # vertex of four faces, unlike every other inner point of the top
        # level but the faces' centres).
        name, base, base_faces, level = self.MESHES[3]
        positions, faces = lattice_mesh(base, base_faces, level, 0)
        shuffle = np.random.default_rng(1).permutation(len(positions))
        faces = shuffle[faces]
        moved = np.empty_like(positions)
        moved[shuffle] = positions
        found = subdivision.base_vertices_from_faces(faces, len(positions), level,
                                                     positions[:len(base)].astype(float),
                                                     moved.astype(float), None)
        self.assertEqual(sorted(found.tolist()), sorted(shuffle[:len(base)].tolist()))


class Refused(unittest.TestCase):
    def test_no_subdivision(self):
        base = [(0, 0), (1, 0), (1, 1), (0, 1)]
        positions, faces = lattice_mesh(base, [(0, 1, 2, 3)], 2, 0)
        triangle = faces.copy()
        triangle[0, 3] = -1
        against = faces.copy()
        against[0] = against[0][::-1]
        for name, args, message in [
            ("level 0", (faces, len(positions), 4, 0), "its subdivision level is 0"),
            ("no faces", (faces[:0], len(positions), 4, 2),
             "the high-resolution mesh has no faces"),
            ("a triangle", (triangle, len(positions), 4, 2),
             "the high-resolution mesh has triangles, a subdivided mesh has quads only"),
            ("no whole grids", (faces[:15], len(positions), 4, 2),
             "its 15 high-resolution faces are no whole number of corner grids of level 2"),
            ("a face turned against its neighbours", (against, len(positions), 4, 2),
             "an edge of the high-resolution mesh is used twice in the same direction (faces "
             "turned against their neighbours, or more than two faces at an edge)"),
            ("too few base vertices", (faces, len(positions), 3, 2),
             "3 high-resolution face corners are at base vertices, where its 16 faces at level "
             "2 make 4 corner grids, one at each"),
        ]:
            with self.subTest(name):
                with self.assertRaises(subdivision.NotASubdivision) as refused:
                    subdivision.recover_base(*args)
                self.assertEqual(str(refused.exception), message)

    def test_level_problem(self):
        # A base face subdivided L times is at least 3 * 4^(L-1) faces.
        for level, faces, problem in [
            (1, 3, None), (2, 12, None), (3, 12, "its subdivision level is 3; its 12 "
                                                "high-resolution faces allow at most 2"),
            (0, 100, "its subdivision level is 0"),
            (10 ** 30, 4, "its subdivision level is a number of 31 digits; its 4 "
                          "high-resolution faces allow at most 1"),
        ]:
            with self.subTest(level=level, faces=faces):
                self.assertEqual(subdivision.level_problem(level, faces), problem)

    def test_cage(self):
        # A base vertex far from its own high-resolution vertex, which is
        # nearer a neighbour, is no cage of it.
        base = np.array([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], float)
        faces = np.array([(0, 1, 2, 3)])
        subdivision.check_cage(faces, base, base * 0.9 + 0.05)
        moved = base.copy()
        moved[0] = (0.9, 0.1, 0)
        with self.assertRaises(subdivision.NotASubdivision) as refused:
            subdivision.check_cage(faces, base, moved)
        self.assertTrue(str(refused.exception).startswith(
            "the base is not the cage of the high-resolution mesh: base vertex 0 is "))


if __name__ == "__main__":
    unittest.main(argv=ARGV)
