from typing import Any, TypeVar

TYPE_RESPONSE = tuple[int, dict[str, Any], str | bytes]
TYPE_IF_NONE = TypeVar("TYPE_IF_NONE")
