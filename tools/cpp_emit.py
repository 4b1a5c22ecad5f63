"""What the build's generators share: C++ text literals and atomic writes."""
import os


def cpp_string(text):
    """A C++ string literal holding the UTF-8 bytes of text.

    Printable ASCII stands as itself; quotes, backslashes, question marks (no
    trigraphs) and every other byte are octal escapes.
    """
    out = ['"']
    for b in text.encode("utf-8"):
        c = chr(b)
        if 0x20 <= b < 0x7F and c not in '"\\?':
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def write_atomically(path, text):
    """Writes text (UTF-8) to path through a temporary file beside it."""
    path = os.fspath(path)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
