import kestrum
import kestrum._kestrum as ext


def test_extension_is_inside_the_package():
    assert ext.__name__ == "kestrum._kestrum"
    assert ext.__file__.startswith(kestrum.__path__[0])
