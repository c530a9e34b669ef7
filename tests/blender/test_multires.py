# The import of high-resolution meshes as Multires levels ("hd_as_multires"):
# meshes the stand-in host subdivides (grids and closed meshes of triangles
# and quads, levels 1 to 3), the sample, and high-resolution meshes that are
# no subdivision of their base (the scene file's hdMesh), which keep their
# plain objects with one warning.
#
# The top level is compared with the document through a position match: every
# high-resolution vertex must have its own evaluated vertex at its position,
# and then every face, its material and its corners' UVs must be found through
# that match. Positions alone would pass a scrambled top level.

import copy
import json
import math
import os
import random
import sys

import bpy
from mathutils.kdtree import KDTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402

UNCHANGED = {"global_scale": 1.0, "axis_forward": "Y", "axis_up": "Z"}
MATCH_DISTANCE = 1e-4


# Base meshes in the scene file's terms.


def quad_grid(columns, rows, with_uvs=True):
    """An open grid of quads, not flat, UVs per vertex, a group per column half."""
    vertices = [[x, y, 0.1 * math.sin(x + 2 * y)] for y in range(rows + 1)
                for x in range(columns + 1)]
    faces = []
    for y in range(rows):
        for x in range(columns):
            a = y * (columns + 1) + x
            corners = [a, a + 1, a + columns + 2, a + columns + 1]
            face = {"vertices": corners, "group": int(2 * x >= columns)}
            if with_uvs:
                face["uvs"] = corners
            faces.append(face)
    mesh = {"vertices": vertices, "materialGroups": ["Left", "Right"], "faces": faces}
    if with_uvs:
        mesh["uvSet"] = "Grid UVs"
        mesh["uvs"] = [[x / columns, y / rows] for y in range(rows + 1)
                       for x in range(columns + 1)]
    return mesh


def triangle_grid(columns, rows):
    """An open grid of triangles, each quad cut along alternating diagonals."""
    grid = quad_grid(columns, rows)
    faces = []
    for index, face in enumerate(grid["faces"]):
        a, b, c, d = face["vertices"]
        halves = [[a, b, c], [a, c, d]] if index % 2 else [[a, b, d], [b, c, d]]
        for half in halves:
            faces.append({"vertices": half, "uvs": half, "group": face["group"]})
    grid["faces"] = faces
    return grid


def cube():
    """A closed cube of quads, UVs per face corner (a seam at every edge), two groups."""
    vertices = [[x, y, z] for z in (0, 1.5) for y in (0, 1) for x in (0, 2)]
    quads = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]
    uvs = []
    faces = []
    for index, quad in enumerate(quads):
        faces.append({"vertices": quad, "uvs": list(range(len(uvs), len(uvs) + 4)),
                      "group": index % 2})
        column = index / 6
        uvs += [[column, 0], [column + 1 / 6, 0], [column + 1 / 6, 1], [column, 1]]
    return {"vertices": vertices, "uvSet": "Cube UVs", "uvs": uvs,
            "materialGroups": ["Even", "Odd"], "faces": faces}


def octahedron():
    """A closed mesh of triangles, no UVs."""
    vertices = [[1, 0, 0], [-1, 0, 0], [0, 1.2, 0], [0, -1, 0], [0, 0, 0.8], [0, 0, -1]]
    triangles = [[0, 2, 4], [2, 1, 4], [1, 3, 4], [3, 0, 4], [2, 0, 5], [1, 2, 5], [3, 1, 5],
                 [0, 3, 5]]
    return {"vertices": vertices, "materialGroups": ["Surface"],
            "faces": [{"vertices": t} for t in triangles]}


def prism():
    """A closed mesh of two triangles and three quads, UVs per vertex."""
    vertices = [[0, 0, 0], [1, 0, 0], [0.5, 0.9, 0], [0, 0, 1], [1, 0, 1], [0.5, 0.9, 1]]
    faces = [[0, 2, 1], [3, 4, 5], [0, 1, 4, 3], [1, 2, 5, 4], [2, 0, 3, 5]]
    return {"vertices": vertices, "uvSet": "Prism UVs",
            "uvs": [[v[0], v[1] + v[2]] for v in vertices], "materialGroups": ["Ends", "Sides"],
            "faces": [{"vertices": f, "uvs": f, "group": int(len(f) == 4)} for f in faces]}


def tube(sides):
    """An open ring of quads: every border vertex is in 2 faces, so its
    subdivision has no point that only a base vertex can be."""
    vertices = [[math.cos(2 * math.pi * k / sides), math.sin(2 * math.pi * k / sides), z]
                for z in (0, 0.8) for k in range(sides)]
    faces = [[k, (k + 1) % sides, sides + (k + 1) % sides, sides + k] for k in range(sides)]
    return {"vertices": vertices, "materialGroups": ["Tube"],
            "faces": [{"vertices": f} for f in faces]}


def scene_text(name, mesh, level, hd_mesh=None, lod=1, figure=False):
    node = {"name": name, "centerPoint": [0, 0, 0], "endPoint": [0, 1, 0],
            "object": {"resolution": {"lodlevel": {"value": lod},
                                      "SubDIALevel": {"value": level}},
                       "mesh": mesh}}
    if hd_mesh is not None:
        node["object"]["hdMesh"] = hd_mesh
    if figure:
        node["kind"] = "figure"
        node["bones"] = [{"name": "root", "centerPoint": [0, 0, 0], "endPoint": [0, 1, 0]}]
    return {"filename": "C:/scenes/%s.duf" % name, "nodes": [node]}


def export(name, scene):
    path = support.work_path(name + ".json")
    with open(path, "w") as stream:
        json.dump(scene, stream)
    return support.export_scene(path, name)


def hd_as_scene_mesh(entry):
    """An entry's high-resolution blocks as a scene file's mesh."""
    faces = []
    for record in entry[support.fmt.KEY_HD_FACES]:
        corners = [v for v in record[0] if v != -1]
        face = {"vertices": corners, "group": record[4]}
        if entry[support.fmt.KEY_HD_UVS] and record[1][0] != -1:
            face["uvs"] = record[1][:len(corners)]
        faces.append(face)
    mesh = {"vertices": entry[support.fmt.KEY_HD_VERTICES],
            "materialGroups": entry[support.fmt.KEY_HD_MATERIAL_GROUPS],
            "faces": faces}
    if entry[support.fmt.KEY_HD_UVS]:
        mesh["uvSet"] = entry[support.fmt.KEY_HD_UV_SET]
        mesh["uvs"] = entry[support.fmt.KEY_HD_UVS]
    return mesh


def renumbered(mesh, new_index):
    """The mesh with vertex i renumbered new_index[i], in the positions and the faces."""
    result = copy.deepcopy(mesh)
    result["vertices"] = [None] * len(mesh["vertices"])
    for old, vertex in enumerate(mesh["vertices"]):
        result["vertices"][new_index[old]] = vertex
    for face in result["faces"]:
        face["vertices"] = [new_index[v] for v in face["vertices"]]
    return result


def swapped(mesh, vertex):
    """The mesh with a vertex and the last one swapped."""
    new_index = list(range(len(mesh["vertices"])))
    new_index[vertex], new_index[-1] = new_index[-1], new_index[vertex]
    return renumbered(mesh, new_index)


def shuffled(mesh, seed):
    """The mesh's vertices in an order of their own (the same for a seed)."""
    new_index = list(range(len(mesh["vertices"])))
    random.Random(seed).shuffle(new_index)
    return renumbered(mesh, new_index)


def turned(corners):
    """The corners turned to start at the least vertex (the winding kept)."""
    first = corners.index(min(corners))
    return tuple(corners[first:] + corners[:first]), first


class MultiresImport(support.ImportCase):
    def import_multires(self, path, options=UNCHANGED):
        support.empty_scene()
        return self.import_document(path, hd_as_multires=True, **options)

    def import_with_warnings(self, path):
        """The import through the importer itself, for its warnings."""
        from io_scene_dbz import importer

        support.empty_scene()
        result = importer.import_file(bpy.context, path, importer.Options(
            global_scale=1.0, axis_forward="Y", axis_up="Z", hd_as_multires=True))
        return result.collection, result.warnings

    def evaluated_top_level(self, mesh_object):
        evaluated = mesh_object.evaluated_get(bpy.context.evaluated_depsgraph_get())
        mesh = evaluated.to_mesh()
        positions = [tuple(v.co) for v in mesh.vertices]
        faces = [list(p.vertices) for p in mesh.polygons]
        materials = [p.material_index for p in mesh.polygons]
        starts = [p.loop_start for p in mesh.polygons]
        uvs = [[tuple(d.uv) for d in layer.data] for layer in mesh.uv_layers]
        evaluated.to_mesh_clear()
        return positions, faces, materials, starts, uvs

    def check_multires(self, mesh_object, entry, transform=support.identity):
        """The object against the entry: the base vertices at level 0, and the
        top level matched to the high-resolution blocks."""
        level = entry[support.fmt.KEY_SUBD_LEVEL]
        self.assertEqual([m.type for m in mesh_object.modifiers], ["MULTIRES"])
        modifier = mesh_object.modifiers[0]
        self.assertEqual((modifier.total_levels, modifier.levels, modifier.sculpt_levels,
                          modifier.render_levels), (level,) * 4)
        self.assertEqual((modifier.uv_smooth, modifier.boundary_smooth), ("NONE", "ALL"))
        self.assertTrue(modifier.show_viewport and modifier.show_render)
        base = mesh_object.data
        self.assertEqual(len(base.vertices), len(entry[support.fmt.KEY_VERTICES]))
        for i, vertex in enumerate(entry[support.fmt.KEY_VERTICES]):
            self.assertClose(base.vertices[i].co, transform(vertex), message="base vertex %d" % i)
        groups = entry[support.fmt.KEY_HD_MATERIAL_GROUPS]
        self.assertEqual([slot.name for slot in mesh_object.material_slots], groups)
        positions, faces, materials, starts, uvs = self.evaluated_top_level(mesh_object)
        hd_vertices = entry[support.fmt.KEY_HD_VERTICES]
        self.assertEqual(len(positions), len(hd_vertices))
        self.assertEqual(len(faces), len(entry[support.fmt.KEY_HD_FACES]))
        tree = KDTree(len(positions))
        for index, position in enumerate(positions):
            tree.insert(position, index)
        tree.balance()
        match = []
        for index, vertex in enumerate(hd_vertices):
            _, found, distance = tree.find(transform(vertex))
            self.assertLess(distance, MATCH_DISTANCE, "high-resolution vertex %d" % index)
            match.append(found)
        self.assertEqual(len(set(match)), len(match), "two vertices matched to one")
        faces_by_corners = {}
        for index, corners in enumerate(faces):
            key, first = turned(corners)
            faces_by_corners[key] = (index, first)
        if entry[support.fmt.KEY_HD_UVS]:
            self.assertEqual([layer.name for layer in base.uv_layers],
                             [entry[support.fmt.KEY_HD_UV_SET] or "UVMap"])
            self.assertEqual(len(uvs), 1)
        else:
            self.assertEqual(len(uvs), 0)
        for f, record in enumerate(entry[support.fmt.KEY_HD_FACES]):
            corners = [match[v] for v in record[0] if v != -1]
            key, first = turned(corners)
            self.assertIn(key, faces_by_corners, "high-resolution face %d" % f)
            index, evaluated_first = faces_by_corners[key]
            self.assertEqual(materials[index], record[4], "high-resolution face %d" % f)
            if not entry[support.fmt.KEY_HD_UVS]:
                continue
            for corner in range(len(corners)):
                # The evaluated face's corner at the same vertex.
                loop = starts[index] + (evaluated_first + corner - first) % len(corners)
                uv_index = record[1][corner]
                expected = entry[support.fmt.KEY_HD_UVS][uv_index] if uv_index != -1 else (0.0, 0.0)
                self.assertClose(uvs[0][loop], expected, places=4,
                                 message="face %d corner %d UV" % (f, corner))

    def check_plain_with_warning(self, path, warnings, reason):
        """The plain objects of a fallback, one warning with the reason, and
        nothing else left behind."""
        document = support.read_document(path)
        collection = bpy.data.collections[os.path.splitext(os.path.basename(path))[0]]
        self.check_document(path, collection)
        entry = document["figures"][0]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn('entry "%s"' % entry[support.fmt.KEY_NAME], warnings[0])
        self.assertIn("not as Multires", warnings[0])
        self.assertIn(reason, warnings[0])
        for mesh_object in collection.objects:
            self.assertEqual(len(mesh_object.modifiers), 0, mesh_object.name)
        self.assertEqual(len(bpy.data.objects), len(collection.objects))
        self.assertTrue(all(mesh.users for mesh in bpy.data.meshes))

    # Meshes the host subdivides.

    def test_grids_and_closed_meshes_at_levels_1_to_3(self):
        meshes = (("QuadGrid", quad_grid(3, 2), 6), ("TriangleGrid", triangle_grid(2, 2), 8),
                  ("Cube", cube(), 6), ("Octahedron", octahedron(), 8), ("Prism", prism(), 5))
        for name, mesh, base_faces in meshes:
            for level in (1, 2, 3):
                with self.subTest(mesh=name, level=level):
                    path = export("%s%d" % (name, level), scene_text(name, mesh, level))
                    collection = self.import_multires(path)
                    self.assertEqual([o.name for o in collection.objects], [name])
                    mesh_object = collection.objects[name]
                    self.assertEqual(len(mesh_object.data.polygons), base_faces)
                    entry = support.read_document(path)["figures"][0]
                    self.check_multires(mesh_object, entry)

    def test_base_faces_are_the_scene_files_faces(self):
        path = export("PrismFaces", scene_text("Prism", prism(), 2))
        mesh_object = self.import_multires(path).objects["Prism"]
        found = sorted(turned(list(p.vertices))[0] for p in mesh_object.data.polygons)
        expected = sorted(turned(face["vertices"])[0] for face in prism()["faces"])
        self.assertEqual(found, expected)
        self.assertEqual(sorted(p.material_index for p in mesh_object.data.polygons),
                         [0, 0, 1, 1, 1])

    def test_default_axes_and_scale(self):
        path = export("CubeDefault", scene_text("Cube", cube(), 2))
        mesh_object = self.import_multires(path, {}).objects["Cube"]
        entry = support.read_document(path)["figures"][0]
        self.check_multires(mesh_object, entry, support.host_to_blender)

    def test_the_sample(self):
        path = support.export_scene(support.source_path("examples", "sample.json"), "sample")
        support.empty_scene()
        collection = self.import_document(path, hd_as_multires=True)
        document = support.read_document(path)
        for entry in document["figures"][:-1]:
            if "hd vertices" in entry:
                mesh_object = collection.objects[entry[support.fmt.KEY_NAME]]
                self.check_multires(mesh_object, entry, support.host_to_blender)
                self.assertNotIn(entry[support.fmt.KEY_NAME] + " (base)", collection.objects)
                if "bones" in entry:
                    self.assertIs(mesh_object.parent,
                                  collection.objects[entry[support.fmt.KEY_NAME] + " (rig)"])
            else:
                self.check_entry(collection, entry, support.host_to_blender)
        self.assertIn("Genesis", collection.objects)
        self.assertEqual(collection.objects["Genesis"].modifiers[0].total_levels, 2)

    def test_settings_and_rig_on_the_multires_object(self):
        hair_path = support.export_scene(
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenes", "hair.json"),
            "hairMultires")
        hair = self.import_multires(hair_path).objects["Long Hair"]
        entry = support.read_document(hair_path)["figures"][0]
        self.check_multires(hair, entry)
        self.assertEqual(dict(hair.items()), entry[support.fmt.KEY_NODE]["properties"])
        rigged_path = export("Rigged", scene_text("Rigged", cube(), 1, figure=True))
        collection = self.import_multires(rigged_path)
        self.assertEqual(sorted(o.name for o in collection.objects), ["Rigged", "Rigged (rig)"])
        self.assertIs(collection.objects["Rigged"].parent, collection.objects["Rigged (rig)"])

    def test_shading_and_selection_as_for_the_plain_object(self):
        path = export("Shaded", scene_text("Shaded", prism(), 1, figure=True))
        for smooth in (True, False):
            with self.subTest(shade_smooth=smooth):
                collection = self.import_multires(path, dict(UNCHANGED, shade_smooth=smooth))
                mesh_object = collection.objects["Shaded"]
                self.assertEqual([p.use_smooth for p in mesh_object.data.polygons], [smooth] * 5)
                self.assertTrue(mesh_object.select_get())
                self.assertIs(bpy.context.view_layer.objects.active,
                              collection.objects["Shaded (rig)"])
                self.assertEqual(sorted(o.name for o in bpy.context.selected_objects),
                                 ["Shaded", "Shaded (rig)"])

    def test_survives_saving_and_reopening(self):
        path = export("Saved", scene_text("Saved", prism(), 3))
        self.import_multires(path)
        blend = support.work_path("saved.blend")
        bpy.ops.wm.save_as_mainfile(filepath=blend)
        bpy.ops.wm.open_mainfile(filepath=blend)
        entry = support.read_document(path)["figures"][0]
        self.check_multires(bpy.data.objects["Saved"], entry)

    def test_the_option_in_the_file_browser(self):
        properties = bpy.ops.import_scene.dbz.get_rna_type().properties
        self.assertEqual(properties["hd_as_multires"].name, "Multires Levels")
        self.assertFalse(properties["hd_as_multires"].default)
        # Off: the plain objects.
        path = export("Plain", scene_text("Plain", cube(), 1))
        support.empty_scene()
        collection = self.import_document(path, **UNCHANGED)
        self.check_document(path, collection)
        self.assertEqual(len(collection.objects["Plain"].modifiers), 0)

    def test_blender_numbering_check_passes_here(self):
        from io_scene_dbz import multires

        support.empty_scene()
        collection = bpy.data.collections.new("check")
        bpy.context.scene.collection.children.link(collection)
        for level in (1, 2, 3):
            self.assertIsNone(multires.check_blender_numbering(bpy.context, collection, level))
        self.assertEqual(len(collection.objects), 0)
        self.assertEqual(len(bpy.data.meshes), 0)

    # Still the same surface: imported as Multires, exactly.

    def test_faces_reordered_and_vertices_renumbered(self):
        base = quad_grid(2, 2)
        entry = support.read_document(export("Source", scene_text("Source", base, 2)))
        entry = entry[support.fmt.KEY_FIGURES][0]
        hd = hd_as_scene_mesh(entry)
        reordered = copy.deepcopy(hd)
        reordered["faces"] = reordered["faces"][::-1]
        for face in reordered["faces"][::3]:
            face["vertices"] = face["vertices"][1:] + face["vertices"][:1]
            face["uvs"] = face["uvs"][1:] + face["uvs"][:1]
        renumbered = copy.deepcopy(hd)
        count = len(hd["vertices"])
        first = len(base["vertices"])
        # The base vertices stay first; the others in reverse.
        new_index = list(range(first)) + list(range(count - 1, first - 1, -1))
        renumbered["vertices"] = [None] * count
        for old, vertex in enumerate(hd["vertices"]):
            renumbered["vertices"][new_index[old]] = vertex
        for face in renumbered["faces"]:
            face["vertices"] = [new_index[v] for v in face["vertices"]]
        for name, hd_mesh in (("Reordered", reordered), ("Renumbered", renumbered)):
            with self.subTest(name):
                path = export(name, scene_text(name, base, 2, hd_mesh))
                collection, warnings = self.import_with_warnings(path)
                self.assertEqual(warnings, [])
                self.check_multires(collection.objects[name],
                                    support.read_document(path)["figures"][0])

    def test_base_vertices_not_first(self):
        # The base vertices among the others (as a scene file's hdMesh can
        # number them): read from the faces, then imported as Multires
        # exactly, level 0 the document's base in its order. The grids and
        # the prism have vertices that can only be base vertices; the
        # octahedron's faces read as a subdivided cube too, and the tube's
        # every point looks alike: there the document's base positions tell.
        cases = (("Swapped", quad_grid(2, 2), 2, lambda hd: swapped(hd, 0)),
                 ("ShuffledGrid", quad_grid(3, 2), 1, lambda hd: shuffled(hd, 1)),
                 ("ShuffledCube", cube(), 2, lambda hd: shuffled(hd, 2)),
                 ("ShuffledPrism", prism(), 3, lambda hd: shuffled(hd, 3)),
                 ("ShuffledOctahedron", octahedron(), 2, lambda hd: shuffled(hd, 4)),
                 ("OctahedronLevel1", octahedron(), 1, lambda hd: shuffled(hd, 5)),
                 ("OctahedronLevel3", octahedron(), 3, lambda hd: shuffled(hd, 6)),
                 ("ShuffledTriangles", triangle_grid(2, 2), 2, lambda hd: shuffled(hd, 7)),
                 ("TrianglesSwapped", triangle_grid(3, 1), 3, lambda hd: swapped(hd, 4)),
                 ("ShuffledTube", tube(5), 2, lambda hd: shuffled(hd, 8)),
                 ("TubeLevel1", tube(4), 1, lambda hd: shuffled(hd, 9)))
        for name, base, level, renumber in cases:
            with self.subTest(name):
                path = self.export_renumbered(name, base, level, renumber)
                source = support.read_document(
                    support.work_path(name + "Source.dbz"))["figures"][0]
                entry = support.read_document(path)["figures"][0]
                first = entry[support.fmt.KEY_HD_VERTICES][:len(entry[support.fmt.KEY_VERTICES])]
                self.assertNotEqual(
                    first, source[support.fmt.KEY_HD_VERTICES][:len(entry[support.fmt.KEY_VERTICES])])
                collection, warnings = self.import_with_warnings(path)
                self.assertEqual(warnings, [], warnings)
                self.assertEqual([o.name for o in collection.objects], [name])
                mesh_object = collection.objects[name]
                self.check_multires(mesh_object, entry)
                # The base vertices matched to the right points: level 0 has
                # the scene file's faces.
                self.assertEqual(
                    sorted(turned(list(p.vertices))[0] for p in mesh_object.data.polygons),
                    sorted(turned(face["vertices"])[0] for face in base["faces"]))
                self.assertEqual(len(bpy.data.objects), 1)
                self.assertEqual(len(bpy.data.meshes), 1)

    def test_base_vertices_not_first_and_no_subdivision(self):
        # Renumbered and then broken: the plain objects, with the reason of
        # the faces read as they are numbered and then of the second try.
        def flip(hd):
            hd = shuffled(hd, 10)
            face = hd["faces"][7]
            face["vertices"] = face["vertices"][::-1]
            return hd

        def rewire(hd):
            hd = shuffled(hd, 11)
            hd["faces"][5]["vertices"][2] = hd["faces"][-1]["vertices"][2]
            return hd

        def regroup(hd):
            hd = shuffled(hd, 12)
            hd["faces"][1]["group"] = 1 - hd["faces"][1]["group"]
            return hd

        cases = (("FlippedOctahedron", octahedron(), 2, flip, 2, "same direction"),
                 ("RewiredOctahedron", octahedron(), 2, rewire, 2,
                  "its faces are no subdivision of level 2 of any base"),
                 ("RegroupedPrism", prism(), 2, regroup, 2, "different material groups"),
                 # Level 2 faces written as level 1 make a base of more
                 # vertices than the octahedron's.
                 ("OctahedronLevelTooLow", octahedron(), 2, lambda hd: shuffled(hd, 13), 1,
                  "vertices, the document's has 6"))
        for name, base, level, change, written_level, reason in cases:
            with self.subTest(name):
                path = self.export_renumbered(name, base, level, change, written_level)
                _, warnings = self.import_with_warnings(path)
                self.check_plain_with_warning(path, warnings, reason)
                self.assertIn("with the base vertices read from its faces", warnings[0])

    def export_renumbered(self, name, base, level, renumber, written_level=None):
        """A scene whose hdMesh is the host's subdivision of base, renumbered
        (written at written_level, by default the level it has)."""
        source = support.read_document(
            export(name + "Source", scene_text(name, base, level)))["figures"][0]
        return export(name, scene_text(name, base, level if written_level is None
                                       else written_level, renumber(hd_as_scene_mesh(source))))

    # No subdivision of the base: the plain objects and one warning.

    def test_not_a_subdivision_of_the_base(self):
        base = quad_grid(2, 2)
        entry = support.read_document(export("Source", scene_text("Source", base, 2)))
        hd = hd_as_scene_mesh(entry[support.fmt.KEY_FIGURES][0])

        def changed(change):
            mesh = copy.deepcopy(hd)
            change(mesh)
            return mesh

        def rewire(mesh):
            # A corner of one face moved to a vertex of a face far away.
            mesh["faces"][5]["vertices"][2] = mesh["faces"][-1]["vertices"][2]

        def flip(mesh):
            face = mesh["faces"][6]
            face["vertices"] = face["vertices"][::-1]
            face["uvs"] = face["uvs"][::-1]

        def regroup(mesh):
            mesh["faces"][1]["group"] = 1 - mesh["faces"][1]["group"]

        def move_uv(mesh):
            mesh["uvs"][mesh["faces"][3]["uvs"][2]][0] += 0.01

        def loose_vertex(mesh):
            mesh["vertices"].append([5, 5, 5])

        closed = support.read_document(export("ClosedSource", scene_text("Closed", cube(), 2)))
        closed_hd = hd_as_scene_mesh(closed["figures"][0])
        closed_rewired = copy.deepcopy(closed_hd)
        # Two corners of one face swapped with the corners of the face
        # opposite: no border for a grid to run into.
        closed_rewired["faces"][0]["vertices"][1:3] = closed_rewired["faces"][-1]["vertices"][1:3]
        other_base = hd_as_scene_mesh(support.read_document(
            export("OtherSource", scene_text("Other", quad_grid(3, 2), 2)))["figures"][0])
        # The base gathered near one point: every vertex Blender keeps is
        # nearest the same few.
        collapsed = copy.deepcopy(base)
        collapsed["vertices"] = [[0.001 * x, 0.001 * y, z] for x, y, z in base["vertices"]]
        corners = "face corners are at base vertices"
        cases = (
            ("Unrelated", base, octahedron(), 1, "triangles"),
            ("UnrelatedQuads", base, cube(), 1, corners),
            ("Rewired", base, changed(rewire), 2, "runs into the mesh's border"),
            ("RewiredClosed", cube(), closed_rewired, 2, "same direction"),
            ("Flipped", base, changed(flip), 2, "same direction"),
            ("Regrouped", base, changed(regroup), 2, "material groups"),
            ("UVMoved", base, changed(move_uv), 2, "UVs"),
            ("LooseVertex", base, changed(loose_vertex), 2,
             "has 81 vertices, the high-resolution mesh 82"),
            # The faces make another base, or base vertices that don't
            # match the document's.
            ("OtherBase", base, other_base, 2, "make a base of 12 vertices, the document's has 9"),
            ("BaseElsewhere", collapsed, swapped(hd, 0), 2, "not each nearest one"),
            ("LevelTooLow", base, hd, 1, corners),
            ("LevelZero", base, base, 0, "level is 0"),
            # Refused before anything is subdivided to that level.
            ("LevelTooHigh", base, hd, 30, "its 64 high-resolution faces allow at most 3"),
        )
        for name, base_mesh, hd_mesh, level, reason in cases:
            with self.subTest(name):
                path = export(name, scene_text(name, base_mesh, level, hd_mesh))
                collection, warnings = self.import_with_warnings(path)
                self.check_plain_with_warning(path, warnings, reason)

    def test_levels_beyond_what_the_faces_allow(self):
        # A level is checked against the face count before anything is
        # made: a level of 10^12 or 2x10^30 gives the plain objects and a
        # warning, no traceback, in no time.
        source = support.read_document(export("Source", scene_text("Source", cube(), 2)))
        for level, shown in ((4, "4"), (10 ** 12, "1000000000000"),
                             (2 * 10 ** 30, "a number of 31 digits"),
                             (-10 ** 40, "a number of 41 digits")):
            with self.subTest(level=level):
                document = copy.deepcopy(source)
                document["figures"][0]["subd level"] = level
                path = support.write_document("Level%d" % len(str(level)), json.dumps(document))
                _, warnings = self.import_with_warnings(path)
                reason = ("its subdivision level is %s; its 96 high-resolution faces allow at "
                          "most 3" % shown) if level > 0 else "its subdivision level is " + shown
                self.check_plain_with_warning(path, warnings, reason)
                # Through the operator too.
                support.empty_scene()
                self.import_document(path, hd_as_multires=True)
                self.assertEqual(len(bpy.data.objects), 2)

    def test_a_base_that_is_not_the_cage(self):
        # Two base vertices swapped: the faces still make the base, but
        # level 0 would not be the high-resolution mesh's cage.
        source = support.read_document(export("Source", scene_text("Source", cube(), 2)))
        vertices = source[support.fmt.KEY_FIGURES][0]["vertices"]
        vertices[0], vertices[7] = vertices[7], vertices[0]
        path = support.write_document("SwappedBase", json.dumps(source))
        _, warnings = self.import_with_warnings(path)
        self.check_plain_with_warning(
            path, warnings, "the base is not the cage of the high-resolution mesh: base vertex "
            "0 is ")
        self.assertIn("2 base vertices so", warnings[0])
        # Moved by less than half the longest base edge at it: still the cage.
        source = support.read_document(export("Source", scene_text("Source", cube(), 2)))
        source[support.fmt.KEY_FIGURES][0]["vertices"][0][0] += 0.2
        path = support.write_document("NudgedBase", json.dumps(source))
        collection, warnings = self.import_with_warnings(path)
        self.assertEqual(warnings, [])
        self.assertEqual(collection.objects["Source"].modifiers[0].type, "MULTIRES")

    def test_a_reshape_that_moves_the_base(self):
        # Multires reshapes the levels only; a Blender whose reshape moved a
        # base vertex (made to, here) gives the plain objects.
        from io_scene_dbz import importer

        original = importer.multires.reshape

        def moving(context, source, target, modifier):
            original(context, source, target, modifier)
            if target.name == "MovedBase":  # not the tiny mesh of the numbering check
                target.data.vertices[3].co.x += 0.25

        path = export("MovedBase", scene_text("MovedBase", cube(), 2))
        importer.multires.reshape = moving
        try:
            _, warnings = self.import_with_warnings(path)
        finally:
            importer.multires.reshape = original
        self.check_plain_with_warning(path, warnings, "Blender moved the base vertices")

    def test_one_entry_falls_back_the_other_not(self):
        base = quad_grid(2, 2)
        entry = support.read_document(export("Source", scene_text("Source", base, 1)))
        unrelated = hd_as_scene_mesh(entry[support.fmt.KEY_FIGURES][0])
        scene = scene_text("Good", cube(), 2)
        scene["nodes"].append(scene_text("Bad", base, 2, unrelated)["nodes"][0])
        scene["nodes"].append(scene_text("Also Good", prism(), 1)["nodes"][0])
        path = export("OneOfThree", scene)
        collection, warnings = self.import_with_warnings(path)
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn('entry "Bad"', warnings[0])
        self.assertEqual(sorted(o.name for o in collection.objects),
                         ["Also Good", "Bad", "Bad (base)", "Good"])
        document = support.read_document(path)
        self.check_multires(collection.objects["Good"], document["figures"][0])
        self.check_entry(collection, document["figures"][1])
        self.check_multires(collection.objects["Also Good"], document["figures"][2])

    def test_failing_the_check_of_the_evaluated_result(self):
        # The Multires objects are checked as Blender evaluates them once the
        # collection is in the scene; one that fails (made to, here) gets its
        # plain objects in its place, with its rig as parent and its
        # settings, and the other entries keep theirs.
        from io_scene_dbz import importer

        rigged = scene_text("Rigged", cube(), 2, figure=True)
        rigged["nodes"].append(scene_text("Kept", prism(), 2)["nodes"][0])
        hair = support.export_scene(
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenes", "hair.json"),
            "hairLateCheck")
        original = importer.multires.check_result
        for path, failing_name in ((export("LateCheck", rigged), "Rigged"),
                                   (hair, "Long Hair")):
            with self.subTest(failing_name):
                def failing(depsgraph, mesh_object, *rest):
                    if mesh_object.name == failing_name:
                        raise importer.multires.NotASubdivision("a made-up disagreement")
                    return original(depsgraph, mesh_object, *rest)

                importer.multires.check_result = failing
                try:
                    collection, warnings = self.import_with_warnings(path)
                finally:
                    importer.multires.check_result = original
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn('entry "%s"' % failing_name, warnings[0])
                self.assertIn("not as Multires: a made-up disagreement", warnings[0])
                document = support.read_document(path)
                self.check_entry(collection, document["figures"][0])
                failed = collection.objects[failing_name]
                self.assertEqual(len(failed.modifiers), 0)
                self.assertTrue(all(p.use_smooth for p in failed.data.polygons))
                kept = document["figures"][1:-1]
                for entry in kept:
                    self.check_multires(collection.objects[entry[support.fmt.KEY_NAME]], entry)
                self.assertEqual(len(bpy.data.objects), len(collection.objects))
                self.assertEqual(len(collection.objects), 2 + len(kept) + bool(
                    document["figures"][0].get("bones")))
                self.assertTrue(all(mesh.users for mesh in bpy.data.meshes))

    def test_no_base_vertices(self):
        source = export("Source", scene_text("Source", cube(), 1))
        document = support.read_document(source)
        entry = document["figures"][0]
        for key in ("num verts", "vertices", "material groups"):
            del entry[key]
        entry[support.fmt.KEY_DUMMY] = 0
        path = support.write_document("NoBase", json.dumps(document))
        collection, warnings = self.import_with_warnings(path)
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("no base vertices", warnings[0])
        self.assertEqual(len(collection.objects["Source"].modifiers), 0)
        self.assertEqual(len(bpy.data.objects), 1)

    def test_numbering_otherwise_keeps_the_plain_objects(self):
        from io_scene_dbz import importer

        original = importer.multires.check_blender_numbering
        calls = []

        def disagreeing(context, collection, level):
            calls.append(level)
            return "a made-up difference"

        importer.multires.check_blender_numbering = disagreeing
        try:
            scene = scene_text("One", cube(), 2)
            scene["nodes"].append(scene_text("Two", prism(), 2)["nodes"][0])
            path = export("Otherwise", scene)
            _, warnings = self.import_with_warnings(path)
        finally:
            importer.multires.check_blender_numbering = original
        # Checked once per level and import.
        self.assertEqual(calls, [2])
        self.assertEqual(len(warnings), 2)
        for warning in warnings:
            self.assertIn("subdivides otherwise than this importer expects (a made-up "
                          "difference)", warning)
        self.assertEqual(len(bpy.data.objects), 4)


if __name__ == "__main__":
    support.run(MultiresImport)
