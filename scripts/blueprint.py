"""A reader of Android.bp, just enough of the Blueprint language for this tree, shared by the
checks of the device build."""

import glob
import json
import os
import re


class BlueprintError(Exception):
    pass


def tokenize(text):
    token = re.compile(
        r'\s+|//[^\n]*|/\*.*?\*/|(?P<string>"(?:[^"\\]|\\.)*")|(?P<word>[A-Za-z_][A-Za-z0-9_]*)'
        r"|(?P<number>-?[0-9]+)|(?P<punct>[{}\[\]():,=+])",
        re.S,
    )
    at = 0
    tokens = []
    while at < len(text):
        match = token.match(text, at)
        if match is None:
            line = text.count("\n", 0, at) + 1
            raise BlueprintError(f"Android.bp:{line}: cannot read {text[at:at + 20]!r}")
        at = match.end()
        for kind in ("string", "word", "number", "punct"):
            if match.group(kind) is not None:
                tokens.append((kind, match.group(kind)))
    return tokens


class Blueprint:
    """Just enough of the Blueprint language for this tree: modules, variables, strings, lists,
    maps, booleans, integers and "+"."""

    def __init__(self, text):
        self.tokens = tokenize(text)
        self.at = 0
        self.variables = {}
        self.modules = []
        while not self.done():
            kind, word = self.take("word")
            if self.peek() == ("punct", "="):
                self.take("punct", "=")
                self.variables[word] = self.value()
            else:
                self.modules.append((word, self.map_value()))

    def done(self):
        return self.at >= len(self.tokens)

    def peek(self):
        return None if self.done() else self.tokens[self.at]

    def take(self, kind, text=None):
        token = self.peek()
        if token is None or token[0] != kind or (text is not None and token[1] != text):
            raise BlueprintError(f"Android.bp: expected {text or kind}, found {token}")
        self.at += 1
        return token

    def map_value(self):
        self.take("punct", "{")
        result = {}
        while self.peek() != ("punct", "}"):
            _, key = self.take("word")
            self.take("punct", ":")
            result[key] = self.value()
            if self.peek() == ("punct", ","):
                self.take("punct", ",")
        self.take("punct", "}")
        return result

    def value(self):
        result = self.single_value()
        while self.peek() == ("punct", "+"):
            self.take("punct", "+")
            result = result + self.single_value()
        return result

    def single_value(self):
        kind, text = self.peek() or (None, None)
        if kind == "string":
            self.at += 1
            return json.loads(text)
        if kind == "number":
            self.at += 1
            return int(text)
        if (kind, text) == ("punct", "{"):
            return self.map_value()
        if (kind, text) == ("punct", "["):
            self.at += 1
            items = []
            while self.peek() != ("punct", "]"):
                items.append(self.value())
                if self.peek() == ("punct", ","):
                    self.take("punct", ",")
            self.take("punct", "]")
            return items
        if kind == "word":
            self.at += 1
            if text in ("true", "false"):
                return text == "true"
            if text not in self.variables:
                raise BlueprintError(f"Android.bp: unknown variable {text}")
            return self.variables[text]
        raise BlueprintError(f"Android.bp: expected a value, found {(kind, text)}")


def read(root):
    """The Blueprint of root/Android.bp."""
    with open(os.path.join(root, "Android.bp"), encoding="utf-8") as bp:
        return Blueprint(bp.read())


def with_defaults(blueprint, props):
    """props, with the list properties of its cc_defaults added and their other properties
    filled in where props has none."""
    defaults = {p.get("name"): p for kind, p in blueprint.modules if kind == "cc_defaults"}
    merged = dict(props)
    for name in props.get("defaults", []):
        for key, value in defaults.get(name, {}).items():
            if key == "name":
                continue
            if isinstance(value, list):
                merged[key] = list(merged.get(key, [])) + value
            else:
                merged.setdefault(key, value)
    return merged


def sources(root, blueprint, props):
    """The files that a module's srcs name, filegroups (":name") and globs resolved, relative
    to root."""
    filegroups = {p.get("name"): p for kind, p in blueprint.modules if kind == "filegroup"}
    files = []
    for pattern in props.get("srcs", []):
        if pattern.startswith(":"):
            files += sources(root, blueprint, filegroups[pattern[1:]])
        elif any(c in pattern for c in "*?["):
            found = glob.glob(os.path.join(root, pattern), recursive=True)
            files += [os.path.relpath(path, root) for path in found]
        else:
            files.append(os.path.normpath(pattern))
    return files
