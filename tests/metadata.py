"""Annotated metadata read by duck typing, one small class per attribute that the
compiler looks for; named as repr names the constraints they become. Marker
carries any attributes at once."""


class Marker:
    """A metadata item of any library: only the attributes given are present."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)


class Ge:
    def __init__(self, ge):
        self.ge = ge


class Gt:
    def __init__(self, gt):
        self.gt = gt


class Le:
    def __init__(self, le):
        self.le = le


class Lt:
    def __init__(self, lt):
        self.lt = lt


class MinLen:
    def __init__(self, min_length):
        self.min_length = min_length


class MaxLen:
    def __init__(self, max_length):
        self.max_length = max_length


class MultipleOf:
    def __init__(self, multiple_of):
        self.multiple_of = multiple_of


class Regex:
    def __init__(self, pattern):
        self.pattern = pattern
