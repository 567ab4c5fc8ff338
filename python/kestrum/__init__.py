"""Schema validation: compile a type annotation once, then test Python objects and JSON documents."""

from kestrum import _kestrum
from kestrum._kestrum import *  # noqa: F401,F403

__all__ = list(getattr(_kestrum, "__all__", ()))
