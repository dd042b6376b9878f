#!/usr/bin/env python3
"""Prints what a screen reader hears of the accessibility bus, one JSON object a line.

First {"ready": ...} once its listeners are registered and a web document answers
on the bus; then one line per event: its type, the object it came from (role, name,
live-region attributes) and the text it carries (for children-changed the added or
removed child's text, for text-changed the inserted or removed text).
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = (
    "object:children-changed",
    "object:text-changed",
    "object:property-change:accessible-name",
)


def say(line):
    print(json.dumps(line), flush=True)


def text_of(accessible):
    try:
        if "Text" in accessible.get_interfaces():
            return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))
    except GLib.Error:
        pass
    return None


def described(accessible):
    if not isinstance(accessible, Atspi.Accessible):
        return None
    try:
        attributes = accessible.get_attributes() or {}
        return {
            "role": accessible.get_role_name(),
            "name": accessible.get_name(),
            "text": text_of(accessible),
            "live": attributes.get("live") or attributes.get("container-live"),
        }
    except GLib.Error as error:
        return {"error": error.message}


def on_event(event):
    line = {"type": event.type, "detail1": event.detail1, "source": described(event.source)}
    data = event.any_data
    if isinstance(data, Atspi.Accessible):
        line["child"] = described(data)
    elif isinstance(data, str):
        line["text"] = data
    say(line)


def web_document(accessible, depth=0):
    # The window's document sits a few levels under the application.
    if accessible is None or depth > 12:
        return None
    if accessible.get_role() == Atspi.Role.DOCUMENT_WEB:
        return accessible
    for i in range(accessible.get_child_count()):
        found = web_document(accessible.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None


def find_document():
    # A query of the document goes through the web process's bus connection after
    # the registry's news of the listeners above, so the page then sends them.
    try:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            document = web_document(desktop.get_child_at_index(i))
            if document is not None and document.get_child_count() > 0:
                say({"ready": True, "document": document.get_name()})
                return False
    except GLib.Error:
        pass
    return True


def main():
    Atspi.init()
    listener = Atspi.EventListener.new(on_event)
    for event in EVENTS:
        listener.register(event)
    GLib.timeout_add(100, find_document)
    Atspi.event_main()


if __name__ == "__main__":
    sys.exit(main())
