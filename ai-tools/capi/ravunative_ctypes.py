"""What the Python test hosts share: loading libravunative through ctypes
with the prototypes of its four exports, and taking the library's strings
(copied, then freed at once)."""

import ctypes


def load(path):
    lib = ctypes.CDLL(path)
    for name in ("RavuNativeVersion", "RavuNativeActions"):
        getattr(lib, name).restype = ctypes.c_void_p
        getattr(lib, name).argtypes = []
    lib.RavuNativeCall.restype = ctypes.c_void_p
    lib.RavuNativeCall.argtypes = [ctypes.c_char_p]
    lib.RavuNativeFreeString.restype = None
    lib.RavuNativeFreeString.argtypes = [ctypes.c_void_p]
    return lib


def taker(lib, check):
    """A function that turns a returned pointer into text and frees it;
    a null pointer fails `check`."""
    def take(ptr):
        check(ptr is not None, "the library returned a null pointer")
        if ptr is None:
            return ""
        text = ctypes.string_at(ptr).decode("utf-8")
        lib.RavuNativeFreeString(ptr)
        return text
    return take
