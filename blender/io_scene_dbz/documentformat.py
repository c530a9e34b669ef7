# The document's format, as the exporter writes it: a copy of
# format/documentformat.h, which tests/format/documentformat_test.cpp
# compares line by line with the C++ constants. Change both together.
# The reader takes every key, width and limit from here, so a key renamed in
# the C++ module is renamed here on one line.

APPLICATION = "export_highdef_to_blender"
VERSION = 0.8

# The key names (documentformat::key), in the order the C++ module has them.
# top level
KEY_APPLICATION = "application"
KEY_VERSION = "version"
KEY_FIGURES = "figures"
# an entry's head
KEY_NAME = "name"
KEY_CENTER_POINT = "center_point"
KEY_END_POINT = "end_point"
# the high-resolution pass
KEY_LOD = "lod"
KEY_SUBD_LEVEL = "subd level"
KEY_NUM_HD_VERTS = "num hd verts"
KEY_HD_VERTICES = "hd vertices"
KEY_HD_UV_SET = "hd uvset"
KEY_HD_UVS = "hd uvs"
KEY_HD_FACES = "hd faces"
KEY_HD_MATERIAL_GROUPS = "hd material groups"
# a strand-hair node's settings and base faces
KEY_NODE = "node"
KEY_PROPERTIES = "properties"
KEY_FACES = "faces"
# the base blocks, or the dummy line that stands where they are missing
KEY_MATERIAL_GROUPS = "material groups"
KEY_NUM_VERTS = "num verts"
KEY_VERTICES = "vertices"
KEY_DUMMY = "dummy"
# a figure's bones
KEY_BONES = "bones"
KEY_ORIENTATION = "orientation"
KEY_ORIGIN = "origin"
KEY_ROTATION_ORDER = "rotation_order"
KEY_WS_POS = "ws_pos"
KEY_WS_ROT = "ws_rot"
KEY_WS_SCALE = "ws_scale"
KEY_WS_TRANSFORM = "ws_transform"
# never written: base geometry has no UV block
KEY_UV_SET = "uvset"
KEY_UVS = "uvs"

# The keys of each part, in the order they are written.
TOP_LEVEL_KEYS = (KEY_APPLICATION, KEY_VERSION, KEY_FIGURES)
ENTRY_HEAD_KEYS = (KEY_NAME, KEY_CENTER_POINT, KEY_END_POINT)
HIGH_RESOLUTION_KEYS = (KEY_LOD, KEY_SUBD_LEVEL, KEY_NUM_HD_VERTS, KEY_HD_VERTICES, KEY_HD_UV_SET, KEY_HD_UVS, KEY_HD_FACES, KEY_HD_MATERIAL_GROUPS)  # noqa: E501
STRAND_HAIR_KEYS = (KEY_NODE, KEY_FACES)
BASE_KEYS = (KEY_MATERIAL_GROUPS, KEY_NUM_VERTS, KEY_VERTICES)
MISSING_BASE_KEY = KEY_DUMMY
FIGURE_KEYS = (KEY_BONES,)
BONE_KEYS = (KEY_NAME, KEY_CENTER_POINT, KEY_END_POINT, KEY_ORIENTATION, KEY_ORIGIN, KEY_ROTATION_ORDER, KEY_WS_POS, KEY_WS_ROT, KEY_WS_SCALE, KEY_WS_TRANSFORM)  # noqa: E501
NODE_KEYS = (KEY_NAME, KEY_PROPERTIES)
TRAILING_DUMMY_KEYS = (KEY_NAME, KEY_NUM_VERTS)
TRAILING_DUMMY_NAME = "dummy"
TRAILING_DUMMY_COUNT = 0

# The records' widths.
VERTEX_NUMBERS = 3
UV_NUMBERS = 2
POINT_NUMBERS = 3
FACE_MEMBERS = 7
FACE_CORNERS = 4
FACE_GROUP_MEMBER = 4
NO_INDEX = -1
BONE_NUMBERS = ((KEY_CENTER_POINT, 3), (KEY_END_POINT, 3), (KEY_ORIENTATION, 4), (KEY_ORIGIN, 3), (KEY_WS_POS, 3), (KEY_WS_ROT, 4), (KEY_WS_SCALE, 12), (KEY_WS_TRANSFORM, 12))  # noqa: E501

MAXIMUM_MATERIAL_GROUPS = 65536
