# The Blender importer's speed and memory against Blender's own OBJ importer
# on the same high-resolution mesh, and on many tiny entries, in one Blender
# run. A benchmark, not a test:
#
#   blender -b --factory-startup --python bench/blender_import_bench.py -- \
#       [--exporter build/bin/quorbel-export] [--size 256] [--runs 3] \
#       [--tiny 25000] [--tiny-runs 1] [--small 1000,5000] [--work DIR] [--addon DIR]
#
# It writes a scene file with a wavy sheet of SIZE x SIZE base quads, turned
# so that all three coordinates vary as a figure's do (UVs, eight material
# groups, "SubDIALevel" 2, "lodlevel" 1), exports it with quorbel-export
# (about 1 million high-resolution vertices at 256), writes the document's
# high-resolution mesh as OBJ (positions, UVs, faces with UV indices,
# "usemtl" per group), then imports each in a fresh empty scene and prints
# the median times, their ratio and the import's peak memory; and the same
# for the import as Multires levels over the base mesh (hd_as_multires, with
# the first evaluation of the subdivided mesh) against the plain import, and
# for the detail added to the base mesh already in the scene (the add-on's
# "Add Quorbel Detail", with the same evaluation; the base mesh is the
# Multires import's without its modifier, made before the clock starts). The
# four run in turn, RUNS times. Then
# the same for TINY entries of one quad each (at "SubDIALevel" 0, so each makes an
# HD object and a "(base)" object) against an OBJ file of as many objects,
# each a quad (Blender's OBJ importer leaves out objects without faces).
# The tiny entries are imported through both operators (File > Import as a
# user would), each followed by the evaluation the viewport makes next.
# Then, for each count in SMALL, as many small entries (a cube at "SubDIALevel"
# 1 each, 26 HD vertices) imported as Multires and plainly, alternating.
# Then the cost against the size, each as the ratio of two sizes in one run
# (--scaling, 0 to leave it out): SCALING and twice as many one-vertex
# entries, SCALING / 4 and twice as many bones in one figure, and a number of
# SCALING * 1000 and twice as many digits in a coordinate (refused when it
# has come past the bound on a number's length).

import argparse
import ctypes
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


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser(prog="blender_import_bench.py")
    # The built add-on (the folder that holds io_scene_dbz with its generated
    # documentformat.py), or another version of it, to compare two in the
    # same conditions.
    parser.add_argument("--addon", default=os.path.join(HERE, "..", "build", "blender"))
    parser.add_argument("--exporter", default=os.path.join(HERE, "..", "build", "bin",
                                                           "quorbel-export"))
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tiny", type=int, default=25000)
    parser.add_argument("--tiny-runs", type=int, default=1)
    parser.add_argument("--small", default="1000,5000",
                        help="counts of small entries imported as Multires, comma-separated")
    parser.add_argument("--scaling", type=int, default=20000,
                        help="entries of the cost-against-size rows (0: none)")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(),
                                                       "quorbel-blender-bench"))
    return parser.parse_args(argv)


def grid_scene(size):
    """A size x size quad grid, UVs per vertex, eight material groups: a
    wavy sheet, turned about two axes, so that no coordinate is constant
    and some pass close to 0, as on a figure."""
    steps = np.arange(size + 1) / size
    x, y = np.meshgrid(steps, steps)
    sheet = np.column_stack([x.ravel() * 100 - 50, y.ravel() * 100,
                             10 * np.sin(7 * x.ravel()) * np.cos(5 * y.ravel())])
    turn = np.radians(30.0), np.radians(20.0)
    about_x = np.array([[1, 0, 0], [0, np.cos(turn[0]), -np.sin(turn[0])],
                        [0, np.sin(turn[0]), np.cos(turn[0])]])
    about_z = np.array([[np.cos(turn[1]), -np.sin(turn[1]), 0],
                        [np.sin(turn[1]), np.cos(turn[1]), 0], [0, 0, 1]])
    vertices = sheet @ (about_z @ about_x).T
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


def tiny_scene(count):
    """count nodes of one quad each, at high resolution without subdivision."""
    nodes = []
    for index in range(count):
        nodes.append({
            "name": "Tiny %d" % index,
            "object": {
                "resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 0}},
                "mesh": {
                    "vertices": [[0, 0, index], [1, 0, index], [1, 1, index], [0, 1, index]],
                    "materialGroups": ["Group %d" % (index % 8)],
                    "faces": [{"vertices": [0, 1, 2, 3]}],
                },
            },
        })
    return {"filename": "C:/scenes/tiny.duf", "nodes": nodes}


def small_scene(count):
    """count nodes of a cube each, at "SubDIALevel" 1."""
    cube = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]
    nodes = []
    for index in range(count):
        nodes.append({
            "name": "Small %d" % index,
            "object": {
                "resolution": {"lodlevel": {"value": 1}, "SubDIALevel": {"value": 1}},
                "mesh": {
                    "vertices": [[x, y, z + 3 * index] for z in (0, 1) for y in (0, 1)
                                 for x in (0, 1)],
                    "materialGroups": ["Group %d" % (index % 8)],
                    "faces": [{"vertices": face} for face in cube],
                },
            },
        })
    return {"filename": "C:/scenes/small.duf", "nodes": nodes}


def measure_small_multires(dbz_path, count):
    """(Multires time, plain time, Multires peak, plain peak) of one run each."""
    def import_dbz(multires):
        result = importer.import_file(bpy.context, dbz_path,
                                      options=importer.Options(hd_as_multires=multires))
        if multires and result.warnings:
            raise SystemExit("the Multires import fell back: %s" % result.warnings[:3])
        bpy.context.evaluated_depsgraph_get()

    multires_time, multires_peak = measure(lambda: import_dbz(True))
    plain_time, plain_peak = measure(lambda: import_dbz(False))
    print("%d small entries: as Multires %.3f s, peak %.0f MB; plain %.3f s, peak %.0f MB; "
          "%.2f in time" % (count, multires_time, multires_peak / 1e6, plain_time,
                            plain_peak / 1e6, multires_time / plain_time))


def write_tiny_obj(count, path):
    """count * 2 objects of one quad each, as the tiny entries' objects."""
    with open(path, "w") as stream:
        for index in range(2 * count):
            stream.write("o Tiny %d\nusemtl Group %d\n" % (index, index % 8))
            stream.write("v 0 0 %d\nv 1 0 %d\nv 1 1 %d\nv 0 1 %d\n" % ((index,) * 4))
            stream.write("f -4 -3 -2 -1\n")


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


def give_back_freed_memory():
    """Hands the memory the last import freed back to the system, so that
    the next one's peak is measured from the empty scene's size (the
    allocator keeps freed memory otherwise, and the next import's peak hides
    in it): jemalloc's purge of every arena where Blender is built with it
    (then glibc's malloc_trim does nothing), else malloc_trim."""
    process = ctypes.CDLL(None)
    mallctl = getattr(process, "mallctl", None)
    if mallctl is not None:
        mallctl.argtypes = (ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                            ctypes.c_size_t)
        mallctl(b"arena.4096.purge", None, None, None, 0)  # 4096: every arena
    trim = getattr(process, "malloc_trim", None)
    if trim is not None:
        trim(0)


def measure(action, setup=None):
    bpy.ops.wm.read_homefile(use_empty=True)
    if setup is not None:
        setup()
    gc.collect()
    give_back_freed_memory()
    reset_high_water_mark()
    before, _ = memory()
    start = time.perf_counter()
    action()
    seconds = time.perf_counter() - start
    _, peak = memory()
    return seconds, peak - before


def export(exporter, scene, scene_path, dbz_path):
    with open(scene_path, "w") as stream:
        json.dump(scene, stream)
    subprocess.run([exporter, scene_path, dbz_path], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))


def import_dbz_multires(dbz_path):
    result = importer.import_file(bpy.context, dbz_path,
                                  options=importer.Options(hd_as_multires=True))
    if result.warnings:
        raise SystemExit("the Multires import fell back: %s" % result.warnings)
    # The subdivided mesh the viewport shows is made on the next evaluation:
    # counted here (the plain import's evaluation costs next to nothing).
    bpy.context.evaluated_depsgraph_get()
    return result


def base_in_scene(dbz_path):
    """The base mesh as an object of the scene, without detail: the Multires
    import's object with its modifier removed."""
    result = import_dbz_multires(dbz_path)
    base = result.objects[0]
    base.modifiers.remove(base.modifiers[0])
    return base


def add_detail(dbz_path):
    result = detail.add_detail(bpy.context, dbz_path, list(bpy.data.objects))
    if result.refused or len(result.added) != 1:
        raise SystemExit("the detail was not added: %s" % result.refused)
    bpy.context.evaluated_depsgraph_get()


def compare(obj_path, dbz_path, runs, operators=False, with_detail=True):
    """(OBJ times, OBJ peaks, dbz times, dbz peaks, read times), and with
    detail the Multires import's and the detail's (times, peaks), all in
    turn. With operators, both imports go through their operators, each
    followed by the evaluation the viewport makes next (Blender's OBJ
    importer evaluates the scene itself, and the add-on's operator is what a
    user runs); else the add-on through import_file."""
    def import_obj():
        bpy.ops.wm.obj_import(filepath=obj_path)
        if operators:
            bpy.context.evaluated_depsgraph_get()

    def import_dbz():
        if operators:
            bpy.ops.import_scene.dbz(filepath=dbz_path)
            bpy.context.evaluated_depsgraph_get()
        else:
            importer.import_file(bpy.context, dbz_path)

    def read_dbz():
        document.read_file(dbz_path)

    figures = [], [], [], [], []
    multires = [], []
    detailed = [], []
    for _ in range(runs):
        for times, peaks, action in ((figures[0], figures[1], import_obj),
                                     (figures[2], figures[3], import_dbz)):
            seconds, peak = measure(action)
            times.append(seconds)
            peaks.append(peak)
        figures[4].append(measure(read_dbz)[0])
        if with_detail:
            seconds, peak = measure(lambda: import_dbz_multires(dbz_path))
            multires[0].append(seconds)
            multires[1].append(peak)
            seconds, peak = measure(lambda: add_detail(dbz_path),
                                    setup=lambda: base_in_scene(dbz_path))
            detailed[0].append(seconds)
            detailed[1].append(peak)
    return figures, multires, detailed


def print_multires_rows(multires, plain, label="io_scene_dbz as Multires"):
    times, peaks = multires
    _, _, plain_times, plain_peaks, _ = plain
    megabyte = 1e6
    multires_time = statistics.median(times)
    print("%s: %.3f s (%.3f to %.3f), peak %.0f MB over the scene before"
          % (label, multires_time, min(times), max(times), max(peaks) / megabyte))
    print("  / plain: %.2f in time, %.2f in peak memory"
          % (multires_time / statistics.median(plain_times), max(peaks) / max(plain_peaks)))
    print("  / OBJ:   %.2f in time, %.2f in peak memory"
          % (multires_time / statistics.median(plain[0]), max(peaks) / max(plain[1])))


def print_rows(figures, operators=False):
    obj_times, obj_peaks, dbz_times, dbz_peaks, read_times = figures
    megabyte = 1e6
    obj_time = statistics.median(obj_times)
    dbz_time = statistics.median(dbz_times)
    obj_name, dbz_name = (("bpy.ops.wm.obj_import + evaluation:", "bpy.ops.import_scene.dbz + "
                           "evaluation:") if operators else
                          ("bpy.ops.wm.obj_import:", "io_scene_dbz (import_file):"))
    print("%-37s %.3f s (%.3f to %.3f), peak %.0f MB over the empty scene"
          % (obj_name, obj_time, min(obj_times), max(obj_times), max(obj_peaks) / megabyte))
    print("%-37s %.3f s (%.3f to %.3f), peak %.0f MB over the empty scene"
          % (dbz_name, dbz_time, min(dbz_times), max(dbz_times), max(dbz_peaks) / megabyte))
    print("  of which reading the document: %.3f s" % statistics.median(read_times))
    print("dbz / OBJ: %.2f in time, %.2f in peak memory"
          % (dbz_time / obj_time, max(dbz_peaks) / max(obj_peaks)))


def main():
    options = arguments()
    global detail, document, importer
    sys.path.insert(0, os.path.abspath(options.addon))
    import io_scene_dbz
    from io_scene_dbz import detail, document, importer

    if not hasattr(bpy.types, "IMPORT_SCENE_OT_dbz"):
        io_scene_dbz.register()
    os.makedirs(options.work, exist_ok=True)
    print("Blender %s, %d cores, load average %.2f %.2f %.2f at the start; add-on in %s"
          % ((bpy.app.version_string, os.cpu_count()) + os.getloadavg()
             + (os.path.abspath(options.addon),)))
    scene_path = os.path.join(options.work, "grid.json")
    dbz_path = os.path.join(options.work, "grid.dbz")
    obj_path = os.path.join(options.work, "grid.obj")
    export(options.exporter, grid_scene(options.size), scene_path, dbz_path)
    read = document.read_file(dbz_path)
    hd = read.entries[0].hd
    write_obj(hd, obj_path)
    del read
    figures, multires, detailed = compare(obj_path, dbz_path, options.runs)
    megabyte = 1e6
    print("%d runs, medians" % options.runs)
    print("HD mesh: %d vertices, %d faces, %d UVs; document %.1f MB (%.1f MB of text), "
          "OBJ %.1f MB" % (len(hd.positions), len(hd.face_groups), len(hd.uvs),
                           os.path.getsize(dbz_path) / megabyte,
                           _text_size(dbz_path) / megabyte,
                           os.path.getsize(obj_path) / megabyte))
    print_rows(figures)
    print_multires_rows(multires, figures)
    print_multires_rows(detailed, figures, "io_scene_dbz detail added")
    if options.tiny > 0:
        tiny_dbz = os.path.join(options.work, "tiny.dbz")
        tiny_obj = os.path.join(options.work, "tiny.obj")
        export(options.exporter, tiny_scene(options.tiny),
               os.path.join(options.work, "tiny.json"), tiny_dbz)
        write_tiny_obj(options.tiny, tiny_obj)
        figures = compare(tiny_obj, tiny_dbz, options.tiny_runs, operators=True,
                          with_detail=False)[0]
        print("%d tiny entries (%d objects), %d runs, medians, through the operators"
              % (options.tiny, 2 * options.tiny, options.tiny_runs))
        print_rows(figures, operators=True)
    for count in (int(text) for text in options.small.split(",") if text.strip()):
        small_dbz = os.path.join(options.work, "small%d.dbz" % count)
        export(options.exporter, small_scene(count),
               os.path.join(options.work, "small.json"), small_dbz)
        measure_small_multires(small_dbz, count)
    if options.scaling > 0:
        measure_scaling(options.scaling, options.work)
    print("load average %.2f %.2f %.2f at the end" % os.getloadavg())


_HEAD = '{"application": "export_highdef_to_blender", "version": 0.8, "figures": ['
_TAIL = '{"name": "dummy", "num verts": 0}]}'
_BONE = ('{"name": "bone %d", "center_point": [0, %d, 0], "end_point": [0, %d, 1], '
         '"orientation": [0, 0, 0, 1], "origin": [0, 0, 0], "rotation_order": "XYZ", '
         '"ws_pos": [0, 0, 0], "ws_rot": [0, 0, 0, 1], '
         '"ws_scale": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0], '
         '"ws_transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]}')


def write_gzip(path, parts):
    """A document of the text parts (bytes), compressed as they come."""
    import zlib

    compressor = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    with open(path, "wb") as stream:
        for part in parts:
            stream.write(compressor.compress(part))
        stream.write(compressor.flush())


def entries_document(path, count):
    entries = ('{"name": "Entry %d", "center_point": [0, 0, 0], "end_point": [0, 0, 0], '
               '"material groups": [], "num verts": 1, "vertices": [[%d, 0, 0]]},' % (i, i)
               for i in range(count))
    write_gzip(path, [_HEAD.encode()] + [entry.encode() for entry in entries]
               + [_TAIL.encode()])


def bones_document(path, count):
    bones = ",".join(_BONE % (i, i, i) for i in range(count))
    write_gzip(path, [(_HEAD + '{"name": "Rig", "center_point": [0, 0, 0], "end_point": '
                       '[0, 0, 0], "bones": [%s]},' % bones + _TAIL).encode()])


def digits_document(path, count):
    """A document whose first coordinate has count digits."""
    head = (_HEAD + '{"name": "Long", "center_point": [0, 0, 0], "end_point": [0, 0, 0], '
            '"material groups": [], "num verts": 1, "vertices": [[1').encode()
    step = b"0" * (1 << 20)
    write_gzip(path, [head] + [step] * (count >> 20) + [b", 0, 0]]},", _TAIL.encode()])


def measure_scaling(entries, work):
    """Each kind at a size and at twice that, one run each, and the ratio of
    their times and peaks: about 2 where the cost is in proportion."""
    kinds = (("one-vertex entries", entries, entries_document, True),
             ("bones in one figure", max(1, entries // 4), bones_document, True),
             ("digits in one coordinate", entries * 1000, digits_document, False))
    print("Cost against size, one run each (the second size twice the first)")
    for kind, size, write, imported in kinds:
        figures = []
        for count in (size, 2 * size):
            path = os.path.join(work, "scaling.dbz")
            write(path, count)

            def import_dbz():
                try:
                    importer.import_file(bpy.context, path)
                except document.DocumentError as error:
                    if imported:
                        raise
                    figures.append(str(error))

            figures.append(measure(import_dbz))
        (small_time, small_peak), (large_time, large_peak) = [
            figure for figure in figures if isinstance(figure, tuple)]
        refused = [figure for figure in figures if isinstance(figure, str)]
        print("  %s: %d in %.3f s (peak %.0f MB), %d in %.3f s (peak %.0f MB): %.2f in time, "
              "%.2f in peak%s" % (kind, size, small_time, small_peak / 1e6, 2 * size,
                                  large_time, large_peak / 1e6, large_time / small_time,
                                  large_peak / max(small_peak, 1),
                                  "; refused: " + refused[0] if refused else ""))


def _text_size(path):
    import zlib

    with open(path, "rb") as stream:
        return len(zlib.decompress(stream.read(), 16 + zlib.MAX_WBITS))


if __name__ == "__main__":
    main()
