# Stands in for a Blender test where Blender is missing: it fails, and says why.
message(FATAL_ERROR "$ENV{QUORBEL_MISSING}")
