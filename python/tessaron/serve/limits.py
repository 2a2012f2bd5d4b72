"""The bounds of what HTTP clients of `tessaron serve` can hold (a module of its own: the command
line reads the defaults without the optional dependencies of the front ends)."""

from __future__ import annotations

from dataclasses import dataclass

__all__ = ["HttpLimits"]


@dataclass(frozen=True)
class HttpLimits:
    """What HTTP clients can hold at once, and for how long."""

    #: Connections open at once. One more closes the connection that has waited longest for a
    #: request it has not finished; when every one is being answered, it is answered 503 and closed.
    connections: int = 100
    #: Seconds a connection has to send each whole request (headers and body), from its opening
    #: or from the end of the previous answer; then it is closed.
    request_seconds: float = 10.0
    #: Sessions open at once; a new one beyond is refused (503) until one closes or expires.
    sessions: int = 100
    #: Seconds a session may go without a request before it is closed.
    session_idle_seconds: float = 600.0
