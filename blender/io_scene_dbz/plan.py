# What an import builds, decided once for each entry before anything is
# built: its objects (the plain meshes, the Multires object tried first,
# the rig), which the building, the meshes made ahead, the Multires
# fallback, the check of Blender's limits and the memory estimate all follow.
# Free of Blender: it knows the document's entries and the import's options.

from . import documentformat as fmt
from .document import DocumentError, Entry

# Blender holds at most this many material slots in one mesh (the document
# allows 65,536 groups; more than this crashes Blender 3.4).
MATERIAL_SLOTS = 32767
# At most this many entries in a document, and bones in a figure: Blender
# makes a bone in time that grows with the bones made before it.
ENTRY_LIMIT = 1000000
BONE_LIMIT = 10000


class PlannedMesh:
    """One plain mesh object of an entry."""

    def __init__(self, data, with_faces, is_base, groups_key):
        self.data = data  # the MeshData
        self.with_faces = with_faces
        # The base mesh kept beside the high-resolution one, for reference
        # (its object's name ends in " (base)", and it is hidden).
        self.is_base = is_base
        self.groups_key = groups_key  # the document's key of its material groups


class Plan:
    """The objects of an entry: its plain meshes (the high-resolution mesh
    first where there is one); whether its high-resolution mesh is tried as
    Multires, the plain meshes being what it falls back to; and whether it
    gets a rig."""

    def __init__(self, entry, options):
        # A strand-hair node's base mesh has faces; a figure's or an
        # object's base is its vertices.
        base_faces = entry.kind == Entry.STRAND_HAIR
        self.meshes = []
        if entry.hd is not None:
            self.meshes.append(PlannedMesh(entry.hd, True, False, fmt.KEY_HD_MATERIAL_GROUPS))
            if entry.base is not None and options.base_meshes:
                self.meshes.append(PlannedMesh(entry.base, base_faces, True,
                                               fmt.KEY_MATERIAL_GROUPS))
        elif entry.base is not None:
            self.meshes.append(PlannedMesh(entry.base, base_faces, False,
                                           fmt.KEY_MATERIAL_GROUPS))
        self.multires = entry.hd is not None and options.hd_as_multires
        self.rig = bool(entry.kind == Entry.FIGURE and entry.bones and options.rigs)


def built_meshes_with_faces(entry, options):
    """The entry's meshes that get faces and material slots, with the key of
    their groups."""
    return [(mesh.data, mesh.groups_key) for mesh in Plan(entry, options).meshes
            if mesh.with_faces and mesh.data.face_vertices is not None
            and len(mesh.data.face_vertices)]


# What building costs Blender's process, about, measured in Blender 3.4 with
# some room (the address space the plain import of 1 million high-resolution
# vertices and faces grows by, and the evaluation that follows): per face
# corner, per vertex, per object (with its evaluation), and the Multires
# levels' factor on a mesh's share.
_BYTES_PER_CORNER = 100
_BYTES_PER_VERTEX = 160
_BYTES_PER_OBJECT = 48 << 10
_MULTIRES_FACTOR = 1.5


def memory_needed(document, options):
    """What the entries cost Blender to build, about, in bytes."""
    total = 0
    for entry in document.entries:
        plan = Plan(entry, options)
        for mesh in plan.meshes:
            data = mesh.data
            corners = 4 * face_count(data) if mesh.with_faces else 0
            cost = corners * _BYTES_PER_CORNER + len(data.positions) * _BYTES_PER_VERTEX
            as_multires = plan.multires and not mesh.is_base and entry.base is not None
            total += int(cost * (_MULTIRES_FACTOR if as_multires else 1)) + _BYTES_PER_OBJECT
        total += _BYTES_PER_OBJECT * bool(entry.kind == Entry.FIGURE and entry.bones)
    return total


def memory_available():
    """(bytes, what bounds them) the process can still take: the least of
    its address-space limit less what it holds, the system's available
    memory and swap, and its control group's limit less its use; None where
    none is known."""
    bounds = []
    try:
        import resource

        limit = resource.getrlimit(resource.RLIMIT_AS)[0]
        if limit != resource.RLIM_INFINITY:
            with open("/proc/self/status") as status:
                size = next(int(line.split()[1]) * 1024 for line in status
                            if line.startswith("VmSize:"))
            bounds.append((limit - size, "the address-space limit (ulimit -v)"))
    except (ImportError, OSError, StopIteration, ValueError):
        pass
    try:
        values = {}
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                key, _, rest = line.partition(":")
                values[key] = int(rest.split()[0]) * 1024
        bounds.append((values["MemAvailable"] + values.get("SwapFree", 0),
                       "the system's available memory and swap"))
    except (OSError, KeyError, ValueError, IndexError):
        pass
    try:
        with open("/sys/fs/cgroup/memory.max") as stream:
            limit = stream.read().strip()
        if limit != "max":
            with open("/sys/fs/cgroup/memory.current") as stream:
                used = int(stream.read())
            bounds.append((int(limit) - used, "the control group's memory limit"))
    except (OSError, ValueError):
        pass
    return min(bounds) if bounds else None


def check_memory(document, options):
    """Refuses a document whose building can't fit in the memory left,
    before anything is built (Blender's allocator ends the process where it
    runs out)."""
    available = memory_available()
    if available is None:
        return
    needed = memory_needed(document, options)
    room, bound = available
    if needed > room:
        raise DocumentError("not enough memory: building it needs about %d MB, and %s leaves "
                            "about %d MB" % (needed >> 20, bound, max(room, 0) >> 20))


def check_blender_limits(document, options):
    """Refuses what Blender can't hold, before anything is built."""
    if len(document.entries) > ENTRY_LIMIT:
        raise DocumentError("%s: %d entries; this importer makes at most %d"
                            % (fmt.KEY_FIGURES, len(document.entries), ENTRY_LIMIT))
    for entry in document.entries:
        if len(entry.bones) > BONE_LIMIT:
            raise DocumentError("%s.%s: %d bones; this importer makes at most %d in one figure"
                                % (entry.path, fmt.KEY_BONES, len(entry.bones), BONE_LIMIT))
        for data, key in built_meshes_with_faces(entry, options):
            if len(data.group_names) > MATERIAL_SLOTS:
                raise DocumentError(
                    '%s."%s": %d material groups; Blender holds at most %d in one mesh'
                    % (entry.path, key, len(data.group_names), MATERIAL_SLOTS))


def planned_objects(entries, options):
    """How many objects the entries make, about (a Multires object counted
    as the plain ones it may fall back to)."""
    count = 0
    for entry in entries:
        plan = Plan(entry, options)
        count += len(plan.meshes) + plan.rig
    return count


def face_count(data):
    return 0 if data.face_vertices is None else len(data.face_vertices)
