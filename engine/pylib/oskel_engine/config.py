"""Settings and fault switches, all read from the environment once at start."""

import json
import os
import re
from dataclasses import dataclass, field


def _float(name, default=0.0):
    try:
        return float(os.environ.get(name, "") or default)
    except ValueError:
        return default


def _int(name, default=None):
    try:
        return int(os.environ.get(name, ""))
    except ValueError:
        return default


@dataclass
class RouteRule:
    method: str  # "" matches every method
    path: str  # exact path, or a prefix when it ends in "*"
    value: str

    def matches(self, method, path):
        if self.method and self.method != method:
            return False
        if self.path.endswith("*"):
            return path.startswith(self.path[:-1])
        return path == self.path


def parse_route_rules(text):
    """'[METHOD ]PATH=VALUE;...' — VALUE is everything after the first '=' up to the next ';'."""
    rules = []
    for item in (text or "").split(";"):
        if "=" not in item:
            continue
        target, value = item.split("=", 1)
        target = target.strip()
        method = ""
        m = re.match(r"^([A-Z]+)\s+(\S+)$", target)
        if m:
            method, target = m.group(1), m.group(2)
        if target:
            rules.append(RouteRule(method, target, value))
    return rules


def parse_route_targets(text):
    """'[METHOD ]PATH;...' — the targets of route rules without values."""
    return parse_route_rules(";".join(f"{item}=" for item in (text or "").split(";") if item.strip()))


def parse_error_spec(value):
    """'STATUS[:DETAIL]' -> (status, body bytes, is_json). DETAIL 'body:TEXT' sends TEXT raw;
    no DETAIL sends a body that is not JSON."""
    status_text, _, rest = value.partition(":")
    try:
        status = int(status_text.strip())
    except ValueError:
        status = 500
    if not _:
        return status, b"stand-in fault", False
    if rest.startswith("body:"):
        return status, rest[5:].encode("utf-8"), True
    return status, json.dumps({"detail": rest}).encode("utf-8"), True


@dataclass
class Faults:
    handshake: str = ""  # "", none, bad-port, string-port, fraction-port, no-port, malformed, twice, raw:TEXT
    handshake_delay: float = 0.0
    exit_at_start: int = None
    warming_seconds: float = 0.0
    health: str = ""  # "", not-ready, status:N, not-json, hang, drop
    health_fail_after: float = None
    capabilities_status: int = None
    crash_after_requests: int = None
    crash_on: list = field(default_factory=list)
    crash_status: int = 3
    route_delay: list = field(default_factory=list)
    route_error: list = field(default_factory=list)
    translate_delay: float = 0.0
    translate_error: str = ""
    translate_artifact: str = ""  # "", none, wrong-name, missing-file, no-path
    translate_numbers: str = ""  # "", strings, fractions, negative
    translate_fail_pages: set = field(default_factory=set)
    agent_signed_out: bool = False


def load_faults():
    env = os.environ.get
    f = Faults()
    f.handshake = env("OSKEL_STANDIN_HANDSHAKE", "")
    if env("OSKEL_STANDIN_NO_HANDSHAKE", "") not in ("", "0"):
        f.handshake = "none"
    f.handshake_delay = _float("OSKEL_STANDIN_HANDSHAKE_DELAY")
    f.exit_at_start = _int("OSKEL_STANDIN_EXIT_AT_START")
    f.warming_seconds = _float("OSKEL_STANDIN_WARMING_SECONDS")
    f.health = env("OSKEL_STANDIN_HEALTH", "")
    v = env("OSKEL_STANDIN_HEALTH_FAIL_AFTER", "")
    f.health_fail_after = float(v) if re.match(r"^\d+(\.\d+)?$", v) else None
    f.capabilities_status = _int("OSKEL_STANDIN_CAPABILITIES_STATUS")
    f.crash_after_requests = _int("OSKEL_STANDIN_CRASH_AFTER_REQUESTS")
    f.crash_on = parse_route_targets(env("OSKEL_STANDIN_CRASH_ON", ""))
    f.crash_status = _int("OSKEL_STANDIN_CRASH_STATUS", 3)
    f.route_delay = parse_route_rules(env("OSKEL_STANDIN_ROUTE_DELAY", ""))
    f.route_error = parse_route_rules(env("OSKEL_STANDIN_ROUTE_ERROR", ""))
    f.translate_delay = _float("OSKEL_STANDIN_TRANSLATE_DELAY")
    f.translate_error = env("OSKEL_STANDIN_TRANSLATE_ERROR", "")
    f.translate_artifact = env("OSKEL_STANDIN_TRANSLATE_ARTIFACT", "")
    f.translate_numbers = env("OSKEL_STANDIN_TRANSLATE_NUMBERS", "")
    f.translate_fail_pages = {int(p) for p in re.findall(r"\d+", env("OSKEL_STANDIN_TRANSLATE_FAIL_PAGES", ""))}
    f.agent_signed_out = env("OSKEL_STANDIN_AGENT_SIGNED_OUT", "") not in ("", "0")
    return f


@dataclass
class Settings:
    host: str
    port: int
    token: str
    fs_token: str
    data_dir: str
    request_log: str
    network_catalogs: bool


def load_settings():
    env = os.environ.get
    data_dir = env("OSKEL_ENGINE_DATA_DIR", "")
    if not data_dir:
        base = env("XDG_DATA_HOME", "") or os.path.join(os.path.expanduser("~"), ".local", "share")
        data_dir = os.path.join(base, "com.oskel.desktop", "engine")
    port_text = env("OSKEL_ENGINE_PORT", "0") or "0"
    return Settings(
        host=env("OSKEL_ENGINE_HOST", "") or "127.0.0.1",
        port=int(port_text),
        token=env("OSKEL_ENGINE_TOKEN", ""),
        fs_token=env("OSKEL_FS_TOKEN", ""),
        data_dir=data_dir,
        request_log=env("OSKEL_ENGINE_REQUEST_LOG", "") or os.path.join(data_dir, "requests.jsonl"),
        network_catalogs=env("OSKEL_ENABLE_NETWORK_CATALOGS", "1") == "1",
    )
