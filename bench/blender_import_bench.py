# The Blender importer's speed and memory against Blender's own OBJ importer
# on the same high-resolution mesh, in one Blender run. A benchmark, not a
# test:
#
#   blender -b --factory-startup --python bench/blender_import_bench.py -- \
#       [--exporter build/bin/quorbel-export] [--size 256] [--runs 3] [--work DIR]
#
# It writes a scene file with a quad grid of SIZE x SIZE base quads (UVs, eight
# material groups, "SubDIALevel" 2, "lodlevel" 1), exports it with
# quorbel-export (about 1 million high-resolution vertices at 256), writes the
# document's high-resolution mesh as OBJ (positions, UVs, faces with UV
# indices, "usemtl" per group), then imports each in a fresh empty scene and
# prints the median times, their ratio and the import's peak memory; and the
# same for the import as Multires levels over the base mesh (hd_as_multires,
# with the first evaluation of the subdivided mesh) against the plain import.

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import bpy
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "blender"))

from io_scene_dbz import document, importer  # noqa: E402


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser(prog="blender_import_bench.py")
    parser.add_argument("--exporter", default=os.path.join(HERE, "..", "build", "bin",
                                                           "quorbel-export"))
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(),
                                                       "quorbel-blender-bench"))
    return parser.parse_args(argv)


def grid_scene(size):
    """A size x size quad grid, UVs per vertex, eight material groups."""
    steps = np.arange(size + 1) / size
    x, y = np.meshgrid(steps, steps)
    vertices = np.column_stack([x.ravel() * 100 - 50, y.ravel() * 100, np.zeros(x.size)])
    uvs = np.column_stack([x.ravel(), y.ravel()])
    faces = []
    for row in range(size):
        for column in range(size):
            a = row * (size + 1) + column
            quad = [a, a + 1, a + size + 2, a + size + 1]
            faces.append({"vertices": quad, "uvs": quad, "group": column * 8 // size})
    return {
        "filename": "C:/scenes/grid.duf",
        "nodes": [{
            "name": "Grid",
            "object": {
                "resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 2}},
                "mesh": {
                    "vertices": vertices.tolist(),
                    "uvSet": "Grid UVs",
                    "uvs": uvs.tolist(),
                    "materialGroups": ["Group %d" % i for i in range(8)],
                    "faces": faces,
                },
            },
        }],
    }


def write_obj(mesh, path):
    """The mesh as OBJ: positions, UVs, and per group its faces with UV indices."""
    with open(path, "w") as stream:
        np.savetxt(stream, mesh.positions, fmt="v %.8g %.8g %.8g")
        np.savetxt(stream, mesh.uvs, fmt="vt %.8g %.8g")
        corners = mesh.face_vertices + 1
        uvs = mesh.face_uvs + 1
        for group, name in enumerate(mesh.group_names):
            stream.write("usemtl %s\n" % name)
            chosen = mesh.face_groups == group
            triangle = corners[:, 3] == 0
            for selection, count in ((chosen & ~triangle, 4), (chosen & triangle, 3)):
                pairs = np.empty((np.count_nonzero(selection), 2 * count), np.int64)
                pairs[:, 0::2] = corners[selection][:, :count]
                pairs[:, 1::2] = uvs[selection][:, :count]
                np.savetxt(stream, pairs, fmt="f" + " %d/%d" * count)


def memory():
    """(resident size, high-water mark) of this process in bytes."""
    values = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) * 1024
    return values["VmRSS"], values["VmHWM"]


def reset_high_water_mark():
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def measure(action):
    bpy.ops.wm.read_homefile(use_empty=True)
    gc.collect()
    reset_high_water_mark()
    before, _ = memory()
    start = time.perf_counter()
    action()
    seconds = time.perf_counter() - start
    _, peak = memory()
    return seconds, peak - before


def main():
    options = arguments()
    os.makedirs(options.work, exist_ok=True)
    scene_path = os.path.join(options.work, "grid.json")
    dbz_path = os.path.join(options.work, "grid.dbz")
    obj_path = os.path.join(options.work, "grid.obj")
    with open(scene_path, "w") as stream:
        json.dump(grid_scene(options.size), stream)
    subprocess.run([options.exporter, scene_path, dbz_path], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    read = document.read_file(dbz_path)
    hd = read.entries[0].hd
    write_obj(hd, obj_path)
    del read

    def import_obj():
        bpy.ops.wm.obj_import(filepath=obj_path)

    def import_dbz():
        importer.import_file(bpy.context, dbz_path)

    def import_dbz_multires():
        result = importer.import_file(bpy.context, dbz_path,
                                      options=importer.Options(hd_as_multires=True))
        if result.warnings:
            raise SystemExit("the Multires import fell back: %s" % result.warnings)
        # The subdivided mesh the viewport shows is made on the next
        # evaluation: counted here (the plain import's evaluation costs
        # next to nothing).
        bpy.context.evaluated_depsgraph_get()

    def read_dbz():
        document.read_file(dbz_path)

    obj_times, dbz_times, read_times, obj_peaks, dbz_peaks = [], [], [], [], []
    multires_times, multires_peaks = [], []
    for _ in range(options.runs):
        seconds, peak = measure(import_obj)
        obj_times.append(seconds)
        obj_peaks.append(peak)
        seconds, peak = measure(import_dbz)
        dbz_times.append(seconds)
        dbz_peaks.append(peak)
        read_times.append(measure(read_dbz)[0])
        seconds, peak = measure(import_dbz_multires)
        multires_times.append(seconds)
        multires_peaks.append(peak)
    obj_time = statistics.median(obj_times)
    dbz_time = statistics.median(dbz_times)
    megabyte = 1e6
    print("Blender %s, %d cores; %d runs, medians" % (bpy.app.version_string, os.cpu_count(),
                                                      options.runs))
    print("HD mesh: %d vertices, %d faces, %d UVs; document %.1f MB (%.1f MB of text), "
          "OBJ %.1f MB" % (len(hd.positions), len(hd.face_groups), len(hd.uvs),
                           os.path.getsize(dbz_path) / megabyte,
                           _text_size(dbz_path) / megabyte,
                           os.path.getsize(obj_path) / megabyte))
    print("bpy.ops.wm.obj_import:    %.3f s (%.3f to %.3f), peak %.0f MB over the empty scene"
          % (obj_time, min(obj_times), max(obj_times), max(obj_peaks) / megabyte))
    print("io_scene_dbz:             %.3f s (%.3f to %.3f), peak %.0f MB over the empty scene"
          % (dbz_time, min(dbz_times), max(dbz_times), max(dbz_peaks) / megabyte))
    print("  of which reading the document: %.3f s" % statistics.median(read_times))
    print("dbz / OBJ: %.2f" % (dbz_time / obj_time))
    multires_time = statistics.median(multires_times)
    print("io_scene_dbz as Multires: %.3f s (%.3f to %.3f), peak %.0f MB over the empty scene"
          % (multires_time, min(multires_times), max(multires_times),
             max(multires_peaks) / megabyte))
    print("Multires / plain: %.2f in time, %.2f in peak memory"
          % (multires_time / dbz_time, max(multires_peaks) / max(dbz_peaks)))


def _text_size(path):
    import zlib

    with open(path, "rb") as stream:
        return len(zlib.decompress(stream.read(), 16 + zlib.MAX_WBITS))


if __name__ == "__main__":
    main()
