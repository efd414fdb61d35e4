#!/usr/bin/env python3
"""The camera world's stand-in for a user's web browser at the Dropbox sign-in page.

The viewer starts it (setting dropbox_browser) with the sign-in page's address as its last
argument. It asks for the page, as a browser does, and follows the page's redirect back to the
viewer's return port: at the fake Dropbox the user is signed in and agrees at once, so the viewer
gets its code and links the account. When the viewer could not bind its return port the page shows
the code instead; it is printed for the user to paste into the Dropbox pane.

  sign_in_browser.py <address>
"""
import json
import sys
import urllib.error
import urllib.request


def main():
    if len(sys.argv) < 2:
        print("usage: sign_in_browser.py <address>", file=sys.stderr)
        return 2
    page = sys.argv[-1]
    # Only the addresses on this machine: no proxy of the environment stands between.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(page, timeout=60) as answer:
            body = answer.read(65536)
            shown = answer.geturl()
    except (urllib.error.URLError, OSError) as e:
        print("sign_in_browser: %s: %s" % (page, e), file=sys.stderr)
        return 1
    if shown != page:
        return 0  # the redirect reached the viewer
    try:
        code = json.loads(body).get("code")
    except (ValueError, AttributeError):
        code = None
    if code:
        print("Dropbox sign-in code: %s" % code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
