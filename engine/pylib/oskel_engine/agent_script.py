"""The scripted provider: turns that follow rules from a file instead of a model.

The file (JSON) named by OSKEL_STANDIN_AGENT_SCRIPT holds {"rules": [{"match": {...},
"steps": [...]}, ...]}. The first rule whose match holds for a turn runs its steps; a turn that
no rule matches gets the stand-in's deterministic answer. The file is read at every turn, so a
test may rewrite it between turns. See engine/README.md for the steps."""

import json
import os
import re

SCRIPT_ENV = "OSKEL_STANDIN_AGENT_SCRIPT"


def load_rules(path=None):
    path = path if path is not None else os.environ.get(SCRIPT_ENV, "")
    if not path:
        return []
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return []
    rules = data.get("rules") if isinstance(data, dict) else data
    return [r for r in rules if isinstance(r, dict)] if isinstance(rules, list) else []


def rule_matches(match, conversation_id, prompt):
    if not isinstance(match, dict):
        return True
    checks = {
        "prompt_contains": lambda v: v in prompt,
        "prompt_regex": lambda v: re.search(v, prompt) is not None,
        "prompt_equals": lambda v: prompt == v,
        "conversation_prefix": lambda v: conversation_id.startswith(v),
    }
    for key, value in match.items():
        check = checks.get(key)
        if check is None or not isinstance(value, str) or not check(value):
            return False
    return True


def find_steps(conversation_id, prompt, path=None):
    """(rule index, steps) of the first matching rule, or None."""
    for i, rule in enumerate(load_rules(path)):
        if rule_matches(rule.get("match"), conversation_id, prompt):
            steps = rule.get("steps")
            return i, steps if isinstance(steps, list) else []
    return None


def substitute(value, names):
    """"${conversationId}"-style names replaced inside every string of a value."""
    if isinstance(value, str):
        for key, text in names.items():
            value = value.replace("${" + key + "}", text)
        return value
    if isinstance(value, list):
        return [substitute(v, names) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, names) for k, v in value.items()}
    return value


def split_text(text, chunks):
    """`text` in `chunks` pieces of near-equal length (whole words when no count is given)."""
    if not chunks:
        words = text.split(" ")
        return [w + (" " if i + 1 < len(words) else "") for i, w in enumerate(words)]
    chunks = max(1, min(int(chunks), len(text) or 1))
    size, extra = divmod(len(text), chunks)
    out, at = [], 0
    for i in range(chunks):
        n = size + (1 if i < extra else 0)
        out.append(text[at:at + n])
        at += n
    return out
