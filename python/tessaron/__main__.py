"""`python -m tessaron` is the `tessaron` command."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
