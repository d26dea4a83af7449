#!/usr/bin/python3
"""A browser for the window's tests, started by the desktop opener ($BROWSER).

Fetches the address it is given and follows its redirects, as a browser on
which the user has already signed in would: the authorization server's page
redirects to the program's loopback address, which is fetched in turn. Each
address visited is appended to $BQ_TEST_BROWSER_LOG, one a line, with the
final status ("visited URL STATUS") or the failure ("failed URL REASON").
"""
import os
import sys
import urllib.error
import urllib.request

log_path = os.environ.get("BQ_TEST_BROWSER_LOG")


def note(line):
    if log_path:
        with open(log_path, "a") as out:
            out.write(line + "\n")


class Noting(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        note("redirected %s" % newurl)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def main():
    url = sys.argv[1]
    # Never a proxy: every address of the tests is on loopback.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), Noting())
    try:
        with opener.open(url, timeout=20) as answer:
            answer.read()
            note("visited %s %d" % (url, answer.status))
    except (urllib.error.URLError, OSError) as error:
        note("failed %s %s" % (url, error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
