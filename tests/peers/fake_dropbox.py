#!/usr/bin/env python3
"""A Dropbox API v2 stand-in for the viewer's tests, on 127.0.0.1 in the test's own namespace.

Prints its port on the first line of standard output. Speaks:
  GET  /oauth2/authorize      records the PKCE challenge and answers 302 to redirect_uri with a code
  POST /oauth2/token          authorization_code (checks S256(code_verifier) == challenge, and that it
                              names the redirect_uri the sign-in page was given, or none when it
                              was given none) or refresh_token
  POST /2/files/list_folder, /2/files/list_folder/continue (two pages per folder)
  POST /2/files/get_temporary_link, /2/users/get_current_account, /2/auth/token/revoke
  GET  /dl/<name>?pieces=1,187&tail=N&mode=ok|reset|500|410
                              the recording given as the first argument, or the one given for that
                              name as a further argument "<name>=<file>" (plus N stray bytes), written
                              in pieces of the listed sizes in turn; "reset" closes the connection
                              halfway through, "500" and "410" answer with that status
  GET  /test/state            what the server saw (JSON)
  POST /test/expire           the next API call answers 401 expired_access_token
  POST /test/refuse           the next API call answers 401 invalid_access_token (a token the
                              user revoked on the service's own pages)
  POST /test/fail?status=N[&path=P]
                              the next API call (with path: the next call to P, such as
                              /oauth2/token) answers with status N, as a service at fault does
The signal SIGUSR1 takes the service down: its port is closed and every connection to it ends, so
calls are refused; SIGUSR2 brings it back at the same port with all it kept. Each is answered on
standard output with a line "down" or "up" once done.
Every /2/ call must carry the current access token as a Bearer header. Each sign-in hands out
tokens of its own, and /2/auth/token/revoke refuses only the token it is called with (and the
refresh token that one came with), as the real service does: a later sign-in's tokens count.

Each connection is served on its own thread, as the real service serves its clients: a browser
that opens a connection ahead of need and leaves it idle (browsers do) holds up no other request.
"""
import base64
import hashlib
import json
import signal
import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Guards STATE: requests on several connections are answered at once.
LOCK = threading.Lock()
STATE = {"challenge": None, "codes": {}, "redirects": {}, "access": None, "refresh": None, "revoked": [],
         "expire_next": False, "fail_next": None, "calls": [], "listed": [], "token_grants": [], "refused": [],
         "issued": 0, "sign_ins": 0}
# The refresh token each access token was handed out with.
GRANT_OF = {}


def issue_access():
    STATE["issued"] += 1
    STATE["access"] = "AT-%d" % STATE["issued"]
    GRANT_OF[STATE["access"]] = STATE["refresh"]
    return STATE["access"]


def revoke(access):
    STATE["revoked"] += [access, GRANT_OF.get(access)]


FOLDERS = {
    "/IPCamRecordFiles/Recording": [("folder", "N@123456789-123456789"), ("folder", "N@12345678-1"),
                                     ("folder", "N@987654321-987654321"), ("file", "notes.txt")],
    "/IPCamRecordFiles/Recording/N@123456789-123456789": [("folder", "20261212"), ("folder", "2026121")],
    "/IPCamRecordFiles/Recording/N@123456789-123456789/20261212": [
        ("file", "130509.crf"), ("file", "131000.crf"), ("file", "131000.sdb"), ("file", "1310.crf")],
}


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


# The connections being served, so that taking the service down ends them too.
OPEN = set()
OPEN_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with OPEN_LOCK:
            OPEN.add(self.connection)

    def finish(self):
        with OPEN_LOCK:
            OPEN.discard(self.connection)
        super().finish()

    def failed_by_the_test(self, path):
        """Answers the call to path with the status /test/fail asked for, if one is due there."""
        if STATE["fail_next"] is None:
            return False
        status, at = STATE["fail_next"]
        if path != at and not (at is None and path.startswith("/2/")):
            return False
        STATE["fail_next"] = None
        self.reply(status, {"error_summary": "failed_by_the_test/", "error": {".tag": "failed_by_the_test"}})
        return True

    def reply(self, status, body=None, headers=None):
        data = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        # A download streams for as long as its reader takes, so it runs outside the lock.
        if url.path.startswith("/dl/"):
            return self.download(q)
        with LOCK:
            self.answer_get(url, q)

    def answer_get(self, url, q):
        if url.path == "/oauth2/authorize":
            if q.get("code_challenge_method") != "S256" or q.get("token_access_type") != "offline":
                return self.reply(400, {"error": "bad request"})
            STATE["challenge"] = q["code_challenge"]
            code = "CODE-%d" % (len(STATE["codes"]) + 1)
            STATE["codes"][code] = q["client_id"]
            STATE["redirects"][code] = q.get("redirect_uri")
            if "redirect_uri" not in q:
                # No return address: the page shows the code for the user to paste.
                return self.reply(200, {"code": code})
            target = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
            return self.reply(302, None, {"Location": target})
        if url.path == "/test/state":
            return self.reply(200, STATE)
        self.reply(404, {"error": "not found"})

    def download(self, q):
        mode = q.get("mode", "ok")
        if mode in ("500", "410"):
            return self.reply(int(mode), {"error": "gone" if mode == "410" else "broken"})
        name = urllib.parse.unquote(urllib.parse.urlparse(self.path).path[len("/dl/"):])
        with open(RECORDINGS.get(name, RECORDING), "rb") as f:
            data = f.read() + bytes(range(int(q.get("tail", "0"))))
        pieces = [int(p) for p in q.get("pieces", "4096").split(",")]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        off, i = 0, 0
        limit = len(data) // 2 if mode == "reset" else len(data)
        while off < limit:
            n = min(pieces[i % len(pieces)], limit - off)
            self.wfile.write(data[off:off + n])
            self.wfile.flush()
            off += n
            i += 1
        if mode == "reset":
            self.connection.shutdown(2)
            self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        with LOCK:
            self.answer_post(urllib.parse.urlparse(self.path), raw)

    def answer_post(self, url, raw):
        if url.path == "/test/expire":
            STATE["expire_next"] = "expired_access_token"
            return self.reply(200, None)
        if url.path == "/test/refuse":
            STATE["expire_next"] = "invalid_access_token"
            return self.reply(200, None)
        if url.path == "/test/fail":
            q = dict(urllib.parse.parse_qsl(url.query))
            STATE["fail_next"] = (int(q["status"]), q.get("path"))
            return self.reply(200, None)
        if url.path == "/oauth2/token":
            form = dict(urllib.parse.parse_qsl(raw.decode()))
            STATE["token_grants"].append(form.get("grant_type"))
            if self.failed_by_the_test(url.path):
                return
            if form.get("grant_type") == "authorization_code":
                redirect = STATE["redirects"].pop(form.get("code"), None)
                ok = (form.get("code") in STATE["codes"] and STATE["codes"].pop(form["code"]) == form.get("client_id")
                      and s256(form.get("code_verifier", "")) == STATE["challenge"]
                      and form.get("redirect_uri") == redirect)
                if not ok:
                    return self.reply(400, {"error": "invalid_grant"})
                STATE["sign_ins"] += 1
                STATE["refresh"] = "RT-%d" % STATE["sign_ins"]
                return self.reply(200, {"access_token": issue_access(), "refresh_token": STATE["refresh"],
                                        "account_id": "dbid:AAA", "token_type": "bearer"})
            if (form.get("grant_type") == "refresh_token" and form.get("refresh_token") == STATE["refresh"]
                    and STATE["refresh"] not in STATE["revoked"]):
                return self.reply(200, {"access_token": issue_access(), "token_type": "bearer"})
            return self.reply(400, {"error": "invalid_grant"})
        if url.path.startswith("/2/"):
            auth = self.headers.get("Authorization", "")
            STATE["calls"].append(url.path)
            if auth != "Bearer %s" % STATE["access"] or STATE["access"] in STATE["revoked"]:
                STATE["refused"].append(url.path)
                return self.reply(401, {"error_summary": "invalid_access_token/", "error": {".tag": "invalid_access_token"}})
            body = json.loads(raw) if raw else None
            if url.path == "/2/files/list_folder":
                # Every listing asked for with a good token, answered or failed.
                STATE["listed"].append(body["path"])
            if STATE["expire_next"]:
                tag, STATE["expire_next"] = STATE["expire_next"], False
                return self.reply(401, {"error_summary": tag + "/", "error": {".tag": tag}})
            if self.failed_by_the_test(url.path):
                return
            if url.path == "/2/files/list_folder":
                entries = FOLDERS.get(body["path"])
                if entries is None:
                    return self.reply(409, {"error_summary": "path/not_found/"})
                half = (len(entries) + 1) // 2
                page = [{".tag": t, "name": n} for t, n in entries[:half]]
                return self.reply(200, {"entries": page, "has_more": half < len(entries), "cursor": body["path"] + "|" + str(half)})
            if url.path == "/2/files/list_folder/continue":
                path, start = body["cursor"].rsplit("|", 1)
                page = [{".tag": t, "name": n} for t, n in FOLDERS[path][int(start):]]
                return self.reply(200, {"entries": page, "has_more": False, "cursor": "end"})
            if url.path == "/2/files/get_temporary_link":
                port = self.server.server_address[1]
                return self.reply(200, {"link": "http://127.0.0.1:%d/dl/%s" % (port, body["path"].rsplit("/", 1)[-1])})
            if url.path == "/2/users/get_current_account":
                return self.reply(200, {"account_id": "dbid:AAA", "name": {"display_name": "Test User"}})
            if url.path == "/2/auth/token/revoke":
                revoke(STATE["access"])
                return self.reply(200, None)
        self.reply(404, {"error": "not found"})


RECORDING = sys.argv[1] if len(sys.argv) > 1 else "/dev/null"
RECORDINGS = dict(a.split("=", 1) for a in sys.argv[2:])


def serve(port):
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    # Looks for a shutdown often, so that going down is quick.
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    return server


def main():
    # Blocked before any thread starts, so that only sigwait below takes them.
    switches = {signal.SIGUSR1, signal.SIGUSR2}
    signal.pthread_sigmask(signal.SIG_BLOCK, switches)
    server = serve(0)
    port = server.server_address[1]
    print(port, flush=True)
    while True:
        if signal.sigwait(switches) == signal.SIGUSR1:
            if server:
                server.shutdown()
                server.server_close()
                server = None
                # A client's kept-alive connection would still reach the service: it ends too.
                with OPEN_LOCK:
                    for connection in OPEN:
                        try:
                            connection.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
            print("down", flush=True)
        else:
            if not server:
                server = serve(port)
            print("up", flush=True)


if __name__ == "__main__":
    sys.exit(main())
