"""The service's lock methods in the order it tries them, read from the file
the build writes from the service's own table (--lock-methods): one line a
method, NAME<TAB>PROGRAM<TAB>yes|no, where yes means that its success
proves the screen locked.

LockMethods is an immutable value; read() raises LockMethodsError naming
the file and line when the file is missing or malformed.
"""

from dataclasses import dataclass


class LockMethodsError(Exception):
    pass


@dataclass(frozen=True)
class LockMethod:
    name: str
    program: str
    proves: bool


@dataclass(frozen=True)
class LockMethods:
    methods: tuple

    def proves(self, name):
        """Whether the method's success proves a lock; unknown names prove none."""
        return any(m.proves for m in self.methods if m.name == name)

    def before(self, name):
        """The methods tried before `name`, in order."""
        names = [m.name for m in self.methods]
        return self.methods[:names.index(name)] if name in names else self.methods


def read(path):
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise LockMethodsError(f"--lock-methods {path}: {e.strerror}") from None
    methods = []
    for number, line in enumerate(lines, 1):
        fields = line.split("\t")
        if len(fields) != 3 or not fields[0] or not fields[1] or fields[2] not in ("yes", "no"):
            raise LockMethodsError(f"{path}:{number}: want NAME<TAB>PROGRAM<TAB>yes|no, "
                                   f"got {line!r}")
        if any(m.name == fields[0] for m in methods):
            raise LockMethodsError(f"{path}:{number}: {fields[0]} twice")
        methods.append(LockMethod(fields[0], fields[1], fields[2] == "yes"))
    if not methods:
        raise LockMethodsError(f"{path}: no lock methods")
    return LockMethods(tuple(methods))
