#!/usr/bin/env python3
"""The camera list archive seen by another reader, and archives written by another writer.

  check FILE       walk the archive with plistlib and print it as one line, failing on any
                   class, key type or value the viewer must not write
  fixtures FOLDER  write archives the viewer's reader must load (or set aside) into FOLDER
  list FILE NAME=ID:PASSWORD:MODEL ...
                   write a camera list holding those cameras, as the viewer writes one
"""
import plistlib
import sys
from plistlib import UID

FOLDER_CLASSES = ["NSMutableDictionary", "NSDictionary", "NSObject"]
ARRAY_CLASSES = ["NSMutableArray", "NSArray", "NSObject"]
CAMERA_CLASSES = ["CameraData", "NSObject"]


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(2)


def check(path):
    top = plistlib.load(open(path, "rb"))
    if top.get("$archiver") != "NSKeyedArchiver" or top.get("$version") != 100000:
        fail("bad archiver or version")
    objs = top["$objects"]
    if objs[0] != "$null":
        fail("object 0 is not $null")
    root = top["$top"]["root"]
    if not isinstance(root, UID) or root.data != 1:
        fail("root is not UID 1")

    def obj(u):
        if not isinstance(u, UID):
            fail("expected a UID, got %r" % (u,))
        return objs[u.data]

    def text(u):
        v = obj(u)
        if not isinstance(v, str):
            fail("text key is %r" % (v,))
        return v

    def classes(d):
        c = obj(d["$class"])
        return c["$classes"]

    def node(u):
        d = obj(u)
        cl = classes(d)
        if cl == FOLDER_CLASSES:
            keys = [text(k) for k in d["NS.keys"]]
            vals = d["NS.objects"]
            m = dict(zip(keys, vals))
            if set(keys) - {"Name", "Children"}:
                fail("folder keys %r" % keys)
            out = "D(" + text(m["Name"])
            if "Children" in m:
                arr = obj(m["Children"])
                if classes(arr) != ARRAY_CLASSES:
                    fail("Children class %r" % classes(arr))
                if not arr["NS.objects"]:
                    fail("empty Children written")
                for c in arr["NS.objects"]:
                    out += ";" + node(c)
            return out + ")"
        if cl == CAMERA_CLASSES:
            if "isOnline" in d:
                fail("isOnline written")
            if d.get("status") != 0 or type(d.get("status")) is not int:
                fail("status %r" % (d.get("status"),))
            for k in ("modelID", "supported_features"):
                if type(d.get(k)) is not int:
                    fail("%s is %r" % (k, d.get(k)))
            pw = text(d["password"]) if "password" in d else "-"
            cid = text(d["camID"]) if "camID" in d else "-"
            return "C(%s,%s,%s,%d,%d)" % (text(d["camName"]), cid, pw, d["modelID"], d["supported_features"])
        fail("unknown classes %r" % (cl,))

    print(node(root))


class Table:
    """An object table built by hand, as another archiver might lay it out."""

    def __init__(self):
        self.objs = ["$null"]

    def add(self, o):
        self.objs.append(o)
        return UID(len(self.objs) - 1)

    def reserve(self):
        return self.add(None)

    def set(self, u, o):
        self.objs[u.data] = o

    def cls(self, chain):
        return self.add({"$classname": chain[0], "$classes": chain})

    def dump(self, root=1):
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID(root)},
                               "$objects": self.objs}, fmt=plistlib.FMT_BINARY)


def folder(t, u, cls_dict, name_uid, children_uid=None):
    keys = [t.add("Name")]
    vals = [name_uid]
    if children_uid is not None:
        keys.append(t.add("Children"))
        vals.append(children_uid)
    t.set(u, {"NS.keys": keys, "NS.objects": vals, "$class": cls_dict})


def fixtures(out):
    def write(name, data):
        open(out + "/" + name, "wb").write(data)

    # Another archiver's forms: immutable classes, an integer behind a UID, NSString objects, a
    # $null password and an element of a class the viewer does not know.
    t = Table()
    root = t.reserve()
    dcls = t.cls(["NSDictionary", "NSObject"])
    acls = t.cls(["NSArray", "NSObject"])
    ccls = t.cls(["CameraData", "NSObject"])
    scls = t.cls(["NSMutableString", "NSString", "NSObject"])
    ucls = t.cls(["NSDate", "NSObject"])
    cl = t.reserve()
    asl = t.reserve()
    cam1 = t.add({"camName": t.add({"NS.string": "Porch", "$class": scls}), "camID": t.add("001234567"),
                  "password": UID(0), "status": t.add(7), "modelID": t.add(23), "supported_features": 5,
                  "$class": ccls})
    cam2 = t.add({"camName": t.add("Yard"), "camID": t.add("123456789"), "password": t.add("pw"), "status": 0,
                  "modelID": 201, "supported_features": t.add(0x810), "$class": ccls})
    unknown = t.add({"NS.time": 1.0, "$class": ucls})
    folder(t, cl, dcls, t.add("old list name"), t.add({"NS.objects": [cam1, unknown, cam2], "$class": acls}))
    folder(t, asl, dcls, t.add("old search name"))
    folder(t, root, dcls, t.add("Name"), t.add({"NS.objects": [cl, asl], "$class": acls}))
    write("foreign_forms.data", t.dump())

    mcls = ["NSMutableDictionary", "NSDictionary", "NSObject"]
    marr = ["NSMutableArray", "NSArray", "NSObject"]

    def base():
        t = Table()
        root = t.reserve()
        d = t.cls(mcls)
        a = t.cls(marr)
        return t, root, d, a

    # A folder holding itself.
    t, root, d, a = base()
    cl = t.reserve()
    asl = t.reserve()
    folder(t, cl, d, t.add("camera list"), t.add({"NS.objects": [cl], "$class": a}))
    folder(t, asl, d, t.add("auto search list"))
    folder(t, root, d, t.add("Name"), t.add({"NS.objects": [cl, asl], "$class": a}))
    write("cycle.data", t.dump())

    # A reference past the object table.
    t, root, d, a = base()
    cl = t.reserve()
    asl = t.reserve()
    folder(t, cl, d, t.add("camera list"), t.add({"NS.objects": [UID(9999)], "$class": a}))
    folder(t, asl, d, t.add("auto search list"))
    folder(t, root, d, t.add("Name"), t.add({"NS.objects": [cl, asl], "$class": a}))
    write("uid_out_of_range.data", t.dump())

    # "Children" as a text.
    t, root, d, a = base()
    cl = t.reserve()
    asl = t.reserve()
    folder(t, cl, d, t.add("camera list"), t.add("not an array"))
    folder(t, asl, d, t.add("auto search list"))
    folder(t, root, d, t.add("Name"), t.add({"NS.objects": [cl, asl], "$class": a}))
    write("children_text.data", t.dump())

    # One top folder only.
    t, root, d, a = base()
    cl = t.reserve()
    folder(t, cl, d, t.add("camera list"))
    folder(t, root, d, t.add("Name"), t.add({"NS.objects": [cl], "$class": a}))
    write("one_folder.data", t.dump())

    # 10,000 folders, each inside the one before.
    t, root, d, a = base()
    cl = t.reserve()
    asl = t.reserve()
    folder(t, asl, d, t.add("auto search list"))
    name = t.add("f")
    prev = cl
    for _ in range(10000):
        nxt = t.reserve()
        folder(t, prev, d, name, t.add({"NS.objects": [nxt], "$class": a}))
        prev = nxt
    folder(t, prev, d, name)
    folder(t, root, d, t.add("Name"), t.add({"NS.objects": [cl, asl], "$class": a}))
    write("deep.data", t.dump())


def camera_list(path, cameras):
    t = Table()
    root = t.reserve()
    d = t.cls(["NSMutableDictionary", "NSDictionary", "NSObject"])
    a = t.cls(["NSMutableArray", "NSArray", "NSObject"])
    c = t.cls(["CameraData", "NSObject"])
    cl = t.reserve()
    asl = t.reserve()
    cams = []
    for spec in cameras:
        name, rest = spec.split("=", 1)
        cam_id, password, model = rest.split(":")
        cams.append(t.add({"camName": t.add(name), "camID": t.add(cam_id), "password": t.add(password),
                           "status": 0, "modelID": int(model), "supported_features": 0, "$class": c}))
    folder(t, cl, d, t.add("camera list"), t.add({"NS.objects": cams, "$class": a}) if cams else None)
    folder(t, asl, d, t.add("auto search list"))
    folder(t, root, d, t.add("Name"), t.add({"NS.objects": [cl, asl], "$class": a}))
    open(path, "wb").write(t.dump())


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "fixtures":
        fixtures(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "list":
        camera_list(sys.argv[2], sys.argv[3:])
    else:
        fail(__doc__)
