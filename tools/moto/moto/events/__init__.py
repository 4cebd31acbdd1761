from .models import events_backends  # noqa: F401
