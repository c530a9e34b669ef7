# Quorbel importer: reads the .dbz documents that the Quorbel plug-in exports
# from the 3D figure application, into Blender.

bl_info = {
    "name": "Quorbel importer (.dbz)",
    "author": "The Quorbel developers",
    "version": (0, 9, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > Quorbel (.dbz)",
    "description": "Imports the meshes, skeletons and strand-hair settings of a Quorbel "
                   ".dbz document",
    "category": "Import-Export",
}

if "bpy" in locals():
    import importlib

    importlib.reload(document)  # noqa: F821 (defined on the first load)
    importlib.reload(multires)  # noqa: F821
    importlib.reload(importer)  # noqa: F821

import bpy
from bpy.props import BoolProperty, FloatProperty, StringProperty
from bpy_extras.io_utils import ImportHelper, orientation_helper

from . import document, importer, multires


@orientation_helper(axis_forward="-Z", axis_up="Y")
class ImportDBZ(bpy.types.Operator, ImportHelper):
    """Import a Quorbel document (.dbz)"""

    bl_idname = "import_scene.dbz"
    bl_label = "Import Quorbel"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".dbz"
    filter_glob: StringProperty(default="*.dbz", options={"HIDDEN"})

    # The host measures in centimetres, Blender in metres.
    global_scale: FloatProperty(
        name="Scale",
        description="Scale of the positions: 0.01 turns centimetres into metres",
        default=0.01,
        min=1e-6,
        max=1e6,
        soft_min=0.001,
        soft_max=1000.0,
    )

    hd_as_multires: BoolProperty(
        name="High resolution as Multires",
        description="Import each mesh written at high resolution as its base mesh with a "
                    "Multires modifier whose subdivision levels carry the high-resolution "
                    "detail, in place of separate high-resolution and base objects",
        default=False,
    )

    def execute(self, context):
        try:
            result = importer.import_file(
                context,
                self.filepath,
                global_scale=self.global_scale,
                axis_forward=self.axis_forward,
                axis_up=self.axis_up,
                hd_as_multires=self.hd_as_multires,
            )
        except document.DocumentError as error:
            self.report({"ERROR"}, 'Cannot import "%s": %s' % (self.filepath, error))
            return {"CANCELLED"}
        for warning in result.warnings:
            self.report({"WARNING"}, warning)
        return {"FINISHED"}


def menu_func_import(self, context):
    self.layout.operator(ImportDBZ.bl_idname, text="Quorbel (.dbz)")


def register():
    bpy.utils.register_class(ImportDBZ)
    bpy.types.TOPBAR_MT_file_import.append(menu_func_import)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_func_import)
    bpy.utils.unregister_class(ImportDBZ)
    document.shut_down()


if __name__ == "__main__":
    register()
