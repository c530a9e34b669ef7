# The detail of a document added to meshes already in the scene
# ("import_scene.dbz_detail"): a base mesh made here as another route brings
# it in (its faces in their own order and turned, weights, a shape key, a
# modifier) gets a Multires modifier whose top level is the document's
# high-resolution mesh, with everything else left as it was; meshes that are
# no entry's base are refused by name and left untouched.

import copy
import os
import sys

import bpy
from mathutils.kdtree import KDTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
import test_multires  # noqa: E402

MATCH_DISTANCE = 1e-4


def base_object(name, mesh, transform=support.host_to_blender, reorder=False):
    """A mesh object of the scene file's mesh, made without the add-on;
    reorder: the faces in reverse order, each starting at its second corner."""
    faces = [list(face["vertices"]) for face in mesh["faces"]]
    if reorder:
        faces = [face[1:] + face[:1] for face in reversed(faces)]
    data = bpy.data.meshes.new(name)
    data.from_pydata([transform(v) for v in mesh["vertices"]], [], faces)
    data.update(calc_edges=True)
    mesh_object = bpy.data.objects.new(name, data)
    bpy.context.scene.collection.objects.link(mesh_object)
    return mesh_object


def dress(mesh_object):
    """Weights, a shape key, a material and a modifier, as a figure brought in
    with its rig and morphs has."""
    group = mesh_object.vertex_groups.new(name="Hip")
    for index in range(len(mesh_object.data.vertices)):
        group.add([index], (index % 5) / 4, "REPLACE")
    mesh_object.shape_key_add(name="Basis")
    key = mesh_object.shape_key_add(name="Smile")
    key.data[0].co = key.data[0].co + type(key.data[0].co)((0, 0, 0.5))
    mesh_object.data.materials.append(bpy.data.materials.new("Skin"))
    mesh_object.modifiers.new("Armature", "ARMATURE")
    mesh_object.modifiers.new("Subdivision", "SUBSURF").levels = 1


def state(mesh_object):
    """Everything of the object the detail must leave as it is."""
    mesh = mesh_object.data
    keys = mesh.shape_keys
    return {
        "vertices": [tuple(v.co) for v in mesh.vertices],
        "faces": [tuple(p.vertices) for p in mesh.polygons],
        "weights": [[(g.group, round(g.weight, 6)) for g in v.groups] for v in mesh.vertices],
        "groups": [g.name for g in mesh_object.vertex_groups],
        "shape keys": [(k.name, [tuple(d.co) for d in k.data])
                       for k in keys.key_blocks] if keys else [],
        "materials": [slot.name for slot in mesh_object.material_slots],
        "uv maps": [layer.name for layer in mesh.uv_layers],
        "modifiers shown": [(m.name, m.show_viewport) for m in mesh_object.modifiers
                            if m.type != "MULTIRES"],
    }


def export_shuffled(name, mesh, level, seed):
    """A scene whose hdMesh is the host's subdivision of mesh with its
    vertices in an order of their own (the base vertices not first)."""
    source = support.read_document(test_multires.export(
        name + "Source", test_multires.scene_text(name, mesh, level)))["figures"][0]
    return test_multires.export(name, test_multires.scene_text(
        name, mesh, level, test_multires.shuffled(test_multires.hd_as_scene_mesh(source), seed)))


def add_detail(path, objects):
    from io_scene_dbz import detail

    return detail.add_detail(bpy.context, path, objects)


class DetailOntoExisting(support.ImportCase):
    def check_top_level(self, mesh_object, entry):
        """The evaluated top level (the object's other modifiers off) holds
        the entry's high-resolution vertices, each at its own vertex, and its
        faces through that match."""
        others = [m for m in mesh_object.modifiers if m.type != "MULTIRES"]
        for modifier in others:
            modifier.show_viewport = False
        evaluated = mesh_object.evaluated_get(bpy.context.evaluated_depsgraph_get())
        mesh = evaluated.to_mesh()
        positions = [tuple(v.co) for v in mesh.vertices]
        faces = {test_multires.turned(list(p.vertices))[0] for p in mesh.polygons}
        evaluated.to_mesh_clear()
        for modifier in others:
            modifier.show_viewport = True
        self.assertEqual(len(positions), len(entry["hd vertices"]))
        self.assertEqual(len(faces), len(entry["hd faces"]))
        tree = KDTree(len(positions))
        for index, position in enumerate(positions):
            tree.insert(position, index)
        tree.balance()
        match = []
        for index, vertex in enumerate(entry["hd vertices"]):
            _, found, distance = tree.find(support.host_to_blender(vertex))
            self.assertLess(distance, MATCH_DISTANCE, "high-resolution vertex %d" % index)
            match.append(found)
        self.assertEqual(len(set(match)), len(match), "two vertices matched to one")
        for f, record in enumerate(entry["hd faces"]):
            corners = [match[v] for v in record[0] if v != -1]
            self.assertIn(test_multires.turned(corners)[0], faces, "high-resolution face %d" % f)

    def test_levels_over_a_dressed_base_are_the_documents_detail(self):
        # (name, base mesh, level, the mesh's faces reordered and turned,
        # the document's high-resolution vertices shuffled)
        cases = (("Cube", test_multires.cube(), 2, False, False),
                 ("Cube", test_multires.cube(), 2, True, False),
                 ("TriangleGrid", test_multires.triangle_grid(2, 2), 1, True, False),
                 ("QuadGrid", test_multires.quad_grid(3, 2), 3, True, False),
                 ("Prism", test_multires.prism(), 2, True, True))
        for name, mesh, level, reorder, shuffle in cases:
            with self.subTest(mesh=name, level=level, reorder=reorder, shuffle=shuffle):
                if shuffle:
                    path = export_shuffled("DetailShuffled%s%d" % (name, level), mesh, level, 3)
                else:
                    path = test_multires.export("Detail%s%d" % (name, level),
                                                test_multires.scene_text(name, mesh, level))
                entry = support.read_document(path)["figures"][0]
                support.empty_scene()
                target = base_object("Imported " + name, mesh, reorder=reorder)
                dress(target)
                before = state(target)
                target.select_set(True)
                bpy.context.view_layer.objects.active = target
                self.assertEqual(bpy.ops.import_scene.dbz_detail(filepath=path), {"FINISHED"})
                self.assertEqual([(m.type, m.name) for m in target.modifiers],
                                 [("MULTIRES", "Multires"), ("ARMATURE", "Armature"),
                                  ("SUBSURF", "Subdivision")])
                modifier = target.modifiers[0]
                self.assertEqual((modifier.total_levels, modifier.levels, modifier.sculpt_levels,
                                  modifier.render_levels), (level,) * 4)
                self.assertEqual(state(target), before)
                self.check_top_level(target, entry)
                # Nothing else made or left behind, the selection as it was.
                self.assertEqual(sorted(o.name for o in bpy.data.objects), [target.name])
                self.assertEqual(sorted(m.name for m in bpy.data.meshes), [target.data.name])
                self.assertEqual(list(bpy.context.selected_objects), [target])

    def test_meshes_that_are_no_entrys_base_are_refused_by_name(self):
        mesh = test_multires.cube()
        path = test_multires.export("DetailRefusals",
                                    test_multires.scene_text("Cube", mesh, 2))
        support.empty_scene()
        moved = copy.deepcopy(mesh)
        moved["vertices"][3] = [v + 0.05 for v in moved["vertices"][3]]
        other = {"vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
                 "faces": [{"vertices": [0, 1, 2, 3]}]}
        made = {
            "Good": base_object("Good", mesh),
            "Moved": base_object("Moved", moved),
            "Renumbered": base_object("Renumbered", test_multires.swapped(mesh, 2)),
            "Other": base_object("Other", other),
        }
        for mesh_object in made.values():
            dress(mesh_object)
        before = {name: state(o) for name, o in made.items()}
        result = add_detail(path, list(made.values()))
        self.assertEqual(result.added, [("Good", "Cube")])
        refused = dict(result.refused)
        self.assertEqual(sorted(refused), ["Moved", "Other", "Renumbered"])
        self.assertIn('has the vertices and faces of "Cube" but not its positions',
                      refused["Moved"])
        self.assertIn("no entry of the document with its 8 vertices has its faces",
                      refused["Renumbered"])
        self.assertIn("no entry of the document has its 4 vertices", refused["Other"])
        for name, mesh_object in made.items():
            with self.subTest(mesh=name):
                self.assertEqual(state(mesh_object), before[name])
                expected = ["Armature", "Subdivision"]
                if name == "Good":
                    expected.insert(0, "Multires")
                self.assertEqual([m.name for m in mesh_object.modifiers], expected)

    def test_the_operator_cancels_when_nothing_matches(self):
        mesh = test_multires.cube()
        path = test_multires.export("DetailNone", test_multires.scene_text("Cube", mesh, 2))
        support.empty_scene()
        other = base_object("Other", test_multires.quad_grid(2, 2))
        before = state(other)
        other.select_set(True)
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz_detail(filepath=path)
        self.assertIn("Added the detail of DetailNone.dbz to 0 meshes", str(raised.exception))
        self.assertEqual(state(other), before)
        self.assertEqual(len(other.modifiers), 0)

    def test_a_mesh_with_multires_already_is_refused(self):
        mesh = test_multires.cube()
        path = test_multires.export("DetailTwice", test_multires.scene_text("Cube", mesh, 2))
        support.empty_scene()
        target = base_object("Twice", mesh)
        self.assertEqual(add_detail(path, [target]).added, [("Twice", "Cube")])
        result = add_detail(path, [target])
        self.assertEqual(result.added, [])
        self.assertEqual(result.refused, [("Twice", "it has a Multires modifier already")])
        self.assertEqual([m.name for m in target.modifiers], ["Multires"])

    def test_a_failing_multires_check_leaves_the_mesh_as_it_was(self):
        # Blender's evaluated top level not the document's (as a later
        # Blender could make it): the mesh is refused by name, with its own
        # modifiers only.
        from io_scene_dbz import multires

        mesh = test_multires.cube()
        path = test_multires.export("DetailCheck", test_multires.scene_text("Cube", mesh, 2))
        support.empty_scene()
        target = base_object("Checked", mesh)
        dress(target)
        before = state(target)
        original = multires.check_result

        def failing(*arguments):
            raise multires.NotASubdivision("Blender's top level has a face the document "
                                           "doesn't have")

        multires.check_result = failing
        try:
            result = add_detail(path, [target])
        finally:
            multires.check_result = original
        self.assertEqual(result.added, [])
        self.assertEqual(result.refused, [
            ("Checked", "Blender's top level has a face the document doesn't have")])
        self.assertEqual([m.name for m in target.modifiers], ["Armature", "Subdivision"])
        self.assertEqual(state(target), before)
        self.assertEqual(sorted(o.name for o in bpy.data.objects), ["Checked"])

    def test_in_the_menus(self):
        import io_scene_dbz

        for menu, function in ((bpy.types.TOPBAR_MT_file_import, io_scene_dbz.menu_func_import),
                               (bpy.types.VIEW3D_MT_object, io_scene_dbz.menu_func_object)):
            with self.subTest(menu=menu.__name__):
                self.assertIn(function, menu._dyn_ui_initialize())


if __name__ == "__main__":
    support.run(DetailOntoExisting)
