"""Whether this build can check values yet: admit/reject tables run once it can."""

import pytest

from kestrum._kestrum import Validator


def _walk_built():
    try:
        Validator(int).is_valid(1)
    except NotImplementedError:
        return False
    return True


requires_walk = pytest.mark.skipif(not _walk_built(), reason="the check is not built yet: validate/is_valid raise")
