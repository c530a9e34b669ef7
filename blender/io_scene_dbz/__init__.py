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

    # Each after the modules it imports.
    importlib.reload(blocknumbers)  # noqa: F821 (defined on the first load)
    importlib.reload(scanner)  # noqa: F821
    importlib.reload(document)  # noqa: F821
    importlib.reload(meshio)  # noqa: F821
    importlib.reload(subdivision)  # noqa: F821
    importlib.reload(multires)  # noqa: F821
    importlib.reload(plan)  # noqa: F821
    importlib.reload(importer)  # noqa: F821
    importlib.reload(detail)  # noqa: F821

import bpy
import os
import time

from bpy.props import BoolProperty, CollectionProperty, FloatProperty, StringProperty
from bpy_extras.io_utils import ImportHelper, orientation_helper

# Those not used here are reloaded above.
from . import (blocknumbers, detail, document, importer, meshio, multires, plan,  # noqa: F401
               scanner, subdivision)

# The import operator's properties that are no option of the import: the
# rest reach the importer as one object, importer.Options.
OPERATOR_ONLY = ("filepath", "files", "directory", "filter_glob", "stepwise")


@orientation_helper(axis_forward="-Z", axis_up="Y")
class ImportDBZ(bpy.types.Operator, ImportHelper):
    """Import a Quorbel document (.dbz)"""

    bl_idname = "import_scene.dbz"
    bl_label = "Import Quorbel"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".dbz"
    filter_glob: StringProperty(default="*.dbz", options={"HIDDEN"})
    # Several files chosen in the file browser, each imported into its own
    # collection.
    files: CollectionProperty(type=bpy.types.OperatorFileListElement,
                              options={"HIDDEN", "SKIP_SAVE"})
    directory: StringProperty(subtype="DIR_PATH", options={"HIDDEN", "SKIP_SAVE"})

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
    shade_smooth: BoolProperty(
        name="Shade Smooth",
        description="Smooth-shade the high-resolution meshes (subdivision surfaces)",
        default=True,
    )
    use_base_meshes: BoolProperty(
        name="Base Meshes",
        description='Import the base-resolution geometry of entries written at high '
                    'resolution, as hidden "(base)" objects',
        default=True,
    )
    hd_as_multires: BoolProperty(
        name="Multires Levels",
        description="Import each mesh written at high resolution as its base mesh with a "
                    "Multires modifier whose subdivision levels carry the high-resolution "
                    "detail, in place of separate high-resolution and base objects",
        default=False,
    )
    use_rigs: BoolProperty(
        name="Rigs",
        description='Import the figures\' skeletons as armatures, "(rig)", the parents of '
                    "their meshes",
        default=True,
    )

    # Set where the operator is run from the file browser: the import then
    # runs in steps from the window's event loop, where Esc cancels it (an
    # operator's execute sees no events, and a script's call waits for the
    # import's end as before).
    stepwise: BoolProperty(options={"HIDDEN", "SKIP_SAVE"})

    def paths(self):
        """The files chosen (a folder or an empty name is none)."""
        if self.files and self.directory:
            paths = [os.path.join(self.directory, chosen.name) for chosen in self.files
                     if chosen.name]
        else:
            paths = [self.filepath] if self.filepath else []
        return [path for path in paths if not os.path.isdir(path)]

    def invoke(self, context, event):
        self.stepwise = True
        # A file dropped onto the viewport (the file handler below) comes
        # with its folder and name: the options are asked in a dialog.
        if self.directory and self.files and hasattr(self, "invoke_popup"):
            return self.invoke_popup(context)
        return ImportHelper.invoke(self, context, event)

    def execute(self, context):
        options = importer.Options(**self.as_keywords(ignore=OPERATOR_ONLY))
        paths = self.paths()
        if not paths:
            self.report({"ERROR"}, "No file chosen: choose one or more .dbz files to import")
            return {"CANCELLED"}
        steps = self.import_steps(paths, options)
        if self.stepwise and not bpy.app.background and context.window is not None:
            self._steps = steps
            window_manager = context.window_manager
            self._timer = window_manager.event_timer_add(STEP_PAUSE, window=context.window)
            window_manager.modal_handler_add(self)
            return {"RUNNING_MODAL"}
        while True:
            try:
                next(steps)
            except StopIteration as done:
                return self.finish(context, *done.value)

    def import_steps(self, paths, options):
        """The files imported in steps (see importer.import_steps); its value
        is (results, refusals). Closed before its end, it removes everything
        it made, the files imported before too."""
        imported = []
        failed = []
        try:
            for path in paths:
                try:
                    # bpy.context, not the operator's: a step runs in a later
                    # call of the event loop.
                    result = yield from importer.import_steps(bpy.context, path, options)
                except document.DocumentError as error:
                    failed.append('Cannot import "%s": %s' % (path, error))
                    continue
                imported.append(result)
        except GeneratorExit:
            for result in reversed(imported):
                result.remove()
            raise
        return imported, failed

    def modal(self, context, event):
        if event.type == "ESC" and event.value == "PRESS":
            self.end_steps(context)
            self._steps.close()
            self.report({"WARNING"}, "Import cancelled; nothing of it was kept")
            return {"CANCELLED"}
        if event.type != "TIMER":
            return {"RUNNING_MODAL"}
        # Steps for a tenth of a second at a time, between which Blender
        # handles its events.
        until = time.perf_counter() + STEP_TIME
        try:
            while time.perf_counter() < until:
                next(self._steps)
        except StopIteration as done:
            self.end_steps(context)
            return self.finish(context, *done.value)
        except BaseException:
            self.end_steps(context)
            raise
        return {"RUNNING_MODAL"}

    def end_steps(self, context):
        context.window_manager.event_timer_remove(self._timer)

    def finish(self, context, imported, failed):
        for kind, text in reports(imported, failed):
            self.report({kind}, text)
        if not imported:
            return {"CANCELLED"}
        importer.select_imported(context, imported)
        return {"FINISHED"}

    def draw(self, context):
        # The options in panels, as Blender's importers group them: drawn
        # here where the layout has panels of its own (Blender 4.1 on), by
        # the panel classes below in the file browser before.
        layout = self.layout
        if not hasattr(layout, "panel"):
            return
        for idname, label, names in PANELS:
            header, body = layout.panel("DBZ_import_" + idname, default_closed=False)
            header.label(text=label)
            if body is not None:
                draw_options(body, self, names)


def reports(imported, failed):
    """The operator's reports, (kind, text) in order: each file's summary
    (with how many warnings and the first), then its warnings, then the
    refused files. A refused file is an error only where nothing was
    imported: with others imported and kept it is a warning (an error would
    make a call from Python raise)."""
    made = []
    for result in imported:
        made.append(("INFO", result.summary))
        made.extend(("WARNING", warning) for warning in result.warnings)
    made.extend(("WARNING" if imported else "ERROR", message) for message in failed)
    return made


# A stepwise import runs for this long at a time, at most this often.
STEP_TIME = 0.1
STEP_PAUSE = 0.001

# The operator's options by panel: (id, label, property names).
PANELS = (
    ("geometry", "Geometry", ("shade_smooth", "use_base_meshes", "hd_as_multires")),
    ("armature", "Armature", ("use_rigs",)),
    ("transform", "Transform", ("global_scale", "axis_forward", "axis_up")),
)


def draw_options(layout, operator, names):
    layout.use_property_split = True
    layout.use_property_decorate = False
    for name in names:
        layout.prop(operator, name)


def _file_browser_panel(idname, label, names):
    """A panel of the file browser's sidebar for the operator's options."""

    def poll(cls, context):
        operator = context.space_data.active_operator
        return operator is not None and operator.bl_idname == "IMPORT_SCENE_OT_dbz"

    def draw(self, context):
        draw_options(self.layout, context.space_data.active_operator, names)

    return type("DBZ_PT_import_" + idname, (bpy.types.Panel,), {
        "bl_space_type": "FILE_BROWSER",
        "bl_region_type": "TOOL_PROPS",
        "bl_label": label,
        "bl_parent_id": "FILE_PT_operator",
        "poll": classmethod(poll),
        "draw": draw,
    })


def _panel_classes():
    if hasattr(bpy.types.UILayout, "panel"):
        return []
    return [_file_browser_panel(*panel) for panel in PANELS]


_PANEL_CLASSES = []


@orientation_helper(axis_forward="-Z", axis_up="Y")
class ImportDBZDetail(bpy.types.Operator, ImportHelper):
    """Add the high-resolution detail of a Quorbel document (.dbz) to the selected meshes
that are its base meshes, as Multires levels"""

    bl_idname = "import_scene.dbz_detail"
    bl_label = "Add Quorbel Detail"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".dbz"
    filter_glob: StringProperty(default="*.dbz", options={"HIDDEN"})
    # The scale and axes the figure's mesh was brought in with: its vertices
    # are compared with the document's base vertices so converted.
    global_scale: FloatProperty(
        name="Scale",
        description="Scale of the document's positions: 0.01 turns centimetres into metres",
        default=0.01,
        min=1e-6,
        max=1e6,
        soft_min=0.001,
        soft_max=1000.0,
    )

    @classmethod
    def poll(cls, context):
        return any(o.type == "MESH" for o in context.selected_objects)

    def execute(self, context):
        try:
            result = detail.add_detail(context, self.filepath, list(context.selected_objects),
                                       global_scale=self.global_scale,
                                       axis_forward=self.axis_forward, axis_up=self.axis_up)
        except document.DocumentError as error:
            self.report({"ERROR"}, 'Cannot read "%s": %s' % (self.filepath, error))
            return {"CANCELLED"}
        for name, why in result.refused:
            self.report({"WARNING"}, detail.refusal(name, why))
        if not result.added:
            self.report({"ERROR"}, result.summary)
            return {"CANCELLED"}
        self.report({"INFO"}, result.summary)
        return {"FINISHED"}


def menu_func_import(self, context):
    self.layout.operator(ImportDBZ.bl_idname, text="Quorbel (.dbz)")
    self.layout.operator(ImportDBZDetail.bl_idname, text="Quorbel Detail onto Selected (.dbz)")


def menu_func_object(self, context):
    self.layout.separator()
    self.layout.operator(ImportDBZDetail.bl_idname, text="Add Quorbel Detail (.dbz)...")


# Dragging a .dbz document onto the 3D viewport imports it: a file handler,
# which Blender has from 4.1 on.
if hasattr(bpy.types, "FileHandler"):
    class IO_FH_dbz(bpy.types.FileHandler):
        bl_idname = "IO_FH_dbz"
        bl_label = "Quorbel (.dbz)"
        bl_import_operator = ImportDBZ.bl_idname
        bl_file_extensions = ".dbz"

        @classmethod
        def poll_drop(cls, context):
            return context.area is not None and context.area.type == "VIEW_3D"

    _CLASSES = (ImportDBZ, ImportDBZDetail, IO_FH_dbz)
else:
    _CLASSES = (ImportDBZ, ImportDBZDetail)


def register():
    for registered in _CLASSES:
        bpy.utils.register_class(registered)
    _PANEL_CLASSES[:] = _panel_classes()
    for panel in _PANEL_CLASSES:
        bpy.utils.register_class(panel)
    bpy.types.TOPBAR_MT_file_import.append(menu_func_import)
    bpy.types.VIEW3D_MT_object.append(menu_func_object)


def unregister():
    bpy.types.VIEW3D_MT_object.remove(menu_func_object)
    bpy.types.TOPBAR_MT_file_import.remove(menu_func_import)
    for panel in reversed(_PANEL_CLASSES):
        bpy.utils.unregister_class(panel)
    _PANEL_CLASSES[:] = []
    for registered in reversed(_CLASSES):
        bpy.utils.unregister_class(registered)
    document.shut_down()


if __name__ == "__main__":
    register()
