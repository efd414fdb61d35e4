#!/usr/bin/env python3
"""A viewer's play request on the local protocol, from the shell: plays one camera by ID on window 0
through an engine (tools/wsqc), prints the play reply and how many media bytes arrived.

  play_client.py --engine-port P --viewer-port V --camera ID --password PW [--media-bytes N] [--wait S]
                 [--video-settings ADMIN:PASSWORD]

Prints "play result=<0|1> reason=<n> port=<media port>" and, after a successful play,
"media bytes=<n>"; exits 0 when the play succeeded and at least N media bytes arrived (N = 1 by
default), 1 when the play failed, 2 when no reply or too few bytes came.

With --video-settings it reads the camera's video settings with that admin account instead (the
settings panel's first read) and prints "settings result=<0|1> reason=<n>"; the exit status is as
for a play.
"""
import argparse
import socket
import struct
import sys
import time


def tlv_text(var, text):
    raw = text.encode() + b"\0"
    return bytes([var, len(raw)]) + raw


def play_request(window, cam_id, password, media_port):
    body = bytes([1, 1, window]) + tlv_text(2, cam_id) + tlv_text(3, password) + bytes([209, 1, 0])
    body += bytes([8, 2]) + struct.pack("<H", media_port) + bytes([0xFE, 1, 0])
    head = bytes([0xAB, 0xCD]) + struct.pack(">H", len(body) + 2) + bytes([1, 3])
    return head + body


def video_settings_request(window, cam_id, password, admin, admin_password):
    body = bytes([1, 1, window]) + tlv_text(2, cam_id) + tlv_text(3, password)
    body += tlv_text(14, admin) + tlv_text(15, admin_password) + bytes([0xFE, 1, 0])
    head = bytes([0xAB, 0xCD]) + struct.pack(">H", len(body) + 2) + bytes([1, 11])
    return head + body


def read_tlvs(d):
    """The message type and its one-byte-length TLVs (enough for a play reply)."""
    if len(d) < 9 or d[0] != 0xAB or d[1] != 0xCD:
        return None, {}
    out, at = {}, 6
    while at + 2 <= len(d):
        t, n = d[at], d[at + 1]
        if t == 0xFE:
            break
        out.setdefault(t, d[at + 2:at + 2 + n])
        at += 2 + n
    return d[5], out


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--engine-port", type=int, required=True)
    a.add_argument("--viewer-port", type=int, required=True)
    a.add_argument("--camera", required=True)
    a.add_argument("--password", required=True)
    a.add_argument("--media-bytes", type=int, default=1)
    a.add_argument("--wait", type=float, default=30)
    a.add_argument("--video-settings", metavar="ADMIN:PASSWORD")
    args = a.parse_args()

    viewer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    viewer.bind(("127.0.0.1", args.viewer_port))
    if args.video_settings:
        admin, _, admin_password = args.video_settings.partition(":")
        return read_video_settings(args, viewer, admin, admin_password)
    media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    media.bind(("127.0.0.1", 0))
    media_port = media.getsockname()[1]
    viewer.sendto(play_request(0, args.camera, args.password, media_port), ("127.0.0.1", args.engine_port))

    end = time.monotonic() + args.wait
    reply = await_reply(viewer, end, lambda kind, tlvs: kind == 4 and tlvs.get(1, b"\xff")[:1] == b"\0")
    if reply is None:
        print("no play reply")
        return 2
    result = reply.get(9, b"\1")[0]
    reason = reply.get(10, b"\0")[0]
    port = struct.unpack(">H", reply[8])[0] if len(reply.get(8, b"")) == 2 else 0
    print(f"play result={result} reason={reason} port={port}", flush=True)
    if result != 0:
        return 1
    got = 0
    while got < args.media_bytes and time.monotonic() < end:
        media.settimeout(max(0.05, end - time.monotonic()))
        try:
            got += len(media.recv(65536))
        except socket.timeout:
            break
    print(f"media bytes={got}", flush=True)
    return 0 if got >= args.media_bytes else 2


def await_reply(viewer, end, wanted):
    """The TLVs of the first reply `wanted` takes (its type and TLVs) before `end`, else None."""
    while time.monotonic() < end:
        viewer.settimeout(max(0.05, end - time.monotonic()))
        try:
            d, _ = viewer.recvfrom(65536)
        except socket.timeout:
            return None
        kind, tlvs = read_tlvs(d)
        if wanted(kind, tlvs):
            return tlvs
    return None


def read_video_settings(args, viewer, admin, admin_password):
    request = video_settings_request(0, args.camera, args.password, admin, admin_password)
    viewer.sendto(request, ("127.0.0.1", args.engine_port))
    reply = await_reply(viewer, time.monotonic() + args.wait, lambda kind, tlvs: kind == 12)
    if reply is None:
        print("no settings reply")
        return 2
    result = reply.get(9, b"\1")[0]
    reason = reply.get(10, b"\0")[0]
    print(f"settings result={result} reason={reason}", flush=True)
    return 0 if result == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
