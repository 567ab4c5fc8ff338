"""A short look at kestrum: import the extension and show what it offers."""

import kestrum
import kestrum._kestrum as ext

print("kestrum", "loaded from", ext.__file__)
print("exports:", ", ".join(kestrum.__all__) or "(none yet)")
