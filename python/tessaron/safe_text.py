"""Text from a repository or a document, made safe to print on a terminal.

Names are whatever a repository holds: a folder named `x\\e]0;PWNED\\a\\e[2J` would retitle
the terminal and clear it if printed as it is. Everything meant for a terminal passes through
`visible`, which shows control characters (C0, DEL, C1), lone surrogates and the characters
that reorder text (bidirectional controls) as escapes such as `\\x1b` and `\\u202e`.
Output meant for programs (--json) stays exact.
"""

from __future__ import annotations

import re

__all__ = ["visible", "visible_lines"]

# C0 and C1 controls, DEL, the bidirectional controls, and lone surrogates.
_UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ud800-\udfff]")
_UNSAFE_BUT_NEWLINE = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069"
                                 "\ud800-\udfff]")


def _escape(match: re.Match[str]) -> str:
    code = ord(match.group(0))
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def visible(value: object) -> str:
    """`value` as text with every control character shown as an escape (one line stays one line)."""
    text = value if isinstance(value, str) else str(value)
    return _UNSAFE.sub(_escape, text)


def visible_lines(text: str) -> str:
    """Like `visible`, but line breaks are kept: for text whose lines were laid out by us."""
    return _UNSAFE_BUT_NEWLINE.sub(_escape, text)
