# The document's format, as the exporter writes it: a copy of
# format/documentformat.h, which tests/format/documentformat_test.cpp
# compares line by line with the C++ constants. Change both together.

APPLICATION = "export_highdef_to_blender"
VERSION = 0.8

# The keys of each part, in the order they are written.
TOP_LEVEL_KEYS = ("application", "version", "figures")
ENTRY_HEAD_KEYS = ("name", "center_point", "end_point")
HIGH_RESOLUTION_KEYS = ("lod", "subd level", "num hd verts", "hd vertices", "hd uvset", "hd uvs", "hd faces", "hd material groups")  # noqa: E501
STRAND_HAIR_KEYS = ("node", "faces")
BASE_KEYS = ("material groups", "num verts", "vertices")
MISSING_BASE_KEY = "dummy"
FIGURE_KEYS = ("bones",)
BONE_KEYS = ("name", "center_point", "end_point", "orientation", "origin", "rotation_order", "ws_pos", "ws_rot", "ws_scale", "ws_transform")  # noqa: E501
NODE_KEYS = ("name", "properties")
TRAILING_DUMMY_KEYS = ("name", "num verts")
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
BONE_NUMBERS = (("center_point", 3), ("end_point", 3), ("orientation", 4), ("origin", 3), ("ws_pos", 3), ("ws_rot", 4), ("ws_scale", 12), ("ws_transform", 12))  # noqa: E501

MAXIMUM_MATERIAL_GROUPS = 65536
