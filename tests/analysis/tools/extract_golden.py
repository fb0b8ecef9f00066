#!/usr/bin/env python3
"""Extract the language-model prompt and schema texts from the design document
into golden files, so the tests compare what the code builds byte for byte.

usage: extract_golden.py <design-document.md> <output-folder>

The layout of each prompt and schema (which pieces follow which) is written
here; every text in it is copied from the document, never retyped.
"""
import json
import os
import re
import sys


def fail(msg):
    sys.exit("extract_golden: " + msg)


def after(lines, anchor, start=0):
    for i in range(start, len(lines)):
        if anchor in lines[i]:
            return i
    fail("anchor not found: " + anchor)


def numbered_items(lines, start, count):
    """The next `count` numbered lines ("N. ..." possibly indented) after start."""
    out = []
    i = start + 1
    while len(out) < count:
        if i >= len(lines):
            fail("numbered list ended early after line %d" % start)
        m = re.match(r"^\s*(\d+)\. (.*)$", lines[i])
        if m and int(m.group(1)) == len(out) + 1:
            out.append(m.group(2))
        i += 1
    return out


def item_text(item):
    """The literal of one list item: in backticks after 'The line', else in
    the outermost double quotes."""
    if item.startswith("The line `"):
        return item[len("The line `"):item.index("`", len("The line `"))]
    first, last = item.find('"'), item.rfind('"')
    if first < 0 or last <= first:
        fail("no quoted literal in: " + item)
    return item[first + 1:last]


def quoted(item):
    return re.findall(r'"([^"]*)"', item)


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode("utf-8"))


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def instruction(lines, anchor):
    at = after(lines, anchor)
    size = int(re.search(r"\((\d+) bytes in UTF-8\)", lines[at]).group(1))
    text = "\n".join(item_text(it) for it in numbered_items(lines, at, 8))
    if len(text.encode("utf-8")) != size:
        fail("%s: %d bytes, document says %d" % (anchor, len(text.encode("utf-8")), size))
    return text


def framed_prompt(lines, pieces_anchor, instr):
    """Five pieces: opening turn, instruction, heading, user text, closing turns."""
    at = after(lines, pieces_anchor)
    items = numbered_items(lines, at, 5)
    opening = quoted(items[0])[0] + "\n"
    heading = "\n\n" + quoted(items[2])[0] + "\n"
    end_turn, model_turn = quoted(items[4])
    return opening + instr + heading + "{}" + end_turn + "\n" + model_turn + "\n"


def main():
    if len(sys.argv) != 3:
        fail("usage: extract_golden.py <document> <output-folder>")
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)

    # Checklist table: code and label per row.
    at = after(lines, "`CHECKLIST`: the fixed table")
    rows = []
    for line in lines[at:at + 20]:
        m = re.match(r'^\| \d \| `([a-z_]+)` \| "([^"]+)" \|$', line)
        if m:
            rows.append(m.group(1) + "\t" + m.group(2) + "\n")
    if len(rows) != 6:
        fail("checklist has %d rows" % len(rows))
    write(out, "checklist.tsv", "".join(rows))

    # Scoring prompt: nine template lines, each ending with a line feed.
    at = after(lines, "**The scoring prompt.**")
    write(out, "score_prompt.txt",
          "".join(item_text(it) + "\n" for it in numbered_items(lines, at, 9)))

    # Tone prompt: nine lines, the sixth is the transcript.
    at = after(lines, "2. The prompt is the following lines, each ending with a line feed")
    items = numbered_items(lines, at, 9)
    tone = [("{}" if n == 5 else item_text(it)) for n, it in enumerate(items)]
    write(out, "tone_prompt.txt", "".join(t + "\n" for t in tone))

    facts_instr = instruction(lines, "The facts instruction is these eight lines")
    write(out, "facts_prompt.txt",
          framed_prompt(lines, "*The facts prompt.*", facts_instr))
    search_instr = instruction(lines, "The search instruction is these eight lines")
    write(out, "search_prompt.txt",
          framed_prompt(lines, "*The search prompt.*", search_instr))

    # Schemas.
    string = {"type": "string"}
    score_schema = {
        "type": "object",
        "properties": {"items": {"type": "array", "items": {
            "type": "object",
            "properties": {"code": string, "verdict": string, "quote": string},
            "required": ["code", "verdict"]}}},
        "required": ["items"]}
    write(out, "score_schema.json", compact(score_schema))

    tone_schema = {"properties": {"quote": string, "tone": string},
                   "required": ["tone"], "type": "object"}
    write(out, "tone_schema.json", compact(tone_schema))

    kinds = quoted(lines[after(lines, "- Kind table, in this order")])
    moods = quoted(lines[after(lines, "- Mood table, in this order")])
    if len(kinds) != 6 or len(moods) != 4:
        fail("kind or mood table has the wrong size")
    text_list = {"items": string, "maxItems": 8, "type": "array"}
    facts_schema = {
        "properties": {
            "amounts": {"items": {"properties": {"label": string, "won": {"type": "integer"}},
                                  "required": ["label", "won"], "type": "object"},
                        "maxItems": 8, "type": "array"},
            "kind": {"enum": kinds, "type": "string"},
            "mood": {"enum": moods, "type": "string"},
            "products": text_list,
            "promised": {"type": ["string", "null"]},
            "serials": text_list,
            "todos": text_list},
        "required": ["todos", "amounts", "products", "serials", "kind", "mood"],
        "type": "object"}
    write(out, "facts_schema.json", compact(facts_schema))

    # Search schema: one bullet per property, `key` = value pairs split by "; ".
    at = after(lines, "*The search schema.*")
    props = {}
    for line in lines[at:at + 20]:
        m = re.match(r"^  - `([a-z_]+)`: (.*)\.$", line)
        if not m:
            continue
        prop = {}
        for part in m.group(2).split("; "):
            k, v = re.match(r"^`([a-z_]+)` = (.*)$", part).groups()
            v = re.sub(r"\{`type`: ", '{"type": ', v)
            prop[k] = json.loads(v)
        props[m.group(1)] = prop
    if len(props) != 8:
        fail("search schema has %d properties" % len(props))
    write(out, "search_schema.json", compact({"properties": props, "type": "object"}))


if __name__ == "__main__":
    main()
