#!/usr/bin/env python3
"""Write the golden request bodies of the language-model steps: the exact
bytes POSTed to /completion for one fixed transcript and question.

usage: make_requests.py <pipeline design document.md> <analysis golden folder> <output folder>

The summary instructions are copied from the pipeline document; the prompts
and schemas of the JSON steps come from the analysis goldens (themselves
copied from their document). Every body is compact JSON with its keys in
ascending byte order, non-ASCII characters as UTF-8.
"""
import json
import os
import re
import sys

# A transcript with speaker labels, a quote character and a sum.
TRANSCRIPT = ('[00:00] 화자1: 안녕하세요 "PC마트"입니다\n'
              '[00:04] 화자2: RTX 5070 두 대 500,000원 맞죠?\n')
QUESTION = "지난달 불만 통화 중 할 일이 남은 것"
STOP = ["<end_of_turn>", "[end of text]"]


def fail(msg):
    sys.exit("make_requests: " + msg)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def read(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()


def fill(template, *values):
    out = template
    for v in values:
        at = out.find("{}")
        if at < 0:
            fail("too few placeholders")
        out = out[:at] + v + out[at + 2:]
    return out


def summary_instructions(lines):
    at = next(i for i, l in enumerate(lines) if l.startswith("- Final instruction (used for every call"))
    final = []
    for line in lines[at + 1:at + 40]:
        m = re.match(r"^  (\d+)\. (.*)$", line)
        if not m:
            continue
        text = m.group(2)
        final.append("" if text == "(empty)" else text[text.find('"') + 1:text.rfind('"')])
    if len(final) != 33:
        fail("final instruction has %d lines" % len(final))
    part = next(l for l in lines if l.startswith("- Part instruction (used for each part"))
    return "\n".join(final), part[part.find('"') + 1:part.rfind('"')]


def frame(instruction, label, text):
    return "<start_of_turn>user\n" + instruction + "\n\n" + label + "\n" + text + "<end_of_turn>\n<start_of_turn>model\n"


def json_body(prompt, schema, n_predict):
    return compact({"json_schema": json.loads(schema), "n_predict": n_predict, "prompt": prompt,
                    "stop": STOP, "temperature": 0.0})


def text_body(prompt):
    return compact({"n_predict": 512, "prompt": prompt, "stop": STOP, "temperature": 0.2})


def main():
    if len(sys.argv) != 4:
        fail("usage: make_requests.py <document> <analysis-golden> <output>")
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    golden, out = sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)

    final, part = summary_instructions(lines)
    bodies = {
        "summary_final_request.json": text_body(frame(final, "통화 내용:", TRANSCRIPT)),
        "summary_part_request.json": text_body(frame(part, "통화 내용:", TRANSCRIPT)),
    }

    rows = [l.split("\t") for l in read(golden, "checklist.tsv").splitlines()]
    score_prompt = fill(read(golden, "score_prompt.txt"), str(len(rows)),
                        ", ".join(r[1] for r in rows), ", ".join(r[0] for r in rows), TRANSCRIPT)
    bodies["score_request.json"] = json_body(score_prompt, read(golden, "score_schema.json"), 512)
    bodies["facts_request.json"] = json_body(fill(read(golden, "facts_prompt.txt"), TRANSCRIPT),
                                             read(golden, "facts_schema.json"), 512)
    bodies["tone_request.json"] = json_body(fill(read(golden, "tone_prompt.txt"), TRANSCRIPT),
                                            read(golden, "tone_schema.json"), 256)
    bodies["ask_request.json"] = json_body(fill(read(golden, "search_prompt.txt"), QUESTION),
                                           read(golden, "search_schema.json"), 256)
    for name, body in bodies.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(body.encode("utf-8"))


if __name__ == "__main__":
    main()
