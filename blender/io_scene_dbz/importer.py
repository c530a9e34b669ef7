# Builds Blender data from a document that document.py has read and checked.
# Everything goes into one new collection; if anything fails on the way, every
# datablock made so far is removed again.

import os

import bpy
import numpy as np
from bpy_extras.io_utils import axis_conversion
from mathutils import Quaternion, Vector

from .document import DocumentError, Entry, read_file

# A bone whose end point is its centre point gets a tail this long, in the
# document's units, along its orientation: Blender drops bones without length.
SHORT_TAIL = 1.0
# Closer than this (in Blender's units) counts as the same point.
COINCIDENT = 1e-5
# Blender's limit for the names of custom properties, in UTF-8 bytes.
PROPERTY_NAME_BYTES = 63


class ImportResult:
    def __init__(self):
        self.collection = None
        self.warnings = []


def import_file(context, filepath, global_scale=0.01, axis_forward="-Z", axis_up="Y"):
    """Imports the document at filepath; raises DocumentError for a refused file."""
    if not global_scale > 0:
        raise DocumentError("the scale must be greater than 0, not %s" % global_scale)
    try:
        conversion = axis_conversion(from_forward=axis_forward, from_up=axis_up).to_3x3()
    except Exception:
        raise DocumentError("the axes forward %s and up %s don't make a coordinate system"
                            % (axis_forward, axis_up))
    document = read_file(filepath)
    builder = _Builder(context, conversion, global_scale)
    try:
        return builder.build(document, filepath)
    except BaseException:
        builder.remove_all()
        raise


def _index_type(struct, name):
    """The array type foreach_set copies straight into the property: Blender
    falls back to an element-by-element copy when the sign doesn't match."""
    unsigned = struct.bl_rna.properties[name].subtype == "UNSIGNED"
    return np.uint32 if unsigned else np.int32


def blender_name(text):
    """The text as Blender can hold it: a lone surrogate (from a \\u escape)
    becomes U+FFFD."""
    return text.encode("utf-16", "surrogatepass").decode("utf-16", "replace")


class _Builder:
    def __init__(self, context, conversion, scale):
        self.context = context
        self.conversion = conversion
        self.scale = scale
        self.matrix = np.array(conversion, np.float64) * scale
        self.created = []  # every datablock made, in order
        self.materials = {}

    def remember(self, datablock):
        self.created.append((type(datablock), datablock))
        return datablock

    def remove_all(self):
        try:
            if self.context.object and self.context.object.mode != "OBJECT":
                bpy.ops.object.mode_set(mode="OBJECT")
        except Exception:
            pass
        # Objects before their data, so no user is left behind.
        order = (
            (bpy.types.Object, bpy.data.objects),
            (bpy.types.Mesh, bpy.data.meshes),
            (bpy.types.Armature, bpy.data.armatures),
            (bpy.types.Material, bpy.data.materials),
            (bpy.types.Collection, bpy.data.collections),
        )
        for kind, datablocks in order:
            for made, datablock in reversed(self.created):
                if made is kind:
                    try:
                        datablocks.remove(datablock)
                    except ReferenceError:
                        pass
        self.created = []

    def build(self, document, filepath):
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
        context.scene.collection.children.link(collection)
        result.collection = collection
        self.collection = collection
        for entry in document.entries:
            self.build_entry(entry, result)
            if entry.nonfinite:
                result.warnings.append(
                    "%s: %d NaN or infinite coordinates imported as 0"
                    % (entry.where, entry.nonfinite))
        return result

    def link(self, datablock_object):
        self.collection.objects.link(datablock_object)
        return datablock_object

    def build_entry(self, entry, result):
        name = blender_name(entry.name)
        meshes = []
        primary = None
        if entry.hd is not None:
            primary = self.mesh_object(name, entry.hd, True)
            meshes.append(primary)
        if entry.base is not None:
            with_faces = entry.kind == Entry.STRAND_HAIR
            if primary is None:
                primary = self.mesh_object(name, entry.base, with_faces)
                meshes.append(primary)
            else:
                base = self.mesh_object(name + " (base)", entry.base, with_faces)
                base.hide_set(True)
                meshes.append(base)
        if entry.kind == Entry.STRAND_HAIR and primary is not None:
            self.settings(primary, entry.properties, entry, result)
        if entry.kind == Entry.FIGURE:
            rig = self.armature(name, entry)
            for mesh_object in meshes:
                mesh_object.parent = rig

    # Meshes.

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
        for axis in range(3):
            converted[:, axis] = positions @ self.matrix[axis]
        return converted

    def mesh_object(self, name, data, with_faces):
        mesh = self.remember(bpy.data.meshes.new(name))
        positions = self.convert(data.positions)
        mesh.vertices.add(len(positions))
        mesh.vertices.foreach_set("co", positions.ravel())
        if with_faces and data.face_vertices is not None and len(data.face_vertices):
            self.fill_faces(mesh, data)
        mesh.update(calc_edges=True)
        mesh_object = self.link(self.remember(bpy.data.objects.new(name, mesh)))
        return mesh_object

    def fill_faces(self, mesh, data):
        vertex_index = _index_type(bpy.types.MeshLoop, "vertex_index")
        loop_index = _index_type(bpy.types.MeshPolygon, "loop_start")
        corners = data.face_vertices
        triangle = corners[:, 3] < 0
        if triangle.any():
            sizes = np.where(triangle, 3, 4).astype(loop_index)
            used = np.ones(corners.shape, bool)
            used[:, 3] = ~triangle
            loop_vertices = corners[used].astype(vertex_index)
            starts = np.zeros(len(sizes), loop_index)
            np.cumsum(sizes[:-1], out=starts[1:])
        else:
            used = None
            sizes = np.full(len(corners), 4, loop_index)
            loop_vertices = np.ascontiguousarray(corners, vertex_index).ravel()
            starts = np.arange(0, 4 * len(corners), 4, dtype=loop_index)
        mesh.loops.add(len(loop_vertices))
        mesh.loops.foreach_set("vertex_index", loop_vertices)
        del loop_vertices
        mesh.polygons.add(len(sizes))
        mesh.polygons.foreach_set("loop_start", starts)
        # Newer Blender versions derive the sizes from the starts.
        if not bpy.types.MeshPolygon.bl_rna.properties["loop_total"].is_readonly:
            mesh.polygons.foreach_set("loop_total", sizes)
        for name in data.group_names:
            mesh.materials.append(self.material(name))
        if len(data.group_names) > 1:
            attribute = mesh.attributes.get("material_index")
            if attribute is None:
                attribute = mesh.attributes.new("material_index", "INT", "FACE")
            attribute.data.foreach_set("value", data.face_groups.astype(np.int32))
        if data.uvs is not None and len(data.uvs):
            corner_uvs = data.face_uvs if used is None else data.face_uvs[used]
            corner_uvs = corner_uvs.ravel()
            uvs = data.uvs.astype(np.float32)
            if corner_uvs.min() < 0:
                # A corner without a UV gets (0, 0).
                uvs = np.vstack([uvs, np.zeros((1, 2), np.float32)])
                corner_uvs = np.where(corner_uvs < 0, len(uvs) - 1, corner_uvs)
            values = uvs[corner_uvs]
            layer = mesh.uv_layers.new(name=blender_name(data.uv_label) or "UVMap")
            layer.data.foreach_set("uv", values.ravel())

    # Strand-hair settings.

    def settings(self, target, properties, entry, result):
        for name in entry.repeated_settings:
            result.warnings.append(
                '%s: the setting "%s" is given twice; the later value, %s, is kept'
                % (entry.where, name, properties[name]))
        for name, value in properties.items():
            key = blender_name(name)
            encoded = key.encode("utf-8")
            if len(encoded) > PROPERTY_NAME_BYTES:
                key = encoded[:PROPERTY_NAME_BYTES].decode("utf-8", "ignore")
                result.warnings.append(
                    '%s: the setting "%s" is kept as "%s"; Blender allows %d bytes in a '
                    "property name" % (entry.where, name, key, PROPERTY_NAME_BYTES))
            target[key] = value

    # Figures.

    def bone_matrix(self, orientation):
        """The bone's axes in Blender's space: the host's Y axis is the bone's."""
        x, y, z, w = orientation
        rotation = Quaternion((w, x, y, z))
        if rotation.magnitude == 0:
            rotation = Quaternion()
        return self.conversion @ rotation.normalized().to_matrix()

    def armature(self, name, entry):
        rig_name = name + " (rig)"
        data = self.remember(bpy.data.armatures.new(rig_name))
        rig = self.link(self.remember(bpy.data.objects.new(rig_name, data)))
        if not entry.bones:
            return rig
        context = self.context
        view_layer = context.view_layer
        previous = view_layer.objects.active
        view_layer.objects.active = rig
        bpy.ops.object.mode_set(mode="EDIT")
        names = []
        try:
            for bone in entry.bones:
                edit_bone = data.edit_bones.new(blender_name(bone.name))
                head = Vector(self.matrix @ np.array(bone.center_point, np.float64))
                tail = Vector(self.matrix @ np.array(bone.end_point, np.float64))
                axes = self.bone_matrix(bone.orientation)
                if (tail - head).length < COINCIDENT:
                    tail = head + axes.col[1] * (SHORT_TAIL * self.scale)
                edit_bone.head = head
                edit_bone.tail = tail
                edit_bone.roll = bpy.types.Bone.AxisRollFromMatrix(
                    axes, axis=(tail - head).normalized())[1]
                names.append(edit_bone.name)
        finally:
            bpy.ops.object.mode_set(mode="OBJECT")
            view_layer.objects.active = previous
        for bone, bone_name in zip(entry.bones, names):
            target = data.bones[bone_name]
            target["rotation_order"] = blender_name(bone.rotation_order)
            for key in ("origin", "ws_pos", "ws_rot", "ws_scale", "ws_transform"):
                target[key] = getattr(bone, key)
        return rig
