class ApiError(Exception):
    """An HTTP error reply; `detail` is the text the user sees."""

    def __init__(self, status, detail):
        super().__init__(detail)
        self.status = status
        self.detail = detail


def found(record, what, rid):
    """A record read or deleted by id (falsy when there was none), or a 404 naming what was not found."""
    if not record:
        raise ApiError(404, f"{what} not found: {rid}")
    return record


def require(body, key, kind=str, allow_none=False):
    """Fetch a member of a JSON body, refusing a missing or mistyped one with 422."""
    if not isinstance(body, dict):
        raise ApiError(422, "request body must be a JSON object")
    if key not in body or (body[key] is None and not allow_none):
        raise ApiError(422, f"field '{key}' is required")
    value = body[key]
    if value is None:
        return None
    if kind is int and isinstance(value, bool):
        raise ApiError(422, f"field '{key}' must be int")
    if not isinstance(value, kind):
        name = kind.__name__ if isinstance(kind, type) else "/".join(k.__name__ for k in kind)
        raise ApiError(422, f"field '{key}' must be {name}, got {type(value).__name__}")
    return value


def optional(body, key, kind, default=None):
    if not isinstance(body, dict) or body.get(key) is None:
        return default
    return require(body, key, kind)
