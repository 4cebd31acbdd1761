from .models import sts_backends  # noqa: F401
