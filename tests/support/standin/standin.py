#!/usr/bin/env python3
"""Local stand-in for the servers Nivora talks to; its core and its services are the other
files of this folder (see core.py).

    tests/support/standin/standin.py [--port N] [--port-file FILE] [--code CODE]
                                     [--exit-with-stdin] [--verbose]

Tests start it the one way: on a port the system picks, with --port-file (written whole once
it listens) and --exit-with-stdin (it ends with the test that holds its standard input).
"""

import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import core  # noqa: E402

if __name__ == "__main__":
    core.main()
